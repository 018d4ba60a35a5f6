// The Runner: the centre of the client. It keeps the settings copy, picks a
// server (typed, chosen from the list, or adopted from discovery), pairs by PIN,
// keeps one control connection alive and hands every message to a Session, and
// reports everything through one status snapshot. The host reads it with
// Status() and changes it with the four commands; OnChange tells it when to look.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "client/attempt.h"
#include "client/clipboard.h"
#include "client/cliptracker.h"
#include "client/config.h"
#include "client/dialer.h"
#include "client/discovery.h"
#include "client/image.h"
#include "client/injector.h"
#include "client/runner_timing.h"
#include "client/settings_store.h"
#include "client/status.h"
#include "client/wake.h"

namespace client {

struct Options {
    std::string ConfigPath;                    // empty: settings are never written
    const client::Config* Config = nullptr;    // copied by NewRunner; null counts as an empty record
    client::Injector* Injector = nullptr;      // required for a session
    client::Clipboard* Clipboard = nullptr;    // may be null: no clipboard synchronisation
    std::uint8_t Platform = 0;                 // 0 becomes 1 (Windows)
    std::function<void()> OnChange;            // called after every change, never under the runner's lock
    base::Logf Logf;                           // empty: the process logger
    int DiscoveryPort = 0;                     // 0: 24861; negative: no discovery
};

// A refused dial is wrapped in this kind, so it stays recognisable up the chain.
inline constexpr base::ErrorKind errRefused{"connection refused"};
// The server's Reject. The error's Detail() holds the reason; its message is
// "ditolak: " + reason.
inline constexpr base::ErrorKind errRejected{"ditolak"};

base::Error rejectError(std::string reason);
// The reject reason when `err` is or wraps a rejectError.
const base::Error* AsRejectError(const base::Error& err);

// The status detail for a connection error.
std::string humanErr(const base::Error& err);
// True when a dial error is a connection refusal.
bool isRefused(const base::Error& err);

// The façade the host and the tests use. It owns the parts below and the
// connect loop that ties them together; each part keeps its own state and lock:
//   StatusBoard   the status record and the host's change callback
//   SettingsStore the settings copy and the pairing in progress; saves off its lock
//   Discovery     the table of servers seen and the beacon listener
//   AttemptSlot   the current attempt, for commands that drop it
//   ImageLink     the current image link and the image tasks
// No lock is held while another part's lock is taken, except the settings'
// around the attempt slot (settings first).
class Runner {
public:
    // `timing`, `dialer` (null: the network as addressed; it must outlive the
    // runner) and `now` (empty: steady_clock, for discovery's ages) are for tests.
    explicit Runner(Options opt, RunnerTiming timing = {}, Dialer* dialer = nullptr, MonoClock now = {});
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
    // The connection may be dead: the machine is going to sleep or woke up,
    // or its network addresses changed. Ends the current attempt at any stage
    // (the session releases every held key and button on the way out) and
    // dials again at once, without the read deadline and the retry pause.
    // `why` goes to the log.
    void Reconnect(std::string_view why);

    // ---- for tests: waiting for the runner's background work ----
    // Waits until `n` after-leave image checks in all have ended, at most
    // `timeout`; false when they had not.
    bool WaitImageChecks(std::size_t n, std::chrono::milliseconds timeout) { return images.WaitChecks(n, timeout); }

private:
    // connect loop (runner.cpp)
    base::Error connectOnce(const base::Context& ctx, const std::string& pin, const Config& cfg);
    // One pass when no server is chosen: adopts the only server discovery sees.
    bool adoptOnlyServer();
    // After a failed attempt: what the loop shows and whether it pauses.
    bool afterFailure(const base::Error& err, const PairingView& pass);
    // Every valid beacon: follows the chosen server to a new address while
    // no connection is established.
    void onBeacon(const Found& f, bool isNew);

    const Options opt;
    const RunnerTiming timing;
    const base::Logf logf;
    std::atomic<bool> cmdAsCtrl{true};
    std::unique_ptr<clipTracker> clip;
    WakeSignal wake;

    StatusBoard status;
    SettingsStore settings;
    Discovery discovery;
    AttemptSlot slot;
    ImageLink images;
    const AttemptParts parts;
    // Cancelled by ~Runner, so the start-up image task ends with the runner.
    const base::Context life_ = base::Context::Root();
    std::jthread initImageTask;
};

// Builds the runner; no network activity.
std::unique_ptr<Runner> NewRunner(Options opt);

}  // namespace client
