// Hierarchical cancellation. A Context is a cheap shared handle; cancelling it
// cancels every child derived from it. Cancelling never blocks on other
// threads: callbacks run on the cancelling thread and must only do quick,
// non-blocking work (close a socket, notify a condition variable).
//
// Built on a mutex and condition variables rather than std::stop_callback: with
// the MinGW runtime, destroying a stop_callback while its callback runs on
// another thread can wait forever (a lost wake-up in the atomic wait it uses).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/error.h"

namespace base {

class Context {
public:
    class Registration;

    // A root context that is cancelled only through Cancel().
    static Context Root();
    // A child: cancelled when Cancel() is called on it or on any ancestor.
    Context Child() const;

    void Cancel() const;
    bool Done() const;
    // kCancelled once cancelled, otherwise an empty result.
    Result<void> Err() const;

    // Blocks for `d` or until cancelled; true when cancelled.
    bool Wait(std::chrono::nanoseconds d) const;
    // Blocks until cancelled.
    void WaitDone() const;

    // Waits on `cv`, with `lock` held, until `pred` holds, `deadline` passes or
    // the context is cancelled; returns pred(). Whoever makes `pred` true must
    // notify `cv` while holding the lock's mutex.
    template <class Pred>
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   std::chrono::steady_clock::time_point deadline, Pred pred) const;

    // Runs `fn` once when the context is cancelled (at once, on this thread, if
    // it already is), unless the returned registration is destroyed first.
    // Destroying the registration while `fn` runs on another thread waits for it.
    [[nodiscard]] Registration OnCancel(std::function<void()> fn) const;

    struct State;

private:
    std::shared_ptr<State> state_;
    explicit Context(std::shared_ptr<State> s);
};

class Context::Registration {
public:
    Registration() = default;
    Registration(Registration&& o) noexcept;
    Registration& operator=(Registration&& o) noexcept;
    ~Registration();

private:
    friend class Context;
    void reset();
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
};

template <class Pred>
bool Context::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        std::chrono::steady_clock::time_point deadline, Pred pred) const {
    if (pred()) return true;
    std::mutex* m = lock.mutex();
    // Registered without the lock: a context already cancelled runs the
    // callback at once, and the callback takes the mutex.
    lock.unlock();
    Registration wake = OnCancel([m, &cv] {
        std::lock_guard g(*m);
        cv.notify_all();
    });
    lock.lock();
    while (!pred() && !Done()) {
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            cv.wait(lock);
        } else if (cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            break;
        }
    }
    const bool ok = pred();
    // A callback running right now needs the mutex to finish.
    lock.unlock();
    wake = Registration();
    lock.lock();
    return ok;
}

}  // namespace base
