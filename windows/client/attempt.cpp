/*
 * Runs one connection to the server: dial, Hello, wait for Welcome, then a session with a
 * keep-alive task until reading fails. AttemptSlot holds, under one mutex, the attempt's child
 * context and its flags, so commands can Drop or Redial it from other threads. Both work by
 * cancelling that context, and the cancel watcher then closes the socket, which ends a blocked
 * read. Run must call Begin before dialling and End on the way out; the threads are joined when
 * the Attempt is destroyed.
 */
#include "client/attempt.h"

#include <algorithm>
#include <variant>

#include "base/format.h"
#include "client/dialer.h"
#include "client/image.h"
#include "client/injector.h"
#include "client/runner.h"
#include "client/session.h"
#include "client/settings_store.h"
#include "client/status.h"
#include "protocol/conn.h"
#include "protocol/format.h"

namespace client {

namespace {

// Returned instead of the read error when a command dropped the attempt while the connect loop's
// own context is still live.
const char kDropped[] = "koneksi ditutup (server diganti/dilupakan)";

std::uint16_t clampDim(std::int64_t v) {
    // Example: an extent of -5 becomes 0, and 70000 becomes 65535.
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
}

}  // namespace

std::chrono::steady_clock::time_point nextPing(std::chrono::steady_clock::time_point due,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::milliseconds every) {
    // Example with every=2s and due=10s: at now=11s the result is 12s; at now=13s, 12s is already
    // past, so the result is 15s.
    const auto next = due + every;
    return next > now ? next : now + every;
}

// ---- AttemptSlot ----

void AttemptSlot::Begin(const base::Context& c2) {
    // All three flags are reset here and not in End, so Dropped and TakeRedialled still answer for
    // the last attempt after it ends.
    std::lock_guard g(mu_);
    c2_ = c2;
    dropped_ = false;
    redialled_ = false;
    connected_ = false;
}

void AttemptSlot::End() {
    std::lock_guard g(mu_);
    c2_.reset();
    connected_ = false;
}

void AttemptSlot::Drop() {
    std::lock_guard g(mu_);
    // With no attempt registered, Drop does nothing and sets no flag.
    if (c2_) {
        dropped_ = true;
        c2_->Cancel();
    }
}

bool AttemptSlot::Dropped() const {
    std::lock_guard g(mu_);
    return dropped_;
}

bool AttemptSlot::Redial() {
    std::lock_guard g(mu_);
    // False when no attempt is registered, for example between End and the next Begin.
    if (!c2_) return false;
    redialled_ = true;
    c2_->Cancel();
    return true;
}

bool AttemptSlot::TakeRedialled() {
    std::lock_guard g(mu_);
    // Reads and clears the flag in one locked step, so each redial is reported once.
    return std::exchange(redialled_, false);
}

void AttemptSlot::SetConnected() {
    std::lock_guard g(mu_);
    connected_ = true;
}

bool AttemptSlot::Connected() const {
    std::lock_guard g(mu_);
    return connected_;
}

// ---- Attempt ----

Attempt::Attempt(const AttemptParts& parts, const base::Context& ctx, Config cfg, std::string pin)
    : parts_(parts), ctx_(ctx), c2_(ctx.Child()), cfg_(std::move(cfg)), pin_(std::move(pin)) {}

Attempt::~Attempt() = default;

// Returns a reference into cfg_, valid as long as the Attempt lives.
const std::string& Attempt::serverName() const { return cfg_.ServerName.empty() ? cfg_.Server : cfg_.ServerName; }

base::Error Attempt::Run() {
    // Registering comes first so that any Drop from now on finds a context to cancel.
    parts_.slot.Begin(c2_);
    // A command between the loop's copy of the settings and this point has
    // already spent its chance to drop us: honour it now.
    if (parts_.settings.Server().first != cfg_.Server) parts_.slot.Drop();

    // run returns at the first failing step; all cleanup happens below, whatever path ended it.
    base::Error err = run();

    if (session_) session_->Deactivate();
    parts_.slot.End();
    // Cancelling c2_ closes the connection through watcher_ and makes the keep-alive wait return.
    c2_.Cancel();
    return err;  // the keep-alive and image-link tasks are joined with the attempt
}

base::Error Attempt::run() {
    parts_.status.Set([&](Status& s) {
        s.State = StateConnecting;
        s.Text = "Menghubungkan ke " + serverName() + "…";
        s.Detail.clear();
        s.Active = false;
    });
    if (auto r = dial(); !r) return r.error();
    if (auto r = sendHello(); !r) return r.error();
    auto welcome = handshake();
    if (!welcome) return welcome.error();
    welcomed(*welcome);
    startSession(*welcome);
    startKeepAlive();
    return readLoop();
}

base::Result<void> Attempt::dial() {
    // Bounded both by timing.dial and by cancellation of c2_.
    auto stream = parts_.dialer.DialControl(c2_, cfg_.Server, parts_.timing.dial);
    if (!stream) {
        const base::Error& de = stream.error();
        // A refused connection is wrapped so callers can test it against errRefused, with a
        // message of the form "errRefused: original error".
        if (isRefused(de)) {
            return base::Fail(base::Error::Wrap(errRefused, de, base::Format("%w: %v", base::Error(errRefused), de)));
        }
        return base::Fail(de);
    }
    conn_ = protocol::NewConn(std::move(*stream));
    conn_->ReadTimeout = parts_.timing.io;
    conn_->WriteTimeout = parts_.timing.io;
    // On cancel the socket is closed, so a read blocked in handshake or readLoop returns with an
    // error.
    watcher_ = c2_.OnCancel([conn = conn_] { conn->Close(); });
    return {};
}

base::Result<void> Attempt::sendHello() {
    std::uint16_t width = 0, height = 0;
    if (parts_.injector != nullptr) {
        const Desktop desk = parts_.injector->GetDesktop();
        // Widened before subtracting so the difference cannot overflow; example: L=-1920 and
        // R=1920 give a width of 3840.
        width = clampDim(static_cast<std::int64_t>(desk.Bounds.R) - desk.Bounds.L);
        height = clampDim(static_cast<std::int64_t>(desk.Bounds.B) - desk.Bounds.T);
    }
    protocol::Hello hello;
    hello.Version = protocol::kProtocolVersion;
    hello.Platform = parts_.platform;
    hello.Name = cfg_.Name;
    hello.DeviceID = cfg_.DeviceID;
    hello.Width = width;
    hello.Height = height;
    hello.PairKey = cfg_.PairKey;
    // A stored pair key takes precedence over a pending PIN.
    if (cfg_.PairKey.empty()) hello.PIN = pin_;
    if (auto r = conn_->Send(hello); !r) return r;
    parts_.logf("HELLO terkirim ke %s (layar %dx%d, pairKey=%v)", cfg_.Server, width, height, !cfg_.PairKey.empty());
    return {};
}

base::Result<protocol::Welcome> Attempt::handshake() {
    // No overall deadline: each read is bounded by the read time-out.
    for (;;) {
        // Each read is bounded by ReadTimeout, which was set in dial.
        auto m = conn_->RecvKnown();
        if (!m) return base::Fail(m.error());
        // Pings are answered even before Welcome. A failed Pong is ignored; a dead connection
        // shows up at the next read.
        if (const auto* ping = std::get_if<protocol::Ping>(&*m)) {
            (void)conn_->Send(protocol::Pong{ping->Seq});
            continue;
        }
        if (const auto* rj = std::get_if<protocol::Reject>(&*m)) {
            parts_.logf("REJECT: %q", rj->Reason);
            return base::Fail(rejectError(rj->Reason));
        }
        if (const auto* w = std::get_if<protocol::Welcome>(&*m)) return *w;
        // Any other message is logged and skipped.
        parts_.logf("menunggu WELCOME, dapat %s", protocol::Describe(*m));
    }
}

void Attempt::welcomed(const protocol::Welcome& w) {
    parts_.settings.Edit([&](Config& cfg, SettingsStore::Pairing& pairing) {
        // A pending PIN and hint are cleared on every Welcome, even one that carries no key.
        pairing.pin.clear();
        pairing.hint.clear();
        // Marked under the settings' lock: discovery decides there whether the
        // chosen server may still be moved.
        parts_.slot.SetConnected();
        // The live settings, not this attempt's copy: a server changed during
        // the handshake must never receive the other server's key.
        if (w.PairKey.empty() || w.PairKey == cfg.PairKey || cfg.Server != cfg_.Server) return false;
        cfg.PairKey = w.PairKey;
        return true;
    });

    // The key from Welcome if there is one, else the stored key; the image link starts only when
    // an image clipboard and a key exist.
    const std::string key = w.PairKey.empty() ? cfg_.PairKey : w.PairKey;
    if (parts_.clip != nullptr && parts_.clip->Images() != nullptr && !key.empty()) {
        imageLink_ = std::jthread([images = &parts_.images, c2 = c2_, server = cfg_.Server,
                                   deviceId = cfg_.DeviceID, key] { images->runFileLink(c2, server, deviceId, key); });
    }

    const std::string edgeName = protocol::EdgeName(w.ReturnEdge);
    parts_.logf("WELCOME: returnEdge=%s speed=%g", edgeName, w.Speed);
    parts_.status.Set([&](Status& s) {
        s.State = StateConnected;
        s.Text = "Terhubung ke " + serverName();
        s.Detail = "Tepi kembali ke Mac: " + edgeName + ".";
        s.Active = false;
    });
}

void Attempt::startSession(const protocol::Welcome& w) {
    // The name is captured by value, and the status board by reference, since it outlives the
    // attempt.
    auto onActive = [&status = parts_.status, name = serverName()](bool active) {
        status.Set([&](Status& s) {
            s.Active = active;
            s.Text = "Terhubung ke " + name + (active ? " — aktif" : "");
        });
    };
    // The session sends through a copy of the shared connection.
    session_ = newSession(
        parts_.injector, parts_.clip, [conn = conn_](const protocol::Message& m) { return conn->Send(m); },
        &parts_.cmdAsCtrl, w.ReturnEdge, w.Speed, onActive, parts_.logf);
    session_->afterLeave = [&images = parts_.images] { images.checkImageAfterLeave(); };
}

void Attempt::startKeepAlive() {
    // Ping 1, 2, 3, ... one interval apart, the first one interval after
    // Welcome. A failed send ends the attempt.
    keepAlive_ = std::jthread([c2 = c2_, conn = conn_, every = parts_.timing.ping] {
        // seq starts at 0 and is incremented before each send, so the first Ping carries 1.
        std::uint32_t seq = 0;
        auto next = std::chrono::steady_clock::now() + every;
        for (;;) {
            // Wait returns true once c2 is cancelled; that is the thread's normal way out.
            if (c2.Wait(next - std::chrono::steady_clock::now())) return;
            if (!conn->Send(protocol::Ping{++seq})) {
                // Cancelling closes the connection, which ends readLoop with a read error.
                c2.Cancel();
                return;
            }
            next = nextPing(next, std::chrono::steady_clock::now(), every);
        }
    });
}

// A Move with another frame already buffered behind it is held back, so a
// backlog of moves costs one injection; nothing waits for a later frame.
base::Error Attempt::readLoop() {
    // Overwritten by the error that ends the loop.
    base::Error readErr("");
    for (;;) {
        auto m = conn_->Recv();
        if (!m) {
            if (m.error().Is(protocol::ErrUnknownType)) {
                // An unknown frame is skipped; when nothing more is buffered, the session flushes
                // any move it held back.
                if (!conn_->FrameBuffered()) session_->Flush();
                continue;
            }
            readErr = m.error();
            break;
        }
        // A Handle error ends the attempt at once, without the dropped check below.
        if (auto r = session_->Handle(*m, conn_->FrameBuffered()); !r) return r.error();
    }
    // If the parent context is done, the program is stopping, so the plain read error is returned
    // instead.
    if (parts_.slot.Dropped() && !ctx_.Done()) return base::Error(kDropped);
    parts_.logf("koneksi putus: %v", readErr);
    return readErr;
}

}  // namespace client
