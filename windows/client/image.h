// The image link: a second TCP connection to the server (control port + 2) that
// carries clipboard images as PNG in both directions and on which the server's
// file offers are declined. One link task runs per control connection; images
// copied locally are sent on the current link after every leave.
//
// ImageLink owns the current link and its lock; the runner makes one and runs
// its task for each control connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "protocol/conn.h"

namespace client {

class clipTracker;
class Dialer;

// Pieces of the image link (its size limit is protocol::kMaxLinkImageBytes).
inline constexpr std::size_t kImageChunkBytes = 256 * 1024;           // per outgoing ImgData
inline constexpr std::uint32_t kFileLinkCaps = 2;                      // Caps sent in FAuth
inline constexpr std::string_view kImageMime = "image/png";

// One authenticated image link. `sendMu` is held for the whole of one outgoing
// image so that the frames of two images never interleave; single frames are
// kept whole by the connection's own write lock.
struct fileLink {
    explicit fileLink(std::shared_ptr<protocol::Conn> conn) : c(std::move(conn)) {}
    std::shared_ptr<protocol::Conn> c;
    std::mutex sendMu;
};

// The durations of the link. The defaults are the product's; tests shorten them.
struct FileLinkTiming {
    std::chrono::milliseconds dial{3000};         // connect time-out
    std::chrono::milliseconds write{30000};       // write time-out of every frame
    std::chrono::milliseconds auth{5000};         // wait for the answer to FAuth
    std::chrono::milliseconds retryFailed{10000}; // pause after a failed connection attempt
    std::chrono::milliseconds retryBroken{2000};  // pause after a working link broke
};

// Short tasks started after each leave. Destroying the set waits for them, so
// the owner (the image link) can declare it after the fields the tasks use and
// be sure no task outlives them.
class BackgroundTasks {
public:
    BackgroundTasks() = default;
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;
    ~BackgroundTasks();

    void Start(std::function<void()> fn);
    // Waits for every task started so far (tests).
    void Wait();
    // Waits until `n` tasks in all have ended, at most `timeout`; false when
    // they had not (tests: a task may be started after what the test sees).
    bool WaitEnded(std::size_t n, std::chrono::milliseconds timeout);

private:
    struct Task {
        std::jthread thread;
        bool done = false;
    };
    void reapLocked();
    std::mutex mu_;
    std::condition_variable ended_;
    std::size_t endedCount_ = 0;
    std::list<Task> tasks_;
};

// "10.0.0.5:24860" -> "10.0.0.5:24862"; "[::1]:24860" -> "[::1]:24862".
base::Result<std::string> filePortAddr(std::string_view addr);

// Connects to the image link of `server` through `dialer`, sends FAuth and
// waits for FAuthOK. Returns the authenticated connection (write time-out set,
// no read time-out).
base::Result<std::shared_ptr<protocol::Conn>> dialFileLink(const base::Context& ctx, Dialer& dialer,
                                                           std::string_view server, std::string_view deviceId,
                                                           std::string_view key, const FileLinkTiming& timing = {});

// The image link of the runner: the current link (one at a time, replaced on
// every reconnect) and its lock, the reading task of each control connection,
// and the tasks that send the clipboard image after a leave.
class ImageLink {
public:
    // `clip` may be null (nothing is received or sent); `dialer` outlives this.
    ImageLink(clipTracker* clip, Dialer& dialer, FileLinkTiming timing, base::Logf logf);
    ImageLink(const ImageLink&) = delete;
    ImageLink& operator=(const ImageLink&) = delete;
    ~ImageLink();

    // The image-link task of one control connection: connects, reads and
    // reconnects until `ctx` (the control connection's) is cancelled.
    void runFileLink(const base::Context& ctx, std::string server, std::string deviceId, std::string key);

    // Sends one PNG on the current link; failures are logged.
    void sendImage(std::span<const std::uint8_t> png);

    // The session's afterLeave: when the clipboard offers images, starts a task
    // that sends the clipboard image if it changed. Returns at once.
    void checkImageAfterLeave();

    // The current link, or null.
    std::shared_ptr<fileLink> Current() const;
    // Makes `link` the current one (tests stand in a link of their own).
    void SetCurrent(std::shared_ptr<fileLink> link);
    // Waits for every task checkImageAfterLeave started so far (tests).
    void WaitTasks() { tasks_.Wait(); }
    // Waits until `n` checks in all have ended (tests).
    bool WaitChecks(std::size_t n, std::chrono::milliseconds timeout) { return tasks_.WaitEnded(n, timeout); }

private:
    // Reads the link until its connection fails: assembles incoming images and
    // hands them to the clip tracker, declines file offers.
    void readFileLink(fileLink& link);

    clipTracker* const clip_;
    Dialer& dialer_;
    const FileLinkTiming timing_;
    const base::Logf logf_;

    mutable std::mutex mu_;  // guards flink_; never held during network input or output
    std::shared_ptr<fileLink> flink_;

    BackgroundTasks tasks_;  // last: joined before the fields above go
};

// Waits `d` or until `ctx` is cancelled; true when cancelled.
bool sleepCtx(const base::Context& ctx, std::chrono::nanoseconds d);

}  // namespace client
