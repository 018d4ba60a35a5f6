// Errors as values. An Error is a chain: each link has a message and may carry
// a kind (a fixed ErrorKind compared by address), a numeric code and a detail
// text. Wrapping keeps the cause reachable, so callers test for a kind anywhere
// in the chain instead of comparing messages.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// A fixed error value. Define each one once as an inline constant and compare
// by identity: `err.Is(kTimeout)`.
struct ErrorKind {
    std::string_view message;
};

class Error {
public:
    // A plain error with a message and no kind.
    explicit Error(std::string message);
    // The fixed error value itself: its message is the kind's message.
    Error(const ErrorKind& kind);  // NOLINT(google-explicit-constructor): errors convert like values
    // An error of a kind with its own message, code and detail (for example an
    // unknown type code, or a reject reason).
    Error(const ErrorKind& kind, std::string message, std::int64_t code = 0, std::string detail = {});

    // "%w: %v" and friends: a new link with `message` in front of `cause`.
    // The new link has no kind of its own unless one is given.
    static Error Wrap(Error cause, std::string message);
    static Error Wrap(const ErrorKind& kind, Error cause, std::string message);

    const std::string& Message() const;
    // The kind of this link, or nullptr.
    const ErrorKind* Kind() const;
    std::int64_t Code() const;
    const std::string& Detail() const;
    // The wrapped error, or nullptr at the end of the chain.
    const Error* Cause() const;

    // True when this link or any link it wraps has the kind.
    bool Is(const ErrorKind& kind) const;
    // The first link in the chain with the kind, or nullptr.
    const Error* Find(const ErrorKind& kind) const;

private:
    struct Link;
    std::shared_ptr<const Link> link_;
    explicit Error(std::shared_ptr<const Link> link);
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that yields Result<T>.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Kinds that the platform layer reports and every layer may test for.
inline constexpr ErrorKind kTimeout{"i/o timeout"};                  // a deadline or dial time-out passed
inline constexpr ErrorKind kConnRefused{"connection refused"};       // ECONNREFUSED / WSAECONNREFUSED (10061)
inline constexpr ErrorKind kEOF{"EOF"};                              // the stream ended cleanly
inline constexpr ErrorKind kUnexpectedEOF{"unexpected EOF"};         // the stream ended inside a record
inline constexpr ErrorKind kClosed{"use of closed network connection"};
inline constexpr ErrorKind kCancelled{"context canceled"};
inline constexpr ErrorKind kSystem{"system error"};                  // any other OS error; Code() holds errno or the Win32/WSA code

}  // namespace base
