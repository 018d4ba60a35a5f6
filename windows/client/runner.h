// The Runner: the centre of the client. It keeps the settings copy, picks a
// server (typed, chosen from the list, or adopted from discovery), pairs by PIN,
// keeps one control connection alive and hands every message to a Session, and
// reports everything through one status snapshot. The host reads it with
// Status() and changes it with the four commands; OnChange tells it when to look.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/net.h"
#include "client/clipboard.h"
#include "client/cliptracker.h"
#include "client/config.h"
#include "client/image.h"
#include "client/injector.h"

namespace protocol {
class Conn;
}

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

// The runner's pauses and time-outs. The defaults are the product's; only tests
// change them, so the host never sets this.
struct RunnerTiming {
    std::chrono::milliseconds dial{3000};            // TCP connect time-out
    std::chrono::milliseconds io{4000};              // each read and each write on the control connection
    std::chrono::milliseconds ping{1000};            // keep-alive interval
    std::chrono::milliseconds retry{2000};           // pause after a failed attempt
    std::chrono::milliseconds search{1000};          // re-examine while no server is chosen
    std::chrono::milliseconds needPIN{3600 * 1000};  // re-examine while a PIN is needed
    std::chrono::milliseconds foundExpiry{5000};     // a discovered server older than this is dropped
    std::chrono::milliseconds discoveryRetry{5000};  // pause after a failed UDP listen
    std::chrono::milliseconds discoveryReadPause{100};  // pause after a failed UDP read
    FileLinkTiming image;                            // the image link's durations
    std::string imageAddr;                           // dial this instead of control port + 2 (tests)
    // The monotonic clock discovery ages its entries by; empty means steady_clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

struct Options {
    std::string ConfigPath;                    // empty: settings are never written
    const client::Config* Config = nullptr;    // copied by NewRunner; null counts as an empty record
    client::Injector* Injector = nullptr;      // required for a session
    client::Clipboard* Clipboard = nullptr;    // may be null: no clipboard synchronisation
    std::uint8_t Platform = 0;                 // 0 becomes 1 (Windows)
    std::function<void()> OnChange;            // called after every change, never under the runner's lock
    base::Logf Logf;                           // empty: the process logger
    int DiscoveryPort = 0;                     // 0: 24861; negative: no discovery
    RunnerTiming timing;                       // tests only
};

inline constexpr int kDefaultDiscoveryPort = 24861;

// A refused dial is wrapped in this kind, so it stays recognisable up the chain.
inline constexpr base::ErrorKind errRefused{"connection refused"};
// The server's Reject. The error's Detail() holds the reason; its message is
// "ditolak: " + reason.
inline constexpr base::ErrorKind errRejected{"ditolak"};

base::Error rejectError(std::string reason);
// The reject reason when `err` is or wraps a rejectError.
const base::Error* asRejectError(const base::Error& err);

// The status detail for a connection error.
std::string humanErr(const base::Error& err);
// True when a dial error is a connection refusal.
bool isRefused(const base::Error& err);

// The address of a beacon's sender: IPv4-mapped IPv6 reduced, IPv6 in brackets.
std::string foundAddr(std::string_view ip, std::uint16_t port);

class Session;

class Runner {
public:
    explicit Runner(Options opt);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // The connect loop; returns only after `ctx` is cancelled.
    void Run(const base::Context& ctx);

    // ---- status and commands, callable from any thread ----
    client::Status Status();
    base::Result<void> SelectServer(std::string_view addr, std::string_view name);
    base::Result<void> SubmitPIN(std::string_view pin);
    void ForgetServer();
    void SetCmdAsCtrl(bool on);

private:
    // connect loop (runner.cpp)
    bool wait(const base::Context& ctx, std::chrono::nanoseconds d);
    bool takeToken();
    base::Error connectOnce(const base::Context& ctx, const std::string& pin, const client::Config& cfg);
    struct Attempt;
    base::Error runAttempt(Attempt& a, const base::Context& ctx, const std::string& pin, const client::Config& cfg);
    std::jthread startImageLink(const base::Context& c2, const client::Config& cfg, const std::string& key);

    // status and commands (runner_status.cpp)
    void setStatus(const std::function<void(client::Status&)>& edit);
    void saveLocked();
    void changed();
    void poke();
    void dropConnLocked();

    // discovery (discovery.cpp)
    void discover(const base::Context& ctx);
    std::vector<Found> foundListLocked();
    std::chrono::steady_clock::time_point now() const;

    Options opt;
    base::Logf logf;
    std::atomic<bool> cmdAsCtrl{true};
    std::unique_ptr<clipTracker> clip;

    // The wake-up signal: at most one token.
    std::mutex wakeMu;
    std::condition_variable wakeCv;
    bool wakeToken = false;

    std::mutex mu;  // guards every field below
    client::Config cfg;
    std::string pin;
    std::string pinHint;
    client::Status st;
    std::map<std::string, Found> found;
    std::shared_ptr<protocol::Conn> conn;
    std::shared_ptr<fileLink> flink;
    std::function<void()> cancel1;
    bool dropped1 = false;  // the current attempt was ended by a command

    FileLinkEnv linkEnv;     // the image link's view of mu, flink and clip
    BackgroundTasks tasks;   // image checks after each leave; joined before the fields above go
    std::jthread initImageTask;
};

// Builds the runner; no network activity.
std::unique_ptr<Runner> NewRunner(Options opt);

}  // namespace client
