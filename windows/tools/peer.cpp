/*
 * Parses test scripts and runs the control-link side of a peer: ParseScript turns text lines into
 * messages and pauses, and Peer listens, checks each Hello by pair key or PIN, answers Welcome or
 * Reject, answers Pings and records what it receives. Connections become current on accept and
 * again on Welcome through ConnServer. The Set methods change fields read under mu_ at each Hello
 * or message, so a change applies to the next one. An optional beacon task, started through Spawn
 * so Stop joins it, announces the listening port by UDP until stop.
 */
#include "tools/peer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "base/format.h"
#include "base/random.h"
#include "base/text.h"
#include "protocol/conn.h"
#include "protocol/format.h"

namespace tools {
namespace {

std::string RandomHex(std::size_t bytes) {
    std::array<std::uint8_t, 32> b{};
    // At most 32 random bytes, so at most 64 hex digits; RandomHex(16) gives 32.
    bytes = std::min(bytes, b.size());
    if (!base::RandomBytes(std::span(b.data(), bytes))) {
        // Only a stand-in; a weaker source still yields distinct keys.
        for (std::size_t i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(std::rand());
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

std::string RandomPIN() {
    std::uint32_t v = 0;
    if (auto r = base::RandomU32()) v = *r;
    else v = static_cast<std::uint32_t>(std::rand());
    // Keeps six decimal digits with leading zeros: 42 becomes 000042.
    std::string digits = std::to_string(v % 1000000);
    return std::string(6 - digits.size(), '0') + digits;
}

// Decimal or 0x hexadecimal, within [lo, hi].
bool ParseNum(std::string_view s, long long lo, long long hi, long long& out) {
    std::string t(s);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 lets strtoll take decimal, 0x hex and also a leading-0 octal, so 010 parses as 8.
    long long v = std::strtoll(t.c_str(), &end, 0);
    // Rejects overflow, trailing text such as 12x, and values outside [lo, hi].
    if (errno != 0 || end != t.c_str() + t.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // Splits on any run of whitespace; leading or trailing space yields no empty field.
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        std::size_t j = i;
        while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// "\n", "\t" and "\\" in a scripted clipboard text.
std::string Unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            // A backslash before any other character yields that character, and a backslash at the
            // very end is kept as is.
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

base::Result<ScriptStep> ParseLine(std::string_view line) {
    auto f = Fields(line);
    // f is never empty here, since ParseScript passes only lines with non-space text.
    std::string cmd(f[0]);
    for (char& c : cmd) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto bad = [&] { return base::Fail(base::Error(base::Format("perintah %q tidak dipahami", line))); };
    // args(n) holds when exactly n fields follow the command.
    auto args = [&](std::size_t n) { return f.size() == n + 1; };
    // Accepts down, turun or 1 for pressed and up, naik or 0 for released.
    auto downUp = [](std::string_view s, bool& down) {
        if (s == "down" || s == "turun" || s == "1") down = true;
        else if (s == "up" || s == "naik" || s == "0") down = false;
        else return false;
        return true;
    };
    ScriptStep step;
    long long a = 0, b = 0;
    if (cmd == "enter" && args(1) && ParseNum(f[1], 0, 65535, a)) {
        step.msg = protocol::Enter{static_cast<std::uint16_t>(a)};
    } else if (cmd == "leave" && args(1) && ParseNum(f[1], 0, 65535, a)) {
        step.msg = protocol::Leave{static_cast<std::uint16_t>(a)};
    } else if (cmd == "release" && args(0)) {
        step.msg = protocol::Release{};
    } else if ((cmd == "move" || cmd == "wheel") && args(2) && ParseNum(f[1], -32768, 32767, a) &&
               ParseNum(f[2], -32768, 32767, b)) {
        if (cmd == "move") step.msg = protocol::Move{static_cast<std::int16_t>(a), static_cast<std::int16_t>(b)};
        else step.msg = protocol::Wheel{static_cast<std::int16_t>(a), static_cast<std::int16_t>(b)};
    } else if (cmd == "button" && args(2) && ParseNum(f[1], 0, 255, a)) {
        bool down = false;
        if (!downUp(f[2], down)) return bad();
        protocol::Button m;
        m.Button = static_cast<std::uint8_t>(a);
        m.Down = down;
        step.msg = m;
    } else if (cmd == "key" && (args(2) || args(3)) && ParseNum(f[1], 0, 65535, a)) {
        bool down = false;
        if (!downUp(f[2], down)) return bad();
        // An optional fourth field must be the word repeat, which sets Flags to 1.
        if (f.size() == 4 && f[3] != "repeat") return bad();
        protocol::Key m;
        m.Usage = static_cast<std::uint16_t>(a);
        m.Down = down;
        m.Flags = f.size() == 4 ? 1 : 0;
        step.msg = m;
    } else if (cmd == "config" && args(2) && ParseNum(f[1], 0, 255, a)) {
        std::string sp(f[2]);
        char* end = nullptr;
        float speed = std::strtof(sp.c_str(), &end);
        // The whole speed field must parse as a float; strtof also takes forms such as 1e2.
        if (end != sp.c_str() + sp.size()) return bad();
        protocol::ConfigMsg m;
        m.ReturnEdge = static_cast<std::uint8_t>(a);
        m.Speed = speed;
        step.msg = m;
    } else if (cmd == "clipboard") {
        // Everything after the command word is the text, inner spaces included; only the one
        // separating space or tab is removed, so two spaces leave one leading space in the text.
        std::string_view rest = line.substr(line.find(f[0]) + f[0].size());
        if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
        protocol::ClipboardMsg m;
        m.Text = Unescape(rest);
        step.msg = m;
    } else if (cmd == "ping" && args(1) && ParseNum(f[1], 0, 0xFFFFFFFFLL, a)) {
        step.msg = protocol::Ping{static_cast<std::uint32_t>(a)};
    } else if (cmd == "sleep" && args(1) && ParseNum(f[1], 0, 3600 * 1000, a)) {
        step.pause = std::chrono::milliseconds(a);
    } else {
        return bad();
    }
    return step;
}

}  // namespace

base::Result<std::vector<ScriptStep>> ParseScript(std::string_view text) {
    std::vector<ScriptStep> steps;
    int lineNo = 0;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The last line needs no newline: with npos, substr takes the rest.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++lineNo;
        // A line whose first non-space character is # is a comment; a # later in a line is kept,
        // as in clipboard text.
        if (auto hash = line.find('#'); hash != std::string_view::npos && base::TrimSpace(line.substr(0, hash)).empty())
            line = {};
        // Drops the carriage return of a CRLF line end.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (base::TrimSpace(line).empty()) continue;
        auto step = ParseLine(base::TrimSpace(line));
        // The error is wrapped with a prefix giving the 1-based line number.
        if (!step) return base::Fail(base::Error::Wrap(step.error(), base::Format("baris %d: %v", lineNo, step.error())));
        steps.push_back(std::move(*step));
    }
    return steps;
}

Peer::Peer(PeerOptions opt) : opt_(std::move(opt)) {}

base::Result<std::unique_ptr<Peer>> Peer::Start(PeerOptions opt) {
    std::unique_ptr<Peer> p(new Peer(std::move(opt)));
    // An empty pin option draws a random six-digit PIN.
    p->pin_ = p->opt_.pin.empty() ? RandomPIN() : p->opt_.pin;
    auto serve = [raw = p.get()](const std::shared_ptr<protocol::Conn>& c) { raw->serve(c); };
    // currentOnAccept makes a connection current before any Hello, so Send reaches a client that
    // has not been welcomed.
    ConnServerOptions server{.host = p->opt_.host, .port = p->opt_.port, .writeTimeout = std::chrono::seconds(4),
                             .currentOnAccept = true};
    if (auto r = p->server_.Start(std::move(server), serve); !r) return base::Fail(r.error());
    // Runs on a Spawn task so Stop joins it; beaconLoop returns once WaitStopped sees the stop.
    if (!p->opt_.beaconIP.empty()) p->server_.Spawn([raw = p.get()] { raw->beaconLoop(); });
    return p;
}

Peer::~Peer() { Stop(); }

void Peer::Stop() { server_.Stop(); }

std::uint16_t Peer::Port() const { return server_.Port(); }
std::string Peer::Addr() const {
    return base::JoinHostPort(opt_.host == "0.0.0.0" ? "127.0.0.1" : opt_.host, server_.Port());
}
std::string Peer::PIN() const { return pin_; }

void Peer::PreloadKey(std::string key, std::string deviceId) {
    std::lock_guard lock(mu_);
    // Keys stored under an empty device id match any device in KnowsKey.
    keys_.emplace(std::move(deviceId), std::move(key));
}

void Peer::ForgetKeys() {
    std::lock_guard lock(mu_);
    keys_.clear();
}

bool Peer::KnowsKey(std::string_view deviceId, std::string_view key) const {
    if (key.empty()) return false;
    std::lock_guard lock(mu_);
    // Looks under the device's own id, then under the empty id; when deviceId is already empty the
    // second pass is skipped. Example: key K stored under an empty id matches device D.
    for (std::string_view dev : {deviceId, std::string_view()}) {
        auto [a, b] = keys_.equal_range(dev);
        for (auto it = a; it != b; ++it)
            if (it->second == key) return true;
        if (deviceId.empty()) break;
    }
    return false;
}

std::function<bool(std::string_view, std::string_view)> Peer::KeyCheck() const {
    // The returned function holds this, so it must not outlive the Peer.
    return [this](std::string_view deviceId, std::string_view key) { return KnowsKey(deviceId, key); };
}

void Peer::SetSilent(bool on) {
    std::lock_guard lock(mu_);
    silent_ = on;
}
void Peer::SilenceCurrent() {
    auto c = server_.Current();
    if (!c) return;
    std::lock_guard lock(mu_);
    // Keyed by raw pointer; serve erases the entry when that connection ends.
    silenced_.insert(c->get());
}
void Peer::SetRejectReason(std::string reason) {
    std::lock_guard lock(mu_);
    rejectReason_ = std::move(reason);
}
void Peer::SetPingBeforeWelcome(bool on) {
    std::lock_guard lock(mu_);
    pingBeforeWelcome_ = on;
}
void Peer::SetAnswerPings(bool on) {
    std::lock_guard lock(mu_);
    answerPings_ = on;
}
void Peer::SetWelcome(std::uint8_t returnEdge, float speed) {
    std::lock_guard lock(mu_);
    opt_.returnEdge = returnEdge;
    opt_.speed = speed;
}
void Peer::SetScriptAfterWelcome(std::vector<ScriptStep> steps) {
    std::lock_guard lock(mu_);
    afterWelcome_ = std::move(steps);
}

bool Peer::Connected() const { return server_.Connected(); }

base::Result<void> Peer::Send(const protocol::Message& m) { return server_.Send(m); }

base::Result<void> Peer::SendBurst(std::span<const protocol::Message> ms) {
    auto c = server_.Current();
    if (!c) return base::Fail(c.error());
    return (*c)->SendAll(ms);
}

base::Result<void> Peer::RunScript(const std::vector<ScriptStep>& steps) {
    for (const auto& s : steps) {
        // A pause cut short by Stop aborts the script with kNoConn.
        if (s.pause.count() > 0 && server_.WaitStopped(s.pause)) return base::Fail(kNoConn);
        if (s.msg) {
            // Each send goes to whichever connection is current at that moment, and the first
            // failure ends the script.
            if (auto r = Send(*s.msg); !r) return r;
        }
    }
    return {};
}

void Peer::CloseConn() { server_.CloseConn(); }

PeerRecord Peer::Snapshot() const { return rec_.Snapshot(); }

bool Peer::WaitFor(const std::function<bool(const PeerRecord&)>& pred, std::chrono::milliseconds timeout) const {
    return rec_.WaitFor(pred, timeout);
}

void Peer::logf(std::string_view msg) const {
    if (opt_.logf) opt_.logf("%s", msg);
}

void Peer::serve(const std::shared_ptr<protocol::Conn>& c) {
    rec_.Update([](PeerRecord& r) { ++r.accepted; });
    logf(base::Format("koneksi dari %s", c->RemoteAddr()));
    for (;;) {
        auto m = c->Recv();
        if (!m) {
            if (m.error().Is(protocol::ErrUnknownType)) {
                logf(base::Format("pesan tak dikenal dilewati: %v", m.error()));
                continue;
            }
            logf(base::Format("koneksi %s berakhir: %v", c->RemoteAddr(), m.error()));
            break;
        }
        if (const auto* h = std::get_if<protocol::Hello>(&*m)) {
            rec_.Update([&](PeerRecord& r) { r.hellos.push_back(*h); });
            logf(base::Format("diterima: %s", protocol::Describe(*m)));
            // A Hello may come again on the same connection; each one runs the handshake anew.
            handshake(c, *h);
            continue;
        }
        bool answer = false;
        {
            // Decided before the message shows in the record, so a knob set after
            // seeing it applies to the next one.
            std::lock_guard lock(mu_);
            // A Ping gets a Pong only when the peer is not silent, pings are answered and this
            // connection was not silenced.
            answer = !silent_ && answerPings_ && !silenced_.contains(c.get());
        }
        rec_.Update([&](PeerRecord& r) { r.received.push_back(*m); });
        if (const auto* p = std::get_if<protocol::Ping>(&*m)) {
            if (answer) (void)c->Send(protocol::Pong{p->Seq});
        } else {
            logf(base::Format("diterima: %s", protocol::Describe(*m)));
        }
    }
    server_.Drop(c);
    {
        std::lock_guard lock(mu_);
        // Erased so that a later connection reusing the same address is not taken as silenced.
        silenced_.erase(c.get());
    }
    rec_.Update([](PeerRecord& r) { ++r.closed; });
}

void Peer::handshake(const std::shared_ptr<protocol::Conn>& c, const protocol::Hello& h) {
    std::string reason;
    std::string key;
    bool ping = false;
    protocol::Welcome w;
    std::vector<ScriptStep> script;
    {
        std::lock_guard lock(mu_);
        // A silent peer leaves Hello unanswered: no Welcome and no Reject.
        if (silent_) return;
        ping = pingBeforeWelcome_;
        w.ReturnEdge = opt_.returnEdge;
        w.Speed = opt_.speed;
        script = afterWelcome_;
        // A set reject reason refuses every Hello, whatever its key or PIN.
        if (!rejectReason_.empty()) reason = rejectReason_;
    }
    if (reason.empty()) {
        // A pair key takes precedence, so a wrong key is rejected even when a PIN would match;
        // without a key, the right PIN issues a fresh 32-digit hex key stored for the device.
        if (!h.PairKey.empty()) {
            if (KnowsKey(h.DeviceID, h.PairKey)) key = h.PairKey;
            else reason = "pairing";
        } else if (!h.PIN.empty() && h.PIN == pin_) {
            key = RandomHex(16);
            {
                std::lock_guard lock(mu_);
                keys_.emplace(h.DeviceID, key);
            }
            rec_.Update([&](PeerRecord& r) { r.issuedKeys.push_back(key); });
        } else {
            reason = "PIN salah";
        }
    }
    if (!reason.empty()) {
        // The reject is recorded only if it was sent.
        if (c->Send(protocol::Reject{reason})) rec_.Update([&](PeerRecord& r) { r.rejects.push_back(reason); });
        logf(base::Format("Reject %q ke %s", reason, c->RemoteAddr()));
        return;
    }
    // The optional Ping goes out before Welcome; its send result is ignored.
    if (ping) (void)c->Send(protocol::Ping{7});
    w.PairKey = key;
    if (!c->Send(w)) return;
    // Made current again after Welcome, since each later accept takes over the current connection.
    server_.SetCurrent(c);
    rec_.Update([](PeerRecord& r) { ++r.welcomed; });
    // The script is a copy taken under the lock and runs on its own task that Stop joins, so the
    // handshake returns at once and serving goes on.
    if (!script.empty()) server_.Spawn([this, script = std::move(script)] { (void)RunScript(script); });
    logf(base::Format("Welcome ke %s (%s, pairKey=%v)", c->RemoteAddr(), h.Name, true));
}

void Peer::beaconLoop() {
    auto sock = base::UdpSocket::Bind(0);
    if (!sock) {
        logf(base::Format("beacon: %v", sock.error()));
        return;
    }
    // A zero beaconAnnouncePort announces the listening port.
    std::uint16_t port = opt_.beaconAnnouncePort ? opt_.beaconAnnouncePort : server_.Port();
    auto datagram = protocol::EncodeBeacon(opt_.name, port);
    bool logged = false;
    for (;;) {
        // Only the first failure is logged; sending goes on.
        if (auto r = sock->SendTo(opt_.beaconIP, opt_.beaconPort, datagram); !r && !logged) {
            logf(base::Format("beacon ke %s:%d gagal: %v", opt_.beaconIP, opt_.beaconPort, r.error()));
            logged = true;
        }
        // Waits beaconEvery between beacons and returns as soon as Stop runs.
        if (server_.WaitStopped(opt_.beaconEvery)) return;
    }
}

}  // namespace tools
