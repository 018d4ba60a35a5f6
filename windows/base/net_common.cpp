/*
 * Parses and builds "host:port" text, with IPv6 hosts in brackets, and holds what the platform
 * socket files share. PlanTimeout decides whether a kernel per-call time-out must change to match
 * a deadline. The error builders make messages that start with an operation prefix such as "read
 * tcp a->b" and carry a kind and, where given, the system's code.
 */
#include "base/net_internal.h"

namespace base {

bool SplitHostPort(std::string_view hostport, std::string& host, std::string& port) {
    // The last colon splits host from port, so "[::1]:80" splits after the bracket. Text with no
    // colon at all fails.
    const std::size_t colon = hostport.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view h;
    if (!hostport.empty() && hostport.front() == '[') {
        const std::size_t close = hostport.find(']');
        // "[v6]:port": the bracket must close right before the last colon.
        if (close == std::string_view::npos || close + 1 != colon) return false;
        h = hostport.substr(1, close - 1);
        // A bracket inside the brackets, as in "[[x]]:1", fails.
        if (h.find_first_of("[]") != std::string_view::npos) return false;
    } else {
        h = hostport.substr(0, colon);
        // An unbracketed host that holds a colon is ambiguous, so "fe80::1:24860" fails rather
        // than guessing where the port starts.
        if (h.find_first_of(":[]") != std::string_view::npos) return false;
    }
    const std::string_view p = hostport.substr(colon + 1);
    if (p.find_first_of("[]") != std::string_view::npos) return false;
    // host and port are written only on success. An empty host (":80") or an empty port ("host:")
    // is accepted.
    host.assign(h);
    port.assign(p);
    return true;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
    std::string out;
    // A colon marks an IPv6 literal, which is bracketed so that SplitHostPort can undo it: ("::1",
    // 5) gives "[::1]:5".
    if (host.find(':') != std::string_view::npos) {
        out = "[";
        out.append(host);
        out += "]";
    } else {
        out.assign(host);
    }
    out += ':';
    out.append(port);
    return out;
}

std::string JoinHostPort(std::string_view host, std::uint16_t port) {
    return JoinHostPort(host, std::string_view(std::to_string(port)));
}

namespace netdetail {

TimeoutStep PlanTimeout(const KernelTimeout& current, Clock::time_point deadline, Clock::time_point now,
                        std::chrono::microseconds granularity, std::chrono::microseconds& value) {
    using std::chrono::microseconds;
    // Zero tells the kernel there is no time-out; it is set only if a time-out is in place now.
    if (deadline == Clock::time_point::max()) {
        if (current.infinite) return TimeoutStep::Keep;
        value = microseconds::zero();
        return TimeoutStep::Set;
    }
    if (deadline <= now) return TimeoutStep::Expired;
    // Rounded up twice, first to whole microseconds and then to a multiple of granularity. With
    // 1000 µs, 4 s + 1 µs gives 4001 ms, so the kernel never ends the call before the deadline.
    auto remaining = std::chrono::ceil<microseconds>(deadline - now);
    remaining = ((remaining + granularity - microseconds(1)) / granularity) * granularity;
    // The current time-out is kept while it ends no earlier than the deadline and at most
    // kTimeoutSlack (2 ms) after it. A current 4 s is kept against a remaining 4 s and reset
    // against 3 s.
    if (!current.infinite && current.value >= remaining && current.value - remaining <= kTimeoutSlack) {
        return TimeoutStep::Keep;
    }
    value = remaining;
    return TimeoutStep::Set;
}

std::string OpPrefix(std::string_view op, const std::string& local, const std::string& remote) {
    std::string out(op);
    out += " tcp ";
    out += local;
    if (!remote.empty()) out += "->" + remote;
    return out;
}

Error TimeoutError(const std::string& prefix) { return Error(kTimeout, prefix + ": i/o timeout"); }

Error ClosedError(const std::string& prefix) {
    return Error(kClosed, prefix + ": use of closed network connection");
}

Error RefusedError(const std::string& prefix, std::int64_t code) {
    return Error(kConnRefused, prefix + ": connection refused", code);
}

Error CancelledError(const std::string& prefix) {
    return Error(kCancelled, prefix + ": operation was canceled");
}

Error SystemError(const std::string& prefix, std::int64_t code, const std::string& text) {
    return Error(kSystem, prefix + ": " + text, code);
}

}  // namespace netdetail
}  // namespace base
