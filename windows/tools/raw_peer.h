// A stand-in Mac server for fault injection: it answers the handshake itself
// and then hands the connection to a test's fault (an "act") that may write
// any bytes, stall, or close with data unread. Between faults it is a quiet,
// healthy server: Welcome for every Hello, Pong for every Ping. It serves one
// connection at a time and keeps only counters, so it can take thousands of
// connections without growing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"
#include "protocol/conn.h"
#include "protocol/protocol.h"
#include "tools/recorded.h"

namespace tools {

struct RawPeerOptions {
    std::string host = "127.0.0.1";
    std::string pairKey = "kunci-uji";  // sent in every Welcome
    std::uint8_t returnEdge = 1;
    float speed = 1.0f;
};

struct RawPeerRecord {
    int accepted = 0;
    int welcomed = 0;
    int closed = 0;           // connections that ended, whoever ended them
    int withKey = 0;          // Hellos that carried a pair key
    int acts = 0;             // faults run to their end
};

// One connection as a fault sees it, after Welcome.
class RawWire {
public:
    RawWire(base::TcpStream& s, const base::Context& stop) : s_(s), stop_(stop) {}
    base::Result<void> Send(const protocol::Message& m);
    base::Result<void> SendRaw(std::span<const std::uint8_t> bytes);
    // Waits `d` without reading, so what the client sends stays unread; true
    // when the peer is stopping.
    bool Pause(std::chrono::milliseconds d) const { return stop_.Wait(d); }
    // Reads and discards until the client closes the connection or `bound`
    // passes; true when the client closed it.
    bool WaitClosed(std::chrono::milliseconds bound);
    // Closes the connection (with unread data the client sees a reset).
    void Close() { s_.Close(); }

private:
    base::TcpStream& s_;
    const base::Context& stop_;
};

class RawPeer {
public:
    using Act = std::function<void(RawWire&)>;

    static base::Result<std::unique_ptr<RawPeer>> Start(RawPeerOptions opt);
    ~RawPeer();  // Stop()
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Closes the listener and the connection and joins the task. Idempotent.
    void Stop();
    std::string Addr() const;

    // The fault for the next connection only, run right after its Welcome.
    // When it returns with the connection open, the peer serves it normally.
    void SetAct(Act act);
    // Sends to the connection being served; fails when there is none.
    base::Result<void> Send(const protocol::Message& m);
    // Closes the connection being served (the client sees the stream end).
    void CloseConn();

    RawPeerRecord Snapshot() const { return rec_.Snapshot(); }
    bool WaitFor(const std::function<bool(const RawPeerRecord&)>& pred, std::chrono::milliseconds timeout) const {
        return rec_.WaitFor(pred, timeout);
    }

private:
    explicit RawPeer(RawPeerOptions opt) : opt_(std::move(opt)) {}
    void acceptLoop();
    void serve(base::TcpStream& s);

    const RawPeerOptions opt_;
    base::TcpListener listener_;
    std::string addr_;
    base::Context stop_ = base::Context::Root();

    std::mutex mu_;  // guards act_, current_ and the writes to *current_
    Act act_;
    base::TcpStream* current_ = nullptr;

    Recorded<RawPeerRecord> rec_;
    std::jthread task_;  // last: it ends before the members it uses
};

}  // namespace tools
