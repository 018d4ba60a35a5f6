// Server discovery: listens for the servers' UDP beacons on a task of its own
// and keeps the table of servers seen lately. What a beacon means for the
// chosen server (following it to a new address) is the runner's business: it
// hears of every valid beacon through the callback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "client/status.h"

namespace client {

inline constexpr int kDefaultDiscoveryPort = 24861;

// The address of a beacon's sender: IPv4-mapped IPv6 reduced, IPv6 in brackets.
std::string FoundAddr(std::string_view ip, std::uint16_t port);

// The monotonic clock entries are aged by.
using MonoClock = std::function<std::chrono::steady_clock::time_point()>;

struct DiscoveryTiming {
    std::chrono::milliseconds expiry{5000};     // an entry older than this is dropped
    std::chrono::milliseconds retry{5000};      // pause after a failed UDP listen
    std::chrono::milliseconds readPause{100};   // pause after a failed UDP read
};

class Discovery {
public:
    // Called for every valid beacon, outside the table's lock; `isNew` when
    // its address was not in the table.
    using OnBeacon = std::function<void(const Found& f, bool isNew)>;

    // `port` 0 means 24861. `now` empty means steady_clock.
    Discovery(int port, DiscoveryTiming timing, MonoClock now, StatusBoard& status, OnBeacon onBeacon);
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // The listening task; returns when `ctx` is cancelled.
    void discover(const base::Context& ctx);

    // The live servers sorted by name, then address. Expired entries leave the
    // table here, and when the earliest one expires while the listener runs.
    std::vector<Found> List();

private:
    std::chrono::steady_clock::time_point now() const;
    // Removes the entries expired at `t`; true when there were any.
    bool expireLocked(std::chrono::steady_clock::time_point t);
    // Beside the listener: tells the host when the earliest entry expires, so
    // the list it shows never keeps a server that stopped announcing.
    void watchExpiry(const base::Context& ctx);

    const int port_;
    const DiscoveryTiming timing_;
    const MonoClock now_;
    StatusBoard& status_;
    const OnBeacon onBeacon_;

    std::mutex mu_;
    std::condition_variable added_;  // a new entry may expire before the ones the watcher waits for
    bool addedFlag_ = false;
    std::map<std::string, Found> found_;  // by address
};

}  // namespace client
