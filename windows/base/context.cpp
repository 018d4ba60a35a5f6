#include "base/context.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace base {

namespace {

// Carries a parent's cancellation into a child's stop source.
struct ForwardStop {
    std::stop_source target;
    void operator()() const noexcept { target.request_stop(); }
};

}  // namespace

struct Context::State {
    std::stop_source source;
    // Registered on the parent's token; unregisters when the child goes away,
    // so long-lived parents do not collect callbacks of finished children.
    std::optional<std::stop_callback<ForwardStop>> parentLink;
};

Context::Context(std::shared_ptr<State> s) : state_(std::move(s)) {}

Context Context::Root() { return Context(std::make_shared<State>()); }

Context Context::Child() const {
    auto child = std::make_shared<State>();
    // Runs at once when the parent is already cancelled.
    child->parentLink.emplace(state_->source.get_token(), ForwardStop{child->source});
    return Context(std::move(child));
}

void Context::Cancel() const { state_->source.request_stop(); }

bool Context::Done() const { return state_->source.stop_requested(); }

Result<void> Context::Err() const {
    if (Done()) return Fail(kCancelled);
    return {};
}

bool Context::Wait(std::chrono::nanoseconds d) const {
    std::stop_token token = state_->source.get_token();
    if (token.stop_requested()) return true;
    if (d <= std::chrono::nanoseconds::zero()) return false;
    // now() + d must not overflow the clock; a century is "forever".
    if (d >= std::chrono::hours(24 * 365 * 100)) {
        WaitDone();
        return true;
    }
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, token, d, [] { return false; });
    return token.stop_requested();
}

void Context::WaitDone() const {
    std::stop_token token = state_->source.get_token();
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, token, [] { return false; });
}

std::stop_token Context::Token() const { return state_->source.get_token(); }

Context::Registration Context::OnCancel(std::function<void()> fn) const {
    Registration r;
    r.cb_ = std::make_unique<std::stop_callback<std::function<void()>>>(state_->source.get_token(),
                                                                       std::move(fn));
    return r;
}

}  // namespace base
