#include "client/image.h"

#include <charconv>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "base/random.h"
#include "client/cliptracker.h"
#include "protocol/format.h"
#include "protocol/protocol.h"

namespace client {

namespace {

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

// Fills `dst` from the socket. The end of the stream before the first byte is
// kEOF, part way kUnexpectedEOF; other errors pass through.
base::Result<void> readExact(base::TcpStream& s, std::span<std::uint8_t> dst) {
    std::size_t got = 0;
    while (got < dst.size()) {
        auto n = s.Read(dst.subspan(got));
        if (!n) {
            if (n.error().Is(base::kEOF) && got > 0) return base::Fail(base::Error(base::kUnexpectedEOF));
            return base::Fail(n.error());
        }
        got += *n;
    }
    return {};
}

// Reads exactly one frame straight from the socket, with no read-ahead, so that
// whatever the server sends after its answer to FAuth stays in the socket for
// the Conn made afterwards.
base::Result<protocol::Message> readOneFrame(base::TcpStream& s) {
    std::uint8_t len[4];
    if (auto r = readExact(s, len); !r) return base::Fail(r.error());
    const std::uint32_t n = std::uint32_t(len[0]) | std::uint32_t(len[1]) << 8 | std::uint32_t(len[2]) << 16 |
                            std::uint32_t(len[3]) << 24;
    if (n == 0) return base::Fail(base::Error(protocol::ErrEmptyFrame));
    if (n > protocol::kMaxPayload) return base::Fail(base::Error(protocol::ErrPayloadTooLarge));
    std::vector<std::uint8_t> payload(n);
    if (auto r = readExact(s, payload); !r) {
        if (r.error().Is(base::kEOF)) return base::Fail(base::Error(base::kUnexpectedEOF));
        return base::Fail(r.error());
    }
    return protocol::Unmarshal(payload);
}

// The reader's assembly of one incoming image.
struct incomingImage {
    bool active = false;
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> data;

    void clear() {
        active = false;
        id = 0;
        size = 0;
        data = {};
    }
};

}  // namespace

// ---- BackgroundTasks ----

BackgroundTasks::~BackgroundTasks() { Wait(); }

void BackgroundTasks::reapLocked() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->done) {
            it->thread.join();  // the task has only its return left to do
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

void BackgroundTasks::Start(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    reapLocked();
    auto it = tasks_.emplace(tasks_.end());
    // The task marks itself done under mu_, which is held here until its
    // thread handle is stored.
    it->thread = std::jthread([this, it, fn = std::move(fn)] {
        fn();
        std::lock_guard done(mu_);
        it->done = true;
    });
}

void BackgroundTasks::Wait() {
    std::list<Task> running;
    {
        std::lock_guard lock(mu_);
        running.splice(running.end(), tasks_);
    }
    // Joined outside the lock: a finishing task takes it to mark itself done.
    for (auto& t : running) {
        if (t.thread.joinable()) t.thread.join();
    }
}

// ---- the link ----

base::Result<std::string> filePortAddr(std::string_view addr) {
    std::string host, port;
    if (!base::SplitHostPort(addr, host, port)) {
        return base::Fail(base::Error(base::Format("address %s: missing port in address", addr)));
    }
    unsigned value = 0;
    const char* end = port.data() + port.size();
    auto [p, ec] = std::from_chars(port.data(), end, value);
    if (port.empty() || ec != std::errc() || p != end || value > 65535) {
        return base::Fail(base::Error(base::Format("invalid port %q", port)));
    }
    value += 2;
    if (value > 65535) return base::Fail(base::Error(base::Format("invalid port %d", value)));
    const std::string out = base::Format("%d", value);
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + out;
    return host + ":" + out;
}

base::Result<std::shared_ptr<protocol::Conn>> dialFileLink(const base::Context& ctx, std::string_view server,
                                                           std::string_view deviceId, std::string_view key,
                                                           const FileLinkTiming& timing,
                                                           std::string_view addrOverride) {
    std::string addr;
    if (addrOverride.empty()) {
        auto a = filePortAddr(server);
        if (!a) return base::Fail(a.error());
        addr = std::move(*a);
    } else {
        addr = std::string(addrOverride);
    }

    auto dialed = base::TcpStream::Dial(ctx, addr, timing.dial);
    if (!dialed) return base::Fail(dialed.error());
    base::TcpStream s = std::move(*dialed);
    (void)s.SetNoDelay(true);

    {
        // The wait for the answer ends early when the control connection ends.
        base::Context::Registration closeOnCancel = ctx.OnCancel([&s] { s.Close(); });

        protocol::FAuth auth;
        auth.DeviceID = std::string(deviceId);
        auth.PairKey = std::string(key);
        auth.Caps = kFileLinkCaps;
        s.SetWriteDeadline(base::Clock::now() + timing.write);
        if (auto r = s.WriteAll(protocol::Frame(auth)); !r) {
            s.Close();
            return base::Fail(r.error());
        }

        s.SetReadDeadline(base::Clock::now() + timing.auth);
        auto answer = readOneFrame(s);
        s.SetReadDeadline(base::Clock::time_point::max());
        if (!answer) {
            s.Close();
            return base::Fail(answer.error());
        }
        if (!std::holds_alternative<protocol::FAuthOK>(*answer)) {
            s.Close();
            return base::Fail(base::Error(base::Format("ditolak: %s", protocol::Describe(*answer))));
        }
        if (ctx.Done()) {
            s.Close();
            return base::Fail(base::Error(base::kCancelled));
        }
    }

    auto c = protocol::NewConn(std::move(s));
    c->WriteTimeout = timing.write;
    return c;
}

bool sleepCtx(const base::Context& ctx, std::chrono::nanoseconds d) { return ctx.Wait(d); }

void runFileLink(const base::Context& ctx, const FileLinkEnv& env, std::string server, std::string deviceId,
                 std::string key) {
    for (;;) {
        // Connect, logging only the first failure of a run of failures.
        std::shared_ptr<protocol::Conn> c;
        bool failureLogged = false;
        for (;;) {
            if (ctx.Done()) return;
            auto r = dialFileLink(ctx, server, deviceId, key, env.timing, env.addrOverride);
            if (r) {
                c = std::move(*r);
                break;
            }
            if (!failureLogged && !ctx.Done()) {
                env.logf(
                    "koneksi gambar ke Mac belum bisa (%v); gambar clipboard tidak dikirim. Perbarui Quorvane di "
                    "Mac bila versi lama.",
                    r.error());
                failureLogged = true;
            }
            sleepCtx(ctx, env.timing.retryFailed);
        }

        env.logf("koneksi gambar clipboard tersambung");
        auto link = std::make_shared<fileLink>(c);
        {
            std::lock_guard lock(*env.mu);
            *env.flink = link;
        }
        {
            // Closing the connection is what ends a blocked read on cancellation.
            base::Context::Registration closeOnCancel = ctx.OnCancel([c] { c->Close(); });
            readFileLink(env, *link);
        }
        c->Close();
        {
            std::lock_guard lock(*env.mu);
            // A newer link set by another task is left alone.
            if (*env.flink == link) env.flink->reset();
        }
        sleepCtx(ctx, env.timing.retryBroken);
    }
}

void readFileLink(const FileLinkEnv& env, fileLink& link) {
    incomingImage img;
    for (;;) {
        auto m = link.c->Recv();
        if (!m) {
            // A frame of a type this client does not know was consumed whole.
            if (m.error().Is(protocol::ErrUnknownType)) continue;
            return;
        }
        std::visit(overloaded{
                       [&](protocol::ImgBegin& b) {
                           if (b.Size < 1 || b.Size > kMaxImageBytes || b.Mime != kImageMime) {
                               env.logf("gambar dari Mac dilewati (%s, %d byte)", b.Mime, b.Size);
                               img.clear();
                               return;
                           }
                           img.clear();
                           img.active = true;
                           img.id = b.ID;
                           img.size = b.Size;
                           img.data.reserve(static_cast<std::size_t>(b.Size));
                       },
                       [&](protocol::ImgData& d) {
                           if (!img.active) return;
                           if (img.data.size() + d.Data.size() > img.size) {
                               env.logf("gambar dari Mac rusak (data melebihi ukuran)");
                               img.clear();
                               return;
                           }
                           img.data.insert(img.data.end(), d.Data.begin(), d.Data.end());
                       },
                       [&](protocol::ImgEnd& e) {
                           if (img.active && e.ID == img.id && img.data.size() == img.size && env.clip) {
                               env.clip->receivedImage(img.data, env.logf);
                           }
                           img.clear();
                       },
                       [&](protocol::FBegin& f) {
                           // Files are never accepted; a failed answer shows up as a broken read.
                           (void)link.c->Send(protocol::FCancel{f.ID, protocol::kDeclineFilesReason});
                       },
                       [](auto&) {},
                   },
                   *m);
    }
}

void sendImage(const FileLinkEnv& env, std::span<const std::uint8_t> png) {
    std::shared_ptr<fileLink> link;
    {
        std::lock_guard lock(*env.mu);
        link = *env.flink;
    }
    if (!link) {
        env.logf("gambar clipboard tidak terkirim: koneksi gambar ke Mac belum ada");
        return;
    }
    std::lock_guard whole(link->sendMu);

    auto random = base::RandomU32();
    if (!random) {
        env.logf("kirim gambar gagal: %v", random.error());
        return;
    }
    const std::uint32_t id = *random | 1u;  // odd, never 0

    auto send = [&](const protocol::Message& m) -> bool {
        if (auto r = link->c->Send(m); !r) {
            // The reader notices a broken connection; the link is not closed here.
            env.logf("kirim gambar gagal: %v", r.error());
            return false;
        }
        return true;
    };
    if (!send(protocol::ImgBegin{id, png.size(), std::string(kImageMime)})) return;
    protocol::ImgData piece;
    for (std::size_t off = 0; off < png.size(); off += kImageChunkBytes) {
        const auto chunk = png.subspan(off, std::min(kImageChunkBytes, png.size() - off));
        piece.Data.assign(chunk.begin(), chunk.end());
        if (!send(piece)) return;
    }
    if (!send(protocol::ImgEnd{id})) return;
    env.logf("clipboard: gambar %d KB dikirim ke Mac", png.size() / 1024);
}

void checkImageAfterLeave(const FileLinkEnv& env) {
    if (!env.clip || !env.clip->images()) return;
    auto task = [env] {
        auto png = env.clip->changedImage(env.logf);
        if (png) sendImage(env, *png);
    };
    if (env.tasks) {
        env.tasks->Start(std::move(task));
    } else {
        std::thread(std::move(task)).detach();
    }
}

}  // namespace client
