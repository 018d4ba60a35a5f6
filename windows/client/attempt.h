// One connection attempt of the connect loop: dial, Hello, the handshake up to
// Welcome, then the session with its keep-alive until the connection ends. And
// the slot through which commands and discovery see the current attempt.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "client/config.h"
#include "client/runner_timing.h"
#include "protocol/protocol.h"

namespace protocol {
class Conn;
}

namespace client {

class clipTracker;
class Dialer;
class ImageLink;
class Injector;
class Session;
class SettingsStore;
class StatusBoard;

// The current attempt as commands and discovery see it: its cancel operation,
// whether a command dropped it, and whether its server has welcomed it.
class AttemptSlot {
public:
    // At the start of an attempt, before dialling.
    void Begin(const base::Context& c2);
    // On every way out of the attempt.
    void End();
    // Ends the current attempt, if any, on behalf of a command: at any stage,
    // from dialling to a running session. Never blocks.
    void Drop();
    // A command ended the current attempt.
    bool Dropped() const;
    // Ends the current attempt, if any, because its connection may be dead
    // (after sleep, or when the machine's addresses changed); false when none
    // runs. Never blocks.
    bool Redial();
    // The current or last attempt was ended by Redial; taking clears it.
    bool TakeRedialled();
    // The control connection is established (Welcome has arrived).
    void SetConnected();
    bool Connected() const;

private:
    mutable std::mutex mu_;
    std::optional<base::Context> c2_;  // the cancel operation of the current attempt
    bool dropped_ = false;
    bool redialled_ = false;
    bool connected_ = false;
};

// What every attempt works with. All of it outlives the attempts.
struct AttemptParts {
    const RunnerTiming& timing;
    Dialer& dialer;
    Injector* injector;  // may be null: the desktop is announced as 0 x 0 and no input is applied
    clipTracker* clip;
    std::atomic<bool>& cmdAsCtrl;
    std::uint8_t platform;
    base::Logf logf;
    StatusBoard& status;
    SettingsStore& settings;
    AttemptSlot& slot;
    ImageLink& images;
};

// When the keep-alive ticks after the tick due at `due`, seen at `now`: one
// interval later, or one interval from now when that is already past (a send
// blocked), so the ticks it missed are dropped rather than sent back to back.
std::chrono::steady_clock::time_point nextPing(std::chrono::steady_clock::time_point due,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::milliseconds every);

class Attempt {
public:
    // `cfg` and `pin` are the connect loop's copies for this attempt.
    Attempt(const AttemptParts& parts, const base::Context& ctx, Config cfg, std::string pin);
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;
    ~Attempt();

    // Runs the attempt to its end and says why it ended. On every way out the
    // session releases what it holds, the slot is cleared and the attempt's
    // context is cancelled, which ends its tasks.
    base::Error Run();

private:
    base::Error run();
    base::Result<void> dial();
    base::Result<void> sendHello();
    base::Result<protocol::Welcome> handshake();
    void welcomed(const protocol::Welcome& w);
    void startSession(const protocol::Welcome& w);
    void startKeepAlive();
    base::Error readLoop();
    // The name shown for the server: its announced name, else its address.
    const std::string& serverName() const;

    const AttemptParts& parts_;
    const base::Context& ctx_;
    const base::Context c2_;
    const Config cfg_;
    const std::string pin_;

    std::shared_ptr<protocol::Conn> conn_;
    base::Context::Registration watcher_;  // closes the socket when c2_ is cancelled
    std::unique_ptr<Session> session_;
    // Last: joined first, after c2_ has been cancelled.
    std::jthread keepAlive_;
    std::jthread imageLink_;
};

}  // namespace client
