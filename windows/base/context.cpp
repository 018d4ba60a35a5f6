#include "base/context.h"

#include <list>
#include <thread>
#include <utility>

namespace base {

struct Context::State {
    struct Callback {
        std::uint64_t id;
        std::function<void()> fn;
    };

    std::mutex mu;
    std::condition_variable cancelledCv;  // Wait / WaitDone sleepers
    std::condition_variable callbackDone;  // registrations waiting for a running callback
    bool cancelled = false;
    std::list<Callback> callbacks;
    std::uint64_t nextId = 1;
    std::uint64_t runningId = 0;  // the callback being run outside the lock
    std::thread::id runningOn;
    // A child's link to its parent, dropped with the child.
    Registration parentLink;

    void cancel() {
        std::unique_lock lock(mu);
        if (cancelled) return;
        cancelled = true;
        cancelledCv.notify_all();
        while (!callbacks.empty()) {
            Callback cb = std::move(callbacks.front());
            callbacks.pop_front();
            runningId = cb.id;
            runningOn = std::this_thread::get_id();
            lock.unlock();
            cb.fn();
            lock.lock();
            runningId = 0;
            callbackDone.notify_all();
        }
    }
};

Context::Context(std::shared_ptr<State> s) : state_(std::move(s)) {}

Context Context::Root() { return Context(std::make_shared<State>()); }

Context Context::Child() const {
    auto child = std::make_shared<State>();
    // The parent's callback holds the child weakly: a finished child is freed,
    // and its registration leaves the parent's list with it.
    std::weak_ptr<State> weak = child;
    child->parentLink = OnCancel([weak] {
        if (auto c = weak.lock()) c->cancel();
    });
    return Context(std::move(child));
}

void Context::Cancel() const { state_->cancel(); }

bool Context::Done() const {
    std::lock_guard lock(state_->mu);
    return state_->cancelled;
}

Result<void> Context::Err() const {
    if (Done()) return Fail(kCancelled);
    return {};
}

bool Context::Wait(std::chrono::nanoseconds d) const {
    std::unique_lock lock(state_->mu);
    if (state_->cancelled) return true;
    if (d <= std::chrono::nanoseconds::zero()) return false;
    // now() + d must not overflow the clock; a century is "forever".
    if (d >= std::chrono::hours(24 * 365 * 100)) {
        state_->cancelledCv.wait(lock, [&] { return state_->cancelled; });
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + d;
    state_->cancelledCv.wait_until(lock, deadline, [&] { return state_->cancelled; });
    return state_->cancelled;
}

void Context::WaitDone() const {
    std::unique_lock lock(state_->mu);
    state_->cancelledCv.wait(lock, [&] { return state_->cancelled; });
}

Context::Registration Context::OnCancel(std::function<void()> fn) const {
    std::unique_lock lock(state_->mu);
    if (state_->cancelled) {
        lock.unlock();
        fn();
        return Registration();
    }
    Registration r;
    r.state_ = state_;
    r.id_ = state_->nextId++;
    state_->callbacks.push_back({r.id_, std::move(fn)});
    return r;
}

Context::Registration::Registration(Registration&& o) noexcept
    : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
    if (this != &o) {
        reset();
        state_ = std::move(o.state_);
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

Context::Registration::~Registration() { reset(); }

void Context::Registration::reset() {
    if (!state_) return;
    {
        std::unique_lock lock(state_->mu);
        bool removed = false;
        for (auto it = state_->callbacks.begin(); it != state_->callbacks.end(); ++it) {
            if (it->id == id_) {
                state_->callbacks.erase(it);
                removed = true;
                break;
            }
        }
        // Running on another thread: wait so the callback never outlives what
        // it refers to. On the same thread (a callback dropping its own
        // registration) waiting would never end.
        if (!removed && state_->runningId == id_ && state_->runningOn != std::this_thread::get_id()) {
            state_->callbackDone.wait(lock, [&] { return state_->runningId != id_; });
        }
    }
    state_.reset();
    id_ = 0;
}

}  // namespace base
