/*
 * Turns each decoded server message into injected input on the local desktop, and keeps the
 * pointer's own fractional position between messages. Handle dispatches on the message variant.
 * Every kind but Move first flushes the position held back by earlier moves, so it acts on the
 * pixel the pointer should stand on. Moves are scaled by the speed, constrained to the desktop
 * read at Enter, and injected only when their floored pixel changes. A move outwards through the
 * return edge runs leave instead, which sends changed clipboard text, then Leave, then releases
 * every key and button recorded as pressed.
 */
#include "client/session.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "protocol/format.h"

namespace client {
namespace {

// floor(v) as a pixel coordinate. Positions are always clamped into Bounds
// first, so the saturation only guards against misuse.
std::int32_t pixelOf(double v) {
    // Floors rather than truncating, so -0.5 becomes pixel -1 and not 0; the negated comparison
    // also sends NaN to the minimum.
    const double f = std::floor(v);
    if (!(f > std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (f > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(f);
}

}  // namespace

Session::Session(Injector* inj, clipTracker* clip, SendFunc send, const std::atomic<bool>* cmdAsCtrl,
                 std::uint8_t edge, float speed, std::function<void(bool)> onActive, base::Logf logf)
    : inj_(inj),
      clip_(clip),
      send_(std::move(send)),
      cmdAsCtrl_(cmdAsCtrl),
      onActive_(std::move(onActive)),
      logf_(std::move(logf)) {
    // Runs after logf_ is set in the initializer list, because setConfig may log; bad constructor
    // arguments get the same corrections as a ConfigMsg.
    setConfig(edge, speed);
}

std::unique_ptr<Session> newSession(Injector* inj, clipTracker* clip, SendFunc send,
                                    const std::atomic<bool>* cmdAsCtrl, std::uint8_t edge, float speed,
                                    std::function<void(bool)> onActive, base::Logf logf) {
    return std::make_unique<Session>(inj, clip, std::move(send), cmdAsCtrl, edge, speed, std::move(onActive),
                                     std::move(logf));
}

base::Result<void> Session::Handle(const protocol::Message& msg, bool moreBuffered) {
    // A Move skips this flush because move decides itself whether to inject now or keep holding
    // back.
    if (!std::holds_alternative<protocol::Move>(msg)) Flush();
    return std::visit(
        [&](const auto& m) -> base::Result<void> {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, protocol::Enter>) {
                enter(m.Pos);
            } else if constexpr (std::is_same_v<M, protocol::Move>) {
                move(m.DX, m.DY, moreBuffered);
            } else if constexpr (std::is_same_v<M, protocol::Button>) {
                button(m.Button, m.Down);
            } else if constexpr (std::is_same_v<M, protocol::Wheel>) {
                if (active_) inj_->Wheel(m.DX, m.DY);
            } else if constexpr (std::is_same_v<M, protocol::Key>) {
                key(m.Usage, m.Down);  // the repeat flag changes nothing here
            } else if constexpr (std::is_same_v<M, protocol::Release>) {
                Deactivate();
            } else if constexpr (std::is_same_v<M, protocol::ConfigMsg>) {
                setConfig(m.ReturnEdge, m.Speed);
            } else if constexpr (std::is_same_v<M, protocol::ClipboardMsg>) {
                // Not gated on active_, so text is written even while inactive.
                if (clip_) clip_->received(m.Text, logf_);
            } else if constexpr (std::is_same_v<M, protocol::Ping>) {
                // The only branch whose failure reaches the caller; having no send function counts
                // as a failure.
                if (!send_) return base::Fail(base::Error("session: no connection to answer PING"));
                return send_(protocol::Pong{m.Seq});
            } else if constexpr (std::is_same_v<M, protocol::Pong> || std::is_same_v<M, protocol::Welcome>) {
                // nothing to do
            } else if constexpr (std::is_same_v<M, protocol::Reject>) {
                logf_("REJECT saat terhubung: %q", m.Reason);
            } else {
                // Any variant not listed above, such as a Leave coming from the server, is only
                // logged.
                logf_("pesan tak terduga dari server: %s", protocol::Describe(msg));
            }
            return {};
        },
        msg);
}

void Session::setConfig(std::uint8_t edge, float speed) {
    // Valid edges are 1 through kEdgeBottom; 0, or 7, falls back to kEdgeLeft.
    if (edge == 0 || edge > kEdgeBottom) {
        logf_("returnEdge %d tidak dikenal, memakai kiri", edge);
        edge = kEdgeLeft;
    }
    double s = speed;
    // Widened to double before the checks; finite values in (0, 100] are kept, so 100 and 0.25
    // stay while 0, -1, 150 and infinity become 1.
    if (!(s > 0) || std::isinf(s) || s > 100) s = 1;  // !(s > 0) also catches NaN
    edge_ = edge;
    speed_ = s;
}

void Session::enter(std::uint16_t pos) {
    Desktop d = inj_->GetDesktop();  // read anew: monitors may have changed
    // On failure nothing changes: no desktop is stored, nothing is injected and no activation is
    // reported.
    if (!d.valid()) {
        logf_("ENTER diabaikan: ukuran desktop tidak valid");
        return;
    }
    desk_ = std::move(d);
    const Point p = desk_.EnterPoint(edge_, pos);
    x_ = p.x;
    y_ = p.y;
    // Goes through moveTo so that the next Flush compares against this pixel.
    moveTo(pixelOf(x_), pixelOf(y_));
    // setActive reports only a change, so a second Enter repositions without a second activation
    // event.
    setActive(true);
}

void Session::move(std::int16_t dx, std::int16_t dy, bool holdBack) {
    if (!active_) return;
    const double sdx = dx * speed_, sdy = dy * speed_;
    // The leave test looks at the position before this move: the pointer has to
    // stand on the edge's last pixel and move outwards.
    const Rect& b = desk_.Bounds;
    bool out = false;
    switch (edge_) {
        case kEdgeLeft: out = sdx < 0 && x_ <= b.L; break;
        // The last pixels of the right and bottom edges are R-1 and B-1, subtracted in 64 bits;
        // with R = 1920 a rightward move leaves once x_ is at least 1919.
        case kEdgeRight: out = sdx > 0 && x_ >= static_cast<double>(static_cast<std::int64_t>(b.R) - 1); break;
        case kEdgeTop: out = sdy < 0 && y_ <= b.T; break;
        case kEdgeBottom: out = sdy > 0 && y_ >= static_cast<double>(static_cast<std::int64_t>(b.B) - 1); break;
        default: break;
    }
    // The outward move is never applied, so the position given to EdgePos is the one on the edge.
    if (out) {
        leave();
        return;
    }
    // constrain receives both the target and the current position, and returns where the pointer
    // may stand.
    const Point p = desk_.constrain(x_ + sdx, y_ + sdy, x_, y_);
    x_ = p.x;
    y_ = p.y;
    heldBack_ = true;
    if (!holdBack) Flush();
}

void Session::Flush() {
    if (!heldBack_) return;
    heldBack_ = false;
    // Compared with the pixel last injected: a run of moves that comes back to
    // where it started injects nothing, and sub-pixel motion still accumulates.
    const std::int32_t x = pixelOf(x_), y = pixelOf(y_);
    if (x != shownX_ || y != shownY_) moveTo(x, y);
}

void Session::moveTo(std::int32_t x, std::int32_t y) {
    // The only place shownX_ and shownY_ change, so they always hold the last pixel passed to the
    // injector.
    inj_->MoveTo(desk_, x, y);
    shownX_ = x;
    shownY_ = y;
}

void Session::leave() {
    Flush();  // the pointer stands on the edge when the Mac takes over
    const std::uint16_t pos = desk_.EdgePos(edge_, x_, y_);
    // The text goes first, so the Mac holds this clipboard when it takes over.
    if (clip_) {
        // With no text from changed, only Leave goes out.
        if (auto text = clip_->changed(logf_)) {
            auto sent = send_ ? send_(protocol::ClipboardMsg{std::move(*text)})
                              : base::Result<void>(base::Fail(base::Error("session: no connection")));
            if (!sent) logf_("kirim CLIPBOARD gagal: %v", sent.error());
        }
    }
    auto sent = send_ ? send_(protocol::Leave{pos}) : base::Result<void>(base::Fail(base::Error("session: no connection")));
    // Failed sends are only logged, so leave always goes on to release held input and run
    // afterLeave.
    if (!sent) logf_("kirim LEAVE gagal: %v", sent.error());
    Deactivate();
    if (afterLeave) afterLeave();
}

void Session::button(std::uint8_t b, bool down) {
    // Index 0 and anything from 6 up have no slot and are ignored for both press and release.
    if (b == 0 || b >= buttons_.size()) return;
    if (!down) {
        // While active, an up is passed on even for a button not recorded as held; while inactive,
        // only a recorded button is released.
        if (buttons_[b] || active_) {
            buttons_[b] = false;
            inj_->Button(b, false);
        }
        return;
    }
    if (!active_) return;
    buttons_[b] = true;
    inj_->Button(b, true);
}

void Session::key(std::uint16_t usage, bool down) {
    // Usages from 0x100 up get no slot: their presses are dropped below, and their releases find
    // nothing to release.
    HeldKey* held = usage < keys_.size() ? &keys_[usage] : nullptr;
    if (!down) {
        if (held && held->held) {
            held->held = false;
            inj_->Key(held->key, false);
        }
        return;
    }
    if (!active_) return;
    // Repeat re-injects the key stored at the first press, so a change of the switch during the
    // hold cannot change it.
    if (held && held->held) {  // auto-repeat: the same key again
        inj_->Key(held->key, true);
        return;
    }
    std::uint16_t u = usage;
    if (cmdAsCtrl_ && cmdAsCtrl_->load(std::memory_order_relaxed)) u = SwapCmdCtrl(u);
    const auto k = MapKey(u);
    // An unmapped usage is dropped without a log line.
    if (!k || !held) return;
    // Keyed by the usage as received, so the release finds this key even when
    // the Command-as-Ctrl switch changes while it is held.
    held->held = true;
    held->key = *k;
    inj_->Key(*k, true);
}

void Session::Deactivate() {
    // Flushes first, so the pointer reaches its held-back pixel before any button is released
    // there.
    Flush();
    for (HeldKey& k : keys_) {
        if (!k.held) continue;
        k.held = false;
        inj_->Key(k.key, false);
    }
    for (std::uint8_t b = 0; b < buttons_.size(); ++b) {
        if (!buttons_[b]) continue;
        buttons_[b] = false;
        inj_->Button(b, false);
    }
    // Does nothing when already inactive, so a second Deactivate injects and reports nothing.
    setActive(false);
}

void Session::setActive(bool on) {
    if (active_ == on) return;
    active_ = on;
    if (onActive_) onActive_(on);
}

}  // namespace client
