// The connect loop's wake-up signal: at most one token. Commands and discovery
// leave one without blocking; only the connect loop takes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/context.h"

namespace client {

class WakeSignal {
public:
    // Leaves a token; one already pending is enough.
    void Poke() {
        {
            std::lock_guard g(mu_);
            token_ = true;
        }
        cv_.notify_all();
    }
    // Takes a pending token without waiting; true when there was one.
    bool Take() {
        std::lock_guard g(mu_);
        return std::exchange(token_, false);
    }
    // Waits up to `d` for a token and takes it; false when the time passed or
    // `ctx` was cancelled first.
    bool Wait(const base::Context& ctx, std::chrono::nanoseconds d) {
        std::unique_lock lock(mu_);
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
        const bool woken = ctx.WaitUntil(lock, cv_, until, [this] { return token_; });
        if (woken) token_ = false;
        return woken;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool token_ = false;
};

}  // namespace client
