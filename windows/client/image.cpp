#include "client/image.h"

#include <charconv>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "base/net.h"
#include "base/random.h"
#include "client/cliptracker.h"
#include "client/dialer.h"
#include "protocol/format.h"
#include "protocol/protocol.h"

namespace client {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The reader's assembly of one incoming image.
struct IncomingImage {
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
        {
            std::lock_guard done(mu_);
            it->done = true;
            ++endedCount_;
        }
        ended_.notify_all();
    });
}

bool BackgroundTasks::WaitEnded(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return ended_.wait_for(lock, timeout, [&] { return endedCount_ >= n; });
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
    return base::JoinHostPort(host, static_cast<std::uint16_t>(value));
}

base::Result<std::shared_ptr<protocol::Conn>> dialFileLink(const base::Context& ctx, Dialer& dialer,
                                                           std::string_view server, std::string_view deviceId,
                                                           std::string_view key, const FileLinkTiming& timing) {
    auto dialed = dialer.DialImageLink(ctx, server, timing.dial);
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

        // Read straight from the socket: whatever the server sends after its
        // answer stays there for the Conn made below.
        s.SetReadDeadline(base::Clock::now() + timing.auth);
        protocol::TcpSource src(s);
        auto answer = protocol::ReadOneMessage(src);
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

ImageLink::ImageLink(clipTracker* clip, Dialer& dialer, FileLinkTiming timing, base::Logf logf)
    : clip_(clip), dialer_(dialer), timing_(timing), logf_(std::move(logf)) {}

ImageLink::~ImageLink() { tasks_.Wait(); }

std::shared_ptr<fileLink> ImageLink::Current() const {
    std::lock_guard lock(mu_);
    return flink_;
}

void ImageLink::SetCurrent(std::shared_ptr<fileLink> link) {
    std::lock_guard lock(mu_);
    flink_ = std::move(link);
}

void ImageLink::runFileLink(const base::Context& ctx, std::string server, std::string deviceId, std::string key) {
    for (;;) {
        // Connect, logging only the first failure of a run of failures.
        std::shared_ptr<protocol::Conn> c;
        bool failureLogged = false;
        for (;;) {
            if (ctx.Done()) return;
            auto r = dialFileLink(ctx, dialer_, server, deviceId, key, timing_);
            if (r) {
                c = std::move(*r);
                break;
            }
            if (!failureLogged && !ctx.Done()) {
                logf_(
                    "koneksi gambar ke Mac belum bisa (%v); gambar clipboard tidak dikirim. Perbarui Quorvane di "
                    "Mac bila versi lama.",
                    r.error());
                failureLogged = true;
            }
            sleepCtx(ctx, timing_.retryFailed);
        }

        logf_("koneksi gambar clipboard tersambung");
        auto link = std::make_shared<fileLink>(c);
        SetCurrent(link);
        {
            // Closing the connection is what ends a blocked read on cancellation.
            base::Context::Registration closeOnCancel = ctx.OnCancel([c] { c->Close(); });
            readFileLink(*link);
        }
        c->Close();
        {
            std::lock_guard lock(mu_);
            // A newer link set by another task is left alone.
            if (flink_ == link) flink_.reset();
        }
        sleepCtx(ctx, timing_.retryBroken);
    }
}

void ImageLink::readFileLink(fileLink& link) {
    IncomingImage img;
    auto appendData = [&](std::span<const std::uint8_t> data) {
        if (!img.active) return;
        if (img.data.size() + data.size() > img.size) {
            logf_("gambar dari Mac rusak (data melebihi ukuran)");
            img.clear();
            return;
        }
        img.data.insert(img.data.end(), data.begin(), data.end());
    };
    for (;;) {
        // Image data is taken straight from the connection's buffer; every
        // other payload is decoded. Frames of unknown types are skipped whole.
        auto payload = link.c->RecvPayload();
        if (!payload) return;
        if (payload->front() == protocol::ImgData::kType) {
            appendData(payload->subspan(1));
            continue;
        }
        auto m = protocol::Unmarshal(*payload);
        if (!m) {
            if (m.error().Is(protocol::ErrUnknownType)) continue;
            return;
        }
        std::visit(Overloaded{
                       [&](protocol::ImgBegin& b) {
                           if (b.Size < 1 || b.Size > protocol::kMaxLinkImageBytes || b.Mime != kImageMime) {
                               logf_("gambar dari Mac dilewati (%s, %d byte)", b.Mime, b.Size);
                               img.clear();
                               return;
                           }
                           img.clear();
                           img.active = true;
                           img.id = b.ID;
                           img.size = b.Size;
                           // Nothing reserved for the announced size: the
                           // buffer grows with the data that really arrives.
                       },
                       [&](protocol::ImgData& d) { appendData(d.Data); },
                       [&](protocol::ImgEnd& e) {
                           if (img.active && e.ID == img.id && img.data.size() == img.size && clip_) {
                               clip_->receivedImage(img.data, logf_);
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

void ImageLink::sendImage(std::span<const std::uint8_t> png) {
    std::shared_ptr<fileLink> link = Current();
    if (!link) {
        logf_("gambar clipboard tidak terkirim: koneksi gambar ke Mac belum ada");
        return;
    }
    std::lock_guard whole(link->sendMu);

    auto random = base::RandomU32();
    if (!random) {
        logf_("kirim gambar gagal: %v", random.error());
        return;
    }
    const std::uint32_t id = *random | 1u;  // odd, never 0

    auto send = [&](const protocol::Message& m) -> bool {
        if (auto r = link->c->Send(m); !r) {
            // The reader notices a broken connection; the link is not closed here.
            logf_("kirim gambar gagal: %v", r.error());
            return false;
        }
        return true;
    };
    if (!send(protocol::ImgBegin{id, png.size(), std::string(kImageMime)})) return;
    for (std::size_t off = 0; off < png.size(); off += kImageChunkBytes) {
        // Each piece goes out from the image itself, not copied into a frame.
        if (auto r = link->c->SendImgData(png.subspan(off, std::min(kImageChunkBytes, png.size() - off))); !r) {
            logf_("kirim gambar gagal: %v", r.error());
            return;
        }
    }
    if (!send(protocol::ImgEnd{id})) return;
    logf_("clipboard: gambar %d KB dikirim ke Mac", png.size() / 1024);
}

void ImageLink::checkImageAfterLeave() {
    if (!clip_ || !clip_->Images()) return;
    tasks_.Start([this] {
        auto png = clip_->changedImage(logf_);
        if (png) sendImage(*png);
    });
}

}  // namespace client
