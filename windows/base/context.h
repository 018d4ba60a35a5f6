// Hierarchical cancellation. A Context is a cheap shared handle; cancelling it
// cancels every child derived from it. Cancelling never blocks: callbacks run
// on the cancelling thread and must only do quick, non-blocking work (close a
// socket, notify a condition variable).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "base/error.h"

namespace base {

class Context {
public:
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

    // For condition_variable_any::wait(lock, token, pred) and std::stop_callback.
    std::stop_token Token() const;

    // Runs `fn` once when the context is cancelled (at once if it already is),
    // until the returned registration is destroyed.
    class Registration;
    [[nodiscard]] Registration OnCancel(std::function<void()> fn) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    explicit Context(std::shared_ptr<State> s);
};

class Context::Registration {
public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept = default;

private:
    friend class Context;
    std::unique_ptr<std::stop_callback<std::function<void()>>> cb_;
};

}  // namespace base
