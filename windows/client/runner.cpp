// The connect loop and one connection attempt: dial, Hello, handshake, session.
#include "client/runner.h"

#include <algorithm>
#include <variant>

#include "base/format.h"
#include "client/session.h"
#include "protocol/conn.h"
#include "protocol/format.h"
#include "protocol/protocol.h"

namespace client {

namespace {

const char kTextSearching[] = "Mencari server…";
const char kDetailSearching[] = "Pilih server dari daftar atau isi IP Mac secara manual.";
const char kTextNeedPIN[] = "Perlu dipasangkan: masukkan PIN";
const char kDetailNeedPIN[] = "Ketik PIN 6 digit yang tampil di menu Quorvane di Mac.";
const char kHintPairing[] = "Mac tidak mengenali perangkat ini lagi. Masukkan PIN 6 digit dari menu Mac.";
const char kTextRejected[] = "Ditolak server, mencoba lagi…";
const char kTextRetrying[] = "Terputus, mencoba lagi…";
const char kDropped[] = "koneksi ditutup (server diganti/dilupakan)";

constexpr std::int64_t kWsaConnRefused = 10061;

std::uint16_t clampDim(std::int64_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
}

}  // namespace

base::Error rejectError(std::string reason) {
    std::string msg = "ditolak: " + reason;
    return base::Error(errRejected, std::move(msg), 0, std::move(reason));
}

const base::Error* asRejectError(const base::Error& err) { return err.Find(errRejected); }

std::string humanErr(const base::Error& err) {
    if (err.Is(base::kTimeout)) return "Server tidak menjawab (waktu habis).";
    if (err.Is(errRefused)) return "Koneksi ditolak — aplikasi Quorvane di Mac belum berjalan?";
    return err.Message();
}

bool isRefused(const base::Error& err) {
    for (const base::Error* e = &err; e != nullptr; e = e->Cause()) {
        if (e->Kind() == &base::kConnRefused || e->Code() == kWsaConnRefused) return true;
    }
    return false;
}

// ---- construction ----

Runner::Runner(Options o) : opt(std::move(o)) {
    if (!opt.Logf) opt.Logf = base::ProcessLogf();
    if (opt.Platform == 0) opt.Platform = protocol::kPlatformWindows;
    logf = opt.Logf;
    if (opt.Config != nullptr) cfg = *opt.Config;
    opt.Config = nullptr;  // copied; the caller's record is never looked at again
    cmdAsCtrl.store(cfg.CmdAsCtrl);
    clip = std::make_unique<clipTracker>(opt.Clipboard);
    linkEnv.mu = &mu;
    linkEnv.flink = &flink;
    linkEnv.clip = clip.get();
    linkEnv.logf = logf;
    linkEnv.timing = opt.timing.image;
    linkEnv.tasks = &tasks;
    linkEnv.addrOverride = opt.timing.imageAddr;
    st.CmdAsCtrl = cfg.CmdAsCtrl;
    st.DeviceName = cfg.Name;
    if (opt.Clipboard != nullptr) {
        initImageTask = std::jthread([c = clip.get()] { c->initImage(); });
    }
}

Runner::~Runner() = default;

std::unique_ptr<Runner> NewRunner(Options opt) { return std::make_unique<Runner>(std::move(opt)); }

// ---- the connect loop ----

void Runner::Run(const base::Context& ctx) {
    std::jthread discovery;
    if (opt.DiscoveryPort >= 0) discovery = std::jthread([this, ctx] { discover(ctx); });

    while (!ctx.Done()) {
        takeToken();

        std::unique_lock lock(mu);
        const client::Config c = cfg;
        const std::string p = pin;
        const std::string hint = pinHint;
        if (c.Server.empty()) {
            std::vector<Found> list = foundListLocked();
            if (list.size() == 1) {
                cfg.Server = list[0].Addr;
                cfg.ServerName = list[0].Name;
                cfg.PairKey.clear();
                saveLocked();
                lock.unlock();
                logf("server ditemukan otomatis: %s (%s)", list[0].Name, list[0].Addr);
                continue;
            }
        }
        lock.unlock();

        if (c.Server.empty()) {
            setStatus([](client::Status& s) {
                s.State = StateSearching;
                s.Text = kTextSearching;
                s.Detail = kDetailSearching;
                s.Active = false;
            });
            wait(ctx, opt.timing.search);
            continue;
        }
        if (c.PairKey.empty() && p.empty()) {
            setStatus([&](client::Status& s) {
                s.State = StateNeedPIN;
                s.Text = kTextNeedPIN;
                s.Detail = hint.empty() ? std::string(kDetailNeedPIN) : hint;
                s.Active = false;
            });
            wait(ctx, opt.timing.needPIN);
            continue;
        }

        const base::Error err = connectOnce(ctx, p, c);
        if (ctx.Done()) return;

        if (const base::Error* rj = asRejectError(err)) {
            const std::string reason = rj->Detail();
            // Only a Hello that carried the PIN can have been refused for it: a
            // pending PIN is not sent while a key is stored, and a busy server
            // must not cost a working pairing.
            const bool sentPIN = !p.empty() && c.PairKey.empty();
            if (reason == "pairing" || sentPIN) {
                {
                    std::lock_guard g(mu);
                    cfg.PairKey.clear();
                    pin.clear();
                    pinHint = reason == "pairing"
                                  ? std::string(kHintPairing)
                                  : "PIN ditolak (" + reason + "). Periksa PIN di menu Mac lalu coba lagi.";
                    saveLocked();
                }
                continue;
            }
            setStatus([&](client::Status& s) {
                s.State = StateRetrying;
                s.Text = kTextRejected;
                s.Detail = "Alasan: " + reason;
                s.Active = false;
            });
        } else {
            const std::string detail = humanErr(err);
            setStatus([&](client::Status& s) {
                s.State = StateRetrying;
                s.Text = kTextRetrying;
                s.Detail = detail;
                s.Active = false;
            });
        }
        wait(ctx, opt.timing.retry);
    }
}

bool Runner::takeToken() {
    std::lock_guard g(wakeMu);
    const bool had = wakeToken;
    wakeToken = false;
    return had;
}

bool Runner::wait(const base::Context& ctx, std::chrono::nanoseconds d) {
    std::unique_lock lock(wakeMu);
    const bool woken = ctx.WaitUntil(lock, wakeCv, std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d), [this] { return wakeToken; });
    if (woken) wakeToken = false;
    return woken;
}

// ---- one attempt ----

// What one attempt owns besides its error. The threads are joined when the
// attempt is destroyed, after its context has been cancelled.
struct Runner::Attempt {
    base::Context c2;
    std::shared_ptr<protocol::Conn> conn;
    base::Context::Registration watcher;
    std::unique_ptr<Session> session;
    std::jthread keepAlive;
    std::jthread imageLink;
};

base::Error Runner::connectOnce(const base::Context& ctx, const std::string& pinIn, const client::Config& c) {
    Attempt a{ctx.Child(), nullptr, {}, nullptr, {}, {}};
    {
        std::lock_guard g(mu);
        cancel1 = [c2 = a.c2] { c2.Cancel(); };
        dropped1 = false;
        // A command between the loop's copy and this point has already spent
        // its chance to drop us: honour it now.
        if (cfg.Server != c.Server) {
            dropped1 = true;
            a.c2.Cancel();
        }
    }

    base::Error err = runAttempt(a, ctx, pinIn, c);

    if (a.session) a.session->Deactivate();
    {
        std::lock_guard g(mu);
        cancel1 = nullptr;
        conn.reset();
    }
    a.c2.Cancel();
    return err;  // `a` joins the keep-alive and image-link tasks here
}

base::Error Runner::runAttempt(Attempt& a, const base::Context& ctx, const std::string& pinIn,
                               const client::Config& c) {
    const std::string name = c.ServerName.empty() ? c.Server : c.ServerName;
    setStatus([&](client::Status& s) {
        s.State = StateConnecting;
        s.Text = "Menghubungkan ke " + name + "…";
        s.Detail.clear();
        s.Active = false;
    });

    auto stream = base::TcpStream::Dial(a.c2, c.Server, opt.timing.dial);
    if (!stream) {
        const base::Error& de = stream.error();
        if (isRefused(de)) return base::Error::Wrap(errRefused, de, base::Format("%w: %v", base::Error(errRefused), de));
        return de;
    }
    a.conn = protocol::NewConn(std::move(*stream));
    a.conn->ReadTimeout = opt.timing.io;
    a.conn->WriteTimeout = opt.timing.io;
    a.watcher = a.c2.OnCancel([conn = a.conn] { conn->Close(); });

    std::uint16_t width = 0, height = 0;
    if (opt.Injector != nullptr) {
        const Desktop desk = opt.Injector->GetDesktop();
        width = clampDim(static_cast<std::int64_t>(desk.Bounds.R) - desk.Bounds.L);
        height = clampDim(static_cast<std::int64_t>(desk.Bounds.B) - desk.Bounds.T);
    }

    protocol::Hello hello;
    hello.Version = protocol::kProtocolVersion;
    hello.Platform = opt.Platform;
    hello.Name = c.Name;
    hello.DeviceID = c.DeviceID;
    hello.Width = width;
    hello.Height = height;
    hello.PairKey = c.PairKey;
    if (c.PairKey.empty()) hello.PIN = pinIn;
    if (auto r = a.conn->Send(hello); !r) return r.error();
    logf("HELLO terkirim ke %s (layar %dx%d, pairKey=%v)", c.Server, width, height, !c.PairKey.empty());

    // Handshake: each read is bounded by the read time-out.
    protocol::Welcome welcome;
    for (;;) {
        auto m = a.conn->Recv();
        if (!m) {
            if (m.error().Is(protocol::ErrUnknownType)) continue;
            return m.error();
        }
        if (const auto* ping = std::get_if<protocol::Ping>(&*m)) {
            (void)a.conn->Send(protocol::Pong{ping->Seq});
            continue;
        }
        if (const auto* rj = std::get_if<protocol::Reject>(&*m)) {
            logf("REJECT: %q", rj->Reason);
            return rejectError(rj->Reason);
        }
        if (const auto* w = std::get_if<protocol::Welcome>(&*m)) {
            welcome = *w;
            break;
        }
        logf("menunggu WELCOME, dapat %s", protocol::Describe(*m));
    }

    {
        std::lock_guard g(mu);
        pin.clear();
        pinHint.clear();
        // The live settings, not this attempt's copy: a server changed during
        // the handshake must never receive the other server's key.
        if (!welcome.PairKey.empty() && welcome.PairKey != cfg.PairKey && cfg.Server == c.Server) {
            cfg.PairKey = welcome.PairKey;
            saveLocked();
        }
        conn = a.conn;
    }

    const std::string key = welcome.PairKey.empty() ? c.PairKey : welcome.PairKey;
    a.imageLink = startImageLink(a.c2, c, key);

    const std::string edgeName = protocol::EdgeName(welcome.ReturnEdge);
    logf("WELCOME: returnEdge=%s speed=%g", edgeName, welcome.Speed);
    setStatus([&](client::Status& s) {
        s.State = StateConnected;
        s.Text = "Terhubung ke " + name;
        s.Detail = "Tepi kembali ke Mac: " + edgeName + ".";
        s.Active = false;
    });

    auto onActive = [this, name](bool active) {
        setStatus([&](client::Status& s) {
            s.Active = active;
            s.Text = "Terhubung ke " + name + (active ? " — aktif" : "");
        });
    };
    a.session = newSession(
        opt.Injector, clip.get(),
        [conn = a.conn](const protocol::Message& m) { return conn->Send(m); }, &cmdAsCtrl,
        welcome.ReturnEdge, welcome.Speed, onActive, logf);
    a.session->afterLeave = [this] { checkImageAfterLeave(linkEnv); };

    // Keep-alive: Ping 1, 2, 3, ... one interval apart, the first one interval
    // after Welcome. A failed send ends the attempt.
    a.keepAlive = std::jthread([c2 = a.c2, conn = a.conn, every = opt.timing.ping] {
        std::uint32_t seq = 0;
        auto next = std::chrono::steady_clock::now() + every;
        for (;;) {
            if (c2.Wait(next - std::chrono::steady_clock::now())) return;
            next += every;
            if (!conn->Send(protocol::Ping{++seq})) {
                c2.Cancel();
                return;
            }
        }
    });

    // A Move with another frame already buffered behind it is held back, so a
    // backlog of moves costs one injection; nothing waits for a later frame.
    base::Error readErr("");
    for (;;) {
        auto m = a.conn->Recv();
        if (!m) {
            if (m.error().Is(protocol::ErrUnknownType)) {
                if (!a.conn->FrameBuffered()) a.session->Flush();
                continue;
            }
            readErr = m.error();
            break;
        }
        if (auto r = a.session->Handle(*m, a.conn->FrameBuffered()); !r) return r.error();
    }

    bool dropped = false;
    {
        std::lock_guard g(mu);
        dropped = dropped1;
    }
    if (dropped && !ctx.Done()) return base::Error(kDropped);
    logf("koneksi putus: %v", readErr);
    return readErr;
}

std::jthread Runner::startImageLink(const base::Context& c2, const client::Config& c, const std::string& key) {
    if (clip->images() == nullptr || key.empty()) return {};
    return std::jthread([this, c2, server = c.Server, deviceId = c.DeviceID, key] {
        runFileLink(c2, linkEnv, server, deviceId, key);
    });
}

}  // namespace client
