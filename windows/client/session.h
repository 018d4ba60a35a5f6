// One Session per live control connection: turns the server's input messages
// into injected input, keeps its own pointer position, remembers every key and
// button it holds so it can always release them, and hands control back to the
// Mac when the pointer leaves through the return edge.
//
// A session belongs to one task (the runner's read loop) and has no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/log.h"
#include "client/cliptracker.h"
#include "client/desktop.h"
#include "client/injector.h"
#include "client/keymap.h"
#include "protocol/protocol.h"

namespace client {

// Sends one message on the control connection.
using SendFunc = std::function<base::Result<void>(const protocol::Message&)>;

class Session {
public:
    // `clip` and `cmdAsCtrl` may be null (no clipboard text; switch off).
    // The session starts inactive; edge and speed go through setConfig.
    Session(Injector* inj, clipTracker* clip, SendFunc send, const std::atomic<bool>* cmdAsCtrl,
            std::uint8_t edge, float speed, std::function<void(bool)> onActive, base::Logf logf);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Applies one received message. The result is an error only when answering
    // a Ping failed; the runner then ends the connection.
    //
    // `moreBuffered` tells that another whole frame is already waiting behind
    // this one. A Move is then computed as always but its pixel is held back:
    // a backlog of moves costs one injection instead of one per frame. Every
    // other message, and a Move with nothing behind it, first injects the
    // position held back, so it acts where the pointer should be.
    base::Result<void> Handle(const protocol::Message& msg, bool moreBuffered = false);

    // Injects the position held back by Handle, when its pixel differs from
    // the last one injected. The reader calls it when it drops a frame and
    // nothing more is buffered.
    void Flush();

    // Releases every held key and button and, if active, becomes inactive.
    // A second call does nothing.
    void Deactivate();

    // Called at the end of every leave (the runner starts the image check here).
    std::function<void()> afterLeave;

    bool active() const { return active_; }
    std::uint8_t edge() const { return edge_; }
    double speed() const { return speed_; }
    Point position() const { return {x_, y_}; }

private:
    void setConfig(std::uint8_t edge, float speed);
    void enter(std::uint16_t pos);
    void move(std::int16_t dx, std::int16_t dy, bool holdBack);
    void moveTo(std::int32_t x, std::int32_t y);
    void leave();
    void button(std::uint8_t b, bool down);
    void key(std::uint16_t usage, bool down);
    void setActive(bool on);

    // Keys held down, indexed by the usage as received. Every usage that maps
    // to a key is below 0x100 (also after the Command/Ctrl swap).
    struct HeldKey {
        bool held = false;
        ScanKey key;
    };

    Injector* inj_;
    clipTracker* clip_;
    SendFunc send_;
    const std::atomic<bool>* cmdAsCtrl_;
    std::function<void(bool)> onActive_;
    base::Logf logf_;

    std::uint8_t edge_ = kEdgeLeft;
    double speed_ = 1;
    bool active_ = false;
    Desktop desk_;
    double x_ = 0, y_ = 0;
    // The pixel last injected, and whether moves since then are held back.
    std::int32_t shownX_ = 0, shownY_ = 0;
    bool heldBack_ = false;
    std::array<HeldKey, 256> keys_{};
    std::array<bool, 6> buttons_{};  // index 0 never set; 1..5 left, right, middle, back, forward
};

std::unique_ptr<Session> newSession(Injector* inj, clipTracker* clip, SendFunc send,
                                    const std::atomic<bool>* cmdAsCtrl, std::uint8_t edge, float speed,
                                    std::function<void(bool)> onActive, base::Logf logf);

}  // namespace client
