// Pieces shared by net_posix.cpp and net_win.cpp; not part of the public API.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/net.h"

// The system's address types, whole in net_addr.cpp and the platform files;
// this header stays free of the socket headers, which differ by platform.
struct addrinfo;
struct sockaddr_storage;

namespace base::netdetail {

// What the kernel's per-call receive or send time-out currently is, so that a
// deadline that has not really moved costs no system call.
struct KernelTimeout {
    bool infinite = true;  // a new socket has none
    std::chrono::microseconds value{0};
};

enum class TimeoutStep { Keep, Set, Expired };

// Decides what to do before a blocking call made at `now` that must end by
// `deadline` (Clock::time_point::max() for none). On Set, `value` holds the
// time-out to give the kernel (zero meaning none), rounded up to `granularity`.
// A kernel time-out that ends the call at most `slack` after the deadline is kept.
TimeoutStep PlanTimeout(const KernelTimeout& current, Clock::time_point deadline, Clock::time_point now,
                        std::chrono::microseconds granularity, std::chrono::microseconds& value);

inline constexpr std::chrono::microseconds kTimeoutSlack{2000};

// A deadline stored for reading by another thread.
class AtomicDeadline {
public:
    void Set(Clock::time_point t) { rep_.store(t.time_since_epoch().count(), std::memory_order_relaxed); }
    Clock::time_point Get() const {
        return Clock::time_point(Clock::duration(rep_.load(std::memory_order_relaxed)));
    }

private:
    std::atomic<Clock::rep> rep_{Clock::time_point::max().time_since_epoch().count()};
};

enum class WaitEnd { Done, Cancelled, TimedOut };

// Runs `work` (a name lookup, which the system offers no way to interrupt) on
// its own thread and waits for it until `ctx` is cancelled or `deadline`
// passes. An abandoned lookup finishes in the background and its result is
// dropped there; `T` must own what it holds.
template <class T>
WaitEnd RunAbandonable(const Context& ctx, Clock::time_point deadline, std::function<T()> work,
                       std::optional<T>& out) {
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<T> result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)]() mutable {
        T value = work();
        std::lock_guard lock(shared->mu);
        shared->result.emplace(std::move(value));
        shared->cv.notify_all();
    }).detach();
    std::unique_lock lock(shared->mu);
    auto ready = [&] { return shared->result.has_value(); };
    const bool done = ctx.WaitUntil(lock, shared->cv, deadline, ready);
    if (done) {
        out.emplace(std::move(*shared->result));
        return WaitEnd::Done;
    }
    return ctx.Done() ? WaitEnd::Cancelled : WaitEnd::TimedOut;
}

// Where a gather write has got to in its parts: the platforms' write loops
// hand the unwritten pieces to the system and advance by what it took.
class GatherCursor {
public:
    // The most pieces handed to the system in one call.
    static constexpr std::size_t kMaxPieces = 16;

    explicit GatherCursor(std::span<const std::span<const std::uint8_t>> parts) : parts_(parts) { skipEmpty(); }
    bool Done() const { return part_ == parts_.size(); }
    // Calls add(data, size) for up to kMaxPieces unwritten pieces in order, each
    // cut to `maxPiece` bytes; returns how many.
    template <class Add>
    std::size_t Pieces(std::size_t maxPiece, Add&& add) const {
        std::size_t count = 0;
        std::size_t off = off_;
        for (std::size_t p = part_; p < parts_.size() && count < kMaxPieces; ++p, off = 0) {
            const std::size_t left = parts_[p].size() - off;
            if (left == 0) continue;
            add(parts_[p].data() + off, std::min(left, maxPiece));
            ++count;
            if (left > maxPiece) break;  // the rest of this part goes in a later call
        }
        return count;
    }
    // Takes `n` written bytes off the front.
    void Advance(std::size_t n) {
        while (n > 0 && part_ < parts_.size()) {
            const std::size_t k = std::min(n, parts_[part_].size() - off_);
            off_ += k;
            n -= k;
            skipEmpty();
        }
    }

private:
    void skipEmpty() {
        while (part_ < parts_.size() && off_ == parts_[part_].size()) {
            ++part_;
            off_ = 0;
        }
    }
    std::span<const std::span<const std::uint8_t>> parts_;
    std::size_t part_ = 0;
    std::size_t off_ = 0;
};

// "read tcp 127.0.0.1:5->127.0.0.1:6"
std::string OpPrefix(std::string_view op, const std::string& local, const std::string& remote);

Error TimeoutError(const std::string& prefix);
Error ClosedError(const std::string& prefix);
Error RefusedError(const std::string& prefix, std::int64_t code);
Error CancelledError(const std::string& prefix);
Error SystemError(const std::string& prefix, std::int64_t code, const std::string& text);

// ---- Addresses (net_addr.cpp) ----

// "ip:port" of an IPv4 or IPv6 address, IPv4-mapped IPv6 reduced to IPv4; "?" for others.
std::string SockaddrText(const sockaddr_storage& ss);
std::uint16_t SockaddrPort(const sockaddr_storage& ss);

// The result of one name lookup; owns the address list.
struct AddrInfoList {
    int rc = 0;
    addrinfo* head = nullptr;
    AddrInfoList() = default;
    AddrInfoList(AddrInfoList&& o) noexcept : rc(o.rc), head(std::exchange(o.head, nullptr)) {}
    AddrInfoList& operator=(AddrInfoList&&) = delete;
    ~AddrInfoList();
};

// Resolves for a dial: numeric addresses at once, names on a lookup thread
// that the dial's time-out and cancellation do not wait for.
Result<AddrInfoList> ResolveForDial(const Context& ctx, Clock::time_point deadline, const std::string& prefix,
                                    const std::string& host, const std::string& port);
Result<AddrInfoList> ResolveForListen(const std::string& prefix, const std::string& host, const std::string& port);

// Why getaddrinfo failed with `rc`, in the platform's words (each platform file).
std::string LookupFailureText(int rc);

// Tries the addresses in the order the lookup gave them until `connectOne`
// succeeds. Cancellation or a time-out ends the tries, as every further address
// would end the same way. `connectOne` gets "dial tcp <address>" to name in its
// errors. Fails with the last error, or "no address found" for an empty list.
using ConnectOneFn = std::function<Result<void>(const addrinfo& ai, const std::string& prefix)>;
Result<void> ConnectFirst(const AddrInfoList& addrs, const std::string& namePrefix, const ConnectOneFn& connectOne);

}  // namespace base::netdetail
