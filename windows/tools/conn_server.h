// The connection side both stand-in servers share: a listener, one task per
// accepted connection, the current connection (the one the peer sends to) and
// a Stop that closes every connection and joins every task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/net.h"
#include "protocol/protocol.h"

namespace protocol {
class Conn;
}

namespace tools {

inline constexpr base::ErrorKind kNoConn{"tidak ada koneksi"};

struct ConnServerOptions {
    std::string host;
    std::uint16_t port = 0;  // 0 picks a free one
    std::chrono::milliseconds writeTimeout{4000};
    bool currentOnAccept = false;  // true: a connection is current from its accept on
};

class ConnServer {
public:
    using Serve = std::function<void(const std::shared_ptr<protocol::Conn>&)>;

    ConnServer() = default;
    ~ConnServer();  // Stop()
    ConnServer(const ConnServer&) = delete;
    ConnServer& operator=(const ConnServer&) = delete;

    // Listens and accepts on a task of its own. Each connection runs `serve` on
    // its own task and is dropped when `serve` returns.
    base::Result<void> Start(ConnServerOptions opt, Serve serve);
    // Closes the listener and every connection, then joins every task. Idempotent.
    void Stop();
    std::uint16_t Port() const;

    // Runs `task` on a task that Stop joins; false (nothing runs) once stopped.
    bool Spawn(std::function<void()> task);
    // Waits `d` or until Stop; true when stopped.
    bool WaitStopped(std::chrono::milliseconds d) const;

    void SetCurrent(const std::shared_ptr<protocol::Conn>& c);
    // The current connection; fails with kNoConn when there is none.
    base::Result<std::shared_ptr<protocol::Conn>> Current() const;
    bool Connected() const;
    base::Result<void> Send(const protocol::Message& m);
    // Closes the current connection (the client sees the stream end).
    void CloseConn();
    // Closes `c` and forgets it; it is no longer current.
    void Drop(const std::shared_ptr<protocol::Conn>& c);

private:
    void acceptLoop();

    // Set before the accept task starts, read-only after.
    ConnServerOptions opt_;
    Serve serve_;
    base::TcpListener listener_;
    std::uint16_t port_ = 0;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;  // wakes WaitStopped
    bool stopped_ = false;
    std::shared_ptr<protocol::Conn> current_;
    std::vector<std::shared_ptr<protocol::Conn>> conns_;
    std::vector<std::jthread> tasks_;  // connection and spawned tasks
    std::jthread acceptTask_;
};

}  // namespace tools
