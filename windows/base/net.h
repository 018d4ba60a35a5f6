// TCP and UDP sockets with deadlines, over BSD sockets or Winsock (net_posix.cpp,
// net_win.cpp). Every socket is owned by one object and closed in its destructor.
// Close() may be called from another thread to end a blocked read or accept.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace base {

using Clock = std::chrono::steady_clock;

// Splits "host:port" or "[v6]:port"; false when it is not of that form.
bool SplitHostPort(std::string_view hostport, std::string& host, std::string& port);
// Joins a host and port, bracketing hosts that contain ':'. The text form keeps
// the port as given ("0443" stays).
std::string JoinHostPort(std::string_view host, std::string_view port);
std::string JoinHostPort(std::string_view host, std::uint16_t port);

class TcpStream {
public:
    TcpStream();
    ~TcpStream();
    TcpStream(TcpStream&&) noexcept;
    TcpStream& operator=(TcpStream&&) noexcept;

    // Connects to "host:port" within `timeout`. Cancelling `ctx` aborts the dial
    // (the result is then kCancelled). A refusal carries kConnRefused; a time-out kTimeout.
    static Result<TcpStream> Dial(const Context& ctx, std::string_view hostport,
                                  std::chrono::milliseconds timeout);

    bool Valid() const;
    Result<void> SetNoDelay(bool on);
    // Each Read / Write fails with kTimeout once the deadline has passed.
    // Clock::time_point::max() (the default) means no deadline.
    void SetReadDeadline(Clock::time_point t);
    void SetWriteDeadline(Clock::time_point t);

    // Reads what is available (at least one byte). The end of the stream is kEOF.
    Result<std::size_t> Read(std::span<std::uint8_t> buf);
    // Writes every byte or fails.
    Result<void> WriteAll(std::span<const std::uint8_t> data);
    // Writes every byte of `parts` in order as one stream of bytes, handing the
    // system several pieces per call (a gather write), so that a header and a
    // body need not be copied together first. Deadline and errors as WriteAll.
    Result<void> WriteAllGather(std::span<const std::span<const std::uint8_t>> parts);
    // Shuts the socket down and closes it; safe from another thread while a Read
    // is blocked (that Read then ends with an error). Idempotent.
    void Close();

    std::string RemoteAddr() const;  // "host:port"
    std::string LocalAddr() const;

    struct Impl;

private:
    friend class TcpListener;
    std::unique_ptr<Impl> impl_;
};

class TcpListener {
public:
    TcpListener();
    ~TcpListener();
    TcpListener(TcpListener&&) noexcept;
    TcpListener& operator=(TcpListener&&) noexcept;

    // Listens on host ("127.0.0.1", "0.0.0.0", ...) and port (0 picks a free one).
    static Result<TcpListener> Listen(std::string_view host, std::uint16_t port);
    // The same with the length of the queue of connections not yet accepted
    // (tests use a tiny one to make further dials wait).
    static Result<TcpListener> Listen(std::string_view host, std::uint16_t port, int backlog);
    std::uint16_t Port() const;
    // Blocks until a connection arrives or Close() is called from another thread.
    Result<TcpStream> Accept();
    void Close();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

struct Datagram {
    std::size_t size = 0;
    std::string senderIP;  // textual IP of the sender; IPv4-mapped IPv6 is reduced to IPv4
    std::uint16_t senderPort = 0;
};

class UdpSocket {
public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(UdpSocket&&) noexcept;
    UdpSocket& operator=(UdpSocket&&) noexcept;

    // An IPv4 socket bound on all addresses at `port` (0 picks a free one).
    static Result<UdpSocket> Bind(std::uint16_t port);
    std::uint16_t Port() const;
    // Blocks for the next datagram; a larger one is cut to buf.size().
    Result<Datagram> RecvFrom(std::span<std::uint8_t> buf);
    // Sends one datagram to an IPv4 address; broadcast is allowed.
    Result<void> SendTo(std::string_view ip, std::uint16_t port, std::span<const std::uint8_t> data);
    // Ends a blocked RecvFrom from another thread. Idempotent.
    void Close();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace base
