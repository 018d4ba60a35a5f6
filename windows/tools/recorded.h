// What a stand-in server has seen, kept under a lock so that its tasks add to
// it while tests read it or wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tools {

template <class Record>
class Recorded {
public:
    // Changes the record under the lock and wakes every waiter.
    template <class Change>
    void Update(Change&& change) {
        std::lock_guard lock(mu_);
        change(rec_);
        cv_.notify_all();
    }

    Record Snapshot() const {
        std::lock_guard lock(mu_);
        return rec_;
    }

    // Waits until `pred` holds for the record (checked under the lock) or
    // `timeout` passes; true when it holds.
    bool WaitFor(const std::function<bool(const Record&)>& pred, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return pred(rec_); });
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    Record rec_;
};

}  // namespace tools
