// What the runner shows the host: the state of the connect loop, the servers
// discovery sees, and the board every part of the runner reports through.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace client {

// Where the connect loop stands. The values are shown to the host as they are.
enum State : int {
    StateSearching = 0,
    StateNeedPIN = 1,
    StateConnecting = 2,
    StateConnected = 3,
    StateRetrying = 4,
};

// One server seen by discovery.
struct Found {
    std::string Name;
    std::string Addr;                           // "ip:port", IPv6 in brackets
    std::chrono::steady_clock::time_point Seen; // last beacon from Addr
};

// A consistent snapshot of the runner for the window and the tray.
struct Status {
    client::State State = StateSearching;
    std::string Text;
    std::string Detail;
    std::string Server;       // chosen address, empty when none
    std::string ServerName;   // its announced name, may be empty
    bool Active = false;      // the Mac drives this PC right now
    std::vector<Found> Servers;  // live discovered servers, sorted by name then address
    bool CmdAsCtrl = true;
    std::string DeviceName;
    std::string Discovery;    // why automatic discovery is unavailable, or empty
};

// The status fields the runner's parts set (state, texts, activity, the
// discovery note), their lock, and the host's change callback. The fields
// taken from the settings and the server table are filled in by the runner
// when it makes a snapshot. The lock is held only to copy or edit the record,
// never around the callback, so the host may take a snapshot from inside it.
class StatusBoard {
public:
    StatusBoard(Status initial, std::function<void()> onChange)
        : st_(std::move(initial)), onChange_(std::move(onChange)) {}
    StatusBoard(const StatusBoard&) = delete;
    StatusBoard& operator=(const StatusBoard&) = delete;

    // Applies `edit` under the lock, then tells the host.
    template <class Fn>
    void Set(Fn&& edit) {
        {
            std::lock_guard g(mu_);
            edit(st_);
        }
        Changed();
    }
    Status Get() const {
        std::lock_guard g(mu_);
        return st_;
    }
    // Tells the host that something it shows may have changed.
    void Changed() const {
        if (onChange_) onChange_();
    }

private:
    mutable std::mutex mu_;
    Status st_;
    const std::function<void()> onChange_;
};

}  // namespace client
