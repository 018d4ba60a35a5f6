// The stand-in Mac server: the control side of a Quorvane server, enough to try
// the client without a Mac and to drive it from tests. It listens for control
// connections, pairs by PIN, issues and checks pair keys, answers Ping with Pong,
// sends beacons, sends scripted or arbitrary messages and records everything it
// receives. Knobs let tests make it misbehave (stay silent, reject, ping before
// Welcome, close the connection).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/net.h"
#include "protocol/protocol.h"
#include "tools/conn_server.h"
#include "tools/recorded.h"

namespace tools {

struct PeerOptions {
    std::string host = "127.0.0.1";  // listen address; "0.0.0.0" for the network
    std::uint16_t port = 0;          // control port; 0 picks a free one
    std::string name = "Mac Uji";    // announced in beacons
    std::string pin;                 // empty: a random 6-digit PIN
    std::uint8_t returnEdge = 1;     // sent in Welcome
    float speed = 1.0f;              // sent in Welcome
    // Beacons: sent every `beaconEvery` to beaconIP:beaconPort when beaconIP is set.
    std::string beaconIP;
    std::uint16_t beaconPort = 24861;
    std::chrono::milliseconds beaconEvery{1000};
    // The port the beacons announce; 0 means the control port.
    std::uint16_t beaconAnnouncePort = 0;
    base::Logf logf;                 // empty: no log
};

// Everything the peer has seen, for tests. Read it through Snapshot() or WaitFor().
struct PeerRecord {
    int accepted = 0;                            // control connections accepted
    int closed = 0;                              // control connections that ended
    std::vector<protocol::Hello> hellos;         // every Hello, in order
    int welcomed = 0;                            // Welcome sent
    std::vector<std::string> rejects;            // reasons of every Reject sent
    std::vector<protocol::Message> received;     // every message after the Hello, in order
    std::vector<std::string> issuedKeys;         // pair keys issued by PIN pairing

    // Counts of received messages of one kind: rec.Count<protocol::Ping>().
    template <class M>
    int Count() const {
        int n = 0;
        for (const auto& m : received) n += std::holds_alternative<M>(m) ? 1 : 0;
        return n;
    }
    // The received messages of one kind, in order.
    template <class M>
    std::vector<M> All() const {
        std::vector<M> out;
        for (const auto& m : received)
            if (const M* p = std::get_if<M>(&m)) out.push_back(*p);
        return out;
    }
};

// One step of a script: a message to send, or a pause.
struct ScriptStep {
    std::optional<protocol::Message> msg;
    std::chrono::milliseconds pause{0};
};

// Parses a script, one step per line ('#' starts a comment):
//   enter POS | leave POS | release | move DX DY | button N down|up | wheel DX DY
//   key USAGE down|up [repeat] | config EDGE SPEED | clipboard TEXT | ping SEQ
//   sleep MS
// Numbers are decimal or 0x hexadecimal. The error names the line.
base::Result<std::vector<ScriptStep>> ParseScript(std::string_view text);

class Peer {
public:
    // Listens and starts accepting (and sending beacons when asked).
    static base::Result<std::unique_ptr<Peer>> Start(PeerOptions opt);
    ~Peer();  // Stop()
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Closes the listener and every connection and joins every task. Idempotent.
    void Stop();

    std::uint16_t Port() const;
    std::string Addr() const;  // "host:port" of the control listener
    std::string PIN() const;

    // ---- keys ----
    // Makes the peer know `key` without pairing; an empty deviceId accepts it
    // from any device.
    void PreloadKey(std::string key, std::string deviceId = {});
    // Forgets every key: the next Hello with a key gets Reject "pairing".
    void ForgetKeys();
    // True when `key` was issued to or preloaded for `deviceId`. Safe from any
    // thread; the image link uses it to check FAuth.
    bool KnowsKey(std::string_view deviceId, std::string_view key) const;
    std::function<bool(std::string_view deviceId, std::string_view key)> KeyCheck() const;

    // ---- behaviour knobs (take effect at the next message) ----
    void SetSilent(bool on);                  // read everything, answer nothing
    // The current connection reads everything and answers nothing from now on,
    // as one that died while the client slept; later connections are answered.
    void SilenceCurrent();
    void SetRejectReason(std::string reason); // non-empty: reject every Hello with it
    void SetPingBeforeWelcome(bool on);       // send Ping{Seq 7} before each Welcome
    void SetAnswerPings(bool on);             // default on
    void SetWelcome(std::uint8_t returnEdge, float speed);
    // Messages sent right after each Welcome (pauses honoured, on the connection's task).
    void SetScriptAfterWelcome(std::vector<ScriptStep> steps);

    // ---- the current connection (the most recently accepted one) ----
    bool Connected() const;
    // Sends to the current connection; fails when there is none.
    base::Result<void> Send(const protocol::Message& m);
    // Sends all `ms` in one write: the client finds them buffered together.
    base::Result<void> SendBurst(std::span<const protocol::Message> ms);
    base::Result<void> RunScript(const std::vector<ScriptStep>& steps);
    // Closes the current connection (the client sees the stream end).
    void CloseConn();

    // ---- records ----
    PeerRecord Snapshot() const;
    // Waits until `pred` holds for the record (checked under the record's lock) or
    // `timeout` passes; true when it holds.
    bool WaitFor(const std::function<bool(const PeerRecord&)>& pred, std::chrono::milliseconds timeout) const;

private:
    explicit Peer(PeerOptions opt);
    void serve(const std::shared_ptr<protocol::Conn>& c);
    void beaconLoop();
    void handshake(const std::shared_ptr<protocol::Conn>& c, const protocol::Hello& h);
    void logf(std::string_view msg) const;

    PeerOptions opt_;
    std::string pin_;

    mutable std::mutex mu_;  // guards the keys, the knobs and opt_'s Welcome fields
    // deviceId ("" for any device) -> keys
    std::multimap<std::string, std::string, std::less<>> keys_;
    bool silent_ = false;
    bool answerPings_ = true;
    bool pingBeforeWelcome_ = false;
    std::string rejectReason_;
    std::vector<ScriptStep> afterWelcome_;
    std::set<const protocol::Conn*> silenced_;  // connections that answer nothing

    Recorded<PeerRecord> rec_;
    ConnServer server_;  // last, so its tasks end before the members they use
};

}  // namespace tools
