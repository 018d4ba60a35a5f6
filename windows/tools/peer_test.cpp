/*
 * Drives Peer from the client side with bare protocol::Conn connections and checks both what comes
 * back on the wire and what the peer records. Dial, MakeHello and Answer act as the client: one
 * connection, a Hello from device dev-1, and the first reply that is not a Ping. Each test starts
 * its own peer on a free loopback port, so tests share no state, and records are awaited with
 * WaitFor because the peer records on its own task. ParseScript is checked separately, on good
 * steps and on errors that must name their line.
 */
#include "tools/peer.h"

#include <gtest/gtest.h>

#include "protocol/conn.h"

namespace tools {
namespace {

using namespace std::chrono_literals;

// A bare client: one control connection to the peer with the product's 4 s deadlines.
std::shared_ptr<protocol::Conn> Dial(const Peer& peer) {
    // Connecting gets 3 s; a failure is reported as a test failure and yields nullptr.
    auto s = base::TcpStream::Dial(base::Context::Root(), peer.Addr(), 3s);
    EXPECT_TRUE(s) << (s ? "" : s.error().Message());
    if (!s) return nullptr;
    auto c = protocol::NewConn(std::move(*s));
    // The deadlines bound every Recv, so a peer that stops answering fails the test instead of
    // hanging it.
    c->ReadTimeout = 4s;
    c->WriteTimeout = 4s;
    return c;
}

// Every test client claims device dev-1, which the KnowsKey and preloaded-key checks below depend
// on.
protocol::Hello MakeHello(std::string key, std::string pin) {
    protocol::Hello h;
    h.Name = "PC Uji";
    h.DeviceID = "dev-1";
    h.Width = 1920;
    h.Height = 1080;
    h.PairKey = std::move(key);
    h.PIN = std::move(pin);
    return h;
}

// The first message that is not a Ping.
base::Result<protocol::Message> Answer(protocol::Conn& c) {
    // Pings are skipped because the peer may ping before Welcome; a read error is returned as it
    // is.
    for (;;) {
        auto m = c.Recv();
        if (!m || !std::holds_alternative<protocol::Ping>(*m)) return m;
    }
}

std::unique_ptr<Peer> StartPeer(PeerOptions opt = {}) {
    auto p = Peer::Start(std::move(opt));
    EXPECT_TRUE(p) << (p ? "" : p.error().Message());
    return p ? std::move(*p) : nullptr;
}

TEST(Peer, PairsByPinThenKnowsTheKey) {
    PeerOptions opt;
    opt.returnEdge = 2;
    opt.speed = 1.5f;
    auto peer = StartPeer(opt);
    ASSERT_TRUE(peer);
    ASSERT_EQ(peer->PIN().size(), 6u);

    // Wrong PIN: refused with a reason other than "pairing".
    auto c = Dial(*peer);
    ASSERT_TRUE(c);
    // Picks a PIN sure to differ from the random one: 000000 unless that is the real PIN.
    ASSERT_TRUE(c->Send(MakeHello("", peer->PIN() == "000000" ? "111111" : "000000")));
    auto m = Answer(*c);
    ASSERT_TRUE(m) << m.error().Message();
    ASSERT_TRUE(std::holds_alternative<protocol::Reject>(*m));
    EXPECT_EQ(std::get<protocol::Reject>(*m).Reason, "PIN salah");
    c->Close();

    // The right PIN: Welcome with a fresh key, which then opens the door alone.
    c = Dial(*peer);
    ASSERT_TRUE(c->Send(MakeHello("", peer->PIN())));
    m = Answer(*c);
    ASSERT_TRUE(m) << m.error().Message();
    ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(*m));
    auto w = std::get<protocol::Welcome>(*m);
    EXPECT_GE(w.PairKey.size(), 16u);
    EXPECT_EQ(w.ReturnEdge, 2);
    EXPECT_EQ(w.Speed, 1.5f);
    EXPECT_TRUE(peer->KnowsKey("dev-1", w.PairKey));
    EXPECT_FALSE(peer->KnowsKey("dev-2", w.PairKey));
    EXPECT_EQ(peer->Snapshot().issuedKeys, std::vector<std::string>{w.PairKey});

    // Ping is answered with the same Seq; messages are recorded.
    ASSERT_TRUE(c->Send(protocol::Ping{41}));
    ASSERT_TRUE(c->Send(protocol::ClipboardMsg{"halo"}));
    m = c->Recv();
    ASSERT_TRUE(m);
    ASSERT_TRUE(std::holds_alternative<protocol::Pong>(*m));
    EXPECT_EQ(std::get<protocol::Pong>(*m).Seq, 41u);
    // The count is awaited rather than read at once, since the peer records on its connection
    // task.
    ASSERT_TRUE(peer->WaitFor([](const PeerRecord& r) { return r.Count<protocol::ClipboardMsg>() == 1; }, 5s));
    EXPECT_EQ(peer->Snapshot().All<protocol::ClipboardMsg>()[0].Text, "halo");

    // Messages sent on request reach the current connection.
    ASSERT_TRUE(peer->Send(protocol::Enter{100}));
    m = c->Recv();
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<protocol::Enter>(*m).Pos, 100);
    c->Close();

    // The second connection presents only the issued key and an empty PIN; its Welcome carries the
    // same key, not a new one.
    auto c2 = Dial(*peer);
    ASSERT_TRUE(c2->Send(MakeHello(w.PairKey, "")));
    m = Answer(*c2);
    ASSERT_TRUE(m);
    ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(*m));
    EXPECT_EQ(std::get<protocol::Welcome>(*m).PairKey, w.PairKey);

    // Closing on request ends the client's stream.
    ASSERT_TRUE(peer->WaitFor([](const PeerRecord& r) { return r.welcomed == 2; }, 5s));
    peer->CloseConn();
    m = c2->Recv();
    ASSERT_FALSE(m);
    // A closed stream may show as end of stream or as a reset, so both are accepted.
    EXPECT_TRUE(m.error().Is(base::kEOF) || m.error().Is(base::kSystem)) << m.error().Message();
}

TEST(Peer, UnknownKeyIsRejectedAsPairing) {
    auto peer = StartPeer();
    ASSERT_TRUE(peer);
    // The key is bound to dev-1, the device MakeHello claims.
    peer->PreloadKey("lama", "dev-1");
    struct Case {
        const char* name;
        std::string key;
        const char* want;  // nullptr: Welcome
    };
    const Case cases[] = {
        {"unknown key", "tidak-dikenal", "pairing"},
        {"preloaded key", "lama", nullptr},
    };
    for (const Case& k : cases) {
        auto c = Dial(*peer);
        ASSERT_TRUE(c->Send(MakeHello(k.key, "")));
        auto m = Answer(*c);
        ASSERT_TRUE(m) << k.name;
        if (k.want) {
            ASSERT_TRUE(std::holds_alternative<protocol::Reject>(*m)) << k.name;
            EXPECT_EQ(std::get<protocol::Reject>(*m).Reason, k.want);
        } else {
            ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(*m)) << k.name;
        }
    }
    // ForgetKeys drops preloaded keys too, so the key welcomed above now gets Reject pairing.
    peer->ForgetKeys();
    auto c = Dial(*peer);
    ASSERT_TRUE(c->Send(MakeHello("lama", "")));
    auto m = Answer(*c);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<protocol::Reject>(*m).Reason, "pairing");
}

TEST(Peer, KnobsAndScript) {
    PeerOptions opt;
    opt.pin = "123456";
    auto peer = StartPeer(opt);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->PIN(), "123456");

    // Reject with a given reason.
    peer->SetRejectReason("server sibuk");
    auto c = Dial(*peer);
    ASSERT_TRUE(c->Send(MakeHello("", "123456")));
    auto m = Answer(*c);
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<protocol::Reject>(*m).Reason, "server sibuk");
    peer->SetRejectReason("");

    // Ping before Welcome, then the script right after Welcome.
    auto script = ParseScript("enter 32768\nmove 5 -3\nsleep 10\nkey 0x04 down repeat\nrelease\n");
    ASSERT_TRUE(script);
    peer->SetScriptAfterWelcome(*script);
    peer->SetPingBeforeWelcome(true);
    c = Dial(*peer);
    ASSERT_TRUE(c->Send(MakeHello("", "123456")));
    std::vector<protocol::Message> got;
    // Six reads: Ping, Welcome, then the four scripted messages; the sleep step sends nothing.
    for (int i = 0; i < 6; ++i) {
        auto r = c->Recv();
        ASSERT_TRUE(r) << r.error().Message();
        got.push_back(*r);
    }
    ASSERT_TRUE(std::holds_alternative<protocol::Ping>(got[0]));
    ASSERT_TRUE(std::holds_alternative<protocol::Welcome>(got[1]));
    EXPECT_EQ(std::get<protocol::Enter>(got[2]).Pos, 32768);
    EXPECT_EQ(std::get<protocol::Move>(got[3]), (protocol::Move{5, -3}));
    auto key = std::get<protocol::Key>(got[4]);
    EXPECT_EQ(key.Usage, 4);
    EXPECT_TRUE(key.Down);
    EXPECT_EQ(key.Flags, 1);
    EXPECT_TRUE(std::holds_alternative<protocol::Release>(got[5]));

    // Silent: the Hello is recorded but never answered.
    peer->SetSilent(true);
    auto c2 = Dial(*peer);
    c2->ReadTimeout = 300ms;
    ASSERT_TRUE(c2->Send(MakeHello("", "123456")));
    // Three Hellos: the rejected one, the scripted one and this silent one, so the count shows the
    // peer read it.
    ASSERT_TRUE(peer->WaitFor([](const PeerRecord& r) { return r.hellos.size() == 3; }, 5s));
    m = c2->Recv();
    ASSERT_FALSE(m);
    // Only a timeout, not an end of stream, shows the peer kept the connection open and said
    // nothing.
    EXPECT_TRUE(m.error().Is(base::kTimeout)) << m.error().Message();
    peer->Stop();
    // The second Stop checks that repeating it is harmless; the destructor calls it once more.
    peer->Stop();
}

TEST(Peer, BeaconsAnnounceNameAndPort) {
    auto udp = base::UdpSocket::Bind(0);
    ASSERT_TRUE(udp);
    PeerOptions opt;
    opt.name = "Mac Dapur";
    opt.beaconIP = "127.0.0.1";
    // Beacons go to the test's own UDP socket every 50 ms, so the first arrives quickly.
    opt.beaconPort = udp->Port();
    opt.beaconEvery = 50ms;
    auto peer = StartPeer(opt);
    ASSERT_TRUE(peer);
    std::vector<std::uint8_t> buf(2048);
    auto d = udp->RecvFrom(buf);
    ASSERT_TRUE(d);
    auto b = protocol::DecodeBeacon(std::span(buf.data(), d->size));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Name, "Mac Dapur");
    // beaconAnnouncePort is left at 0, so the beacon announces the control port.
    EXPECT_EQ(b->Port, peer->Port());
}

TEST(ParseScript, StepsAndErrors) {
    auto s = ParseScript(
        "# demo\n"
        "enter 0\n"
        "leave 65535\n"
        "button 1 down\n"
        "button 3 up\r\n"
        "wheel 0 -120\n"
        "key 0xE3 up\n"
        "config 4 1.5\n"
        "clipboard halo\\ndunia\n"
        "ping 9\n"
        "\n"
        "sleep 250\n");
    ASSERT_TRUE(s) << s.error().Message();
    // Twelve lines give 10 steps: the comment and the blank line make none.
    ASSERT_EQ(s->size(), 10u);
    EXPECT_EQ(std::get<protocol::Enter>(*(*s)[0].msg).Pos, 0);
    EXPECT_EQ(std::get<protocol::Leave>(*(*s)[1].msg).Pos, 65535);
    EXPECT_TRUE(std::get<protocol::Button>(*(*s)[2].msg).Down);
    // The button 3 line ends in \r\n, and the carriage return does not spoil its parse.
    EXPECT_EQ(std::get<protocol::Button>(*(*s)[3].msg).Button, 3);
    EXPECT_EQ(std::get<protocol::Wheel>(*(*s)[4].msg), (protocol::Wheel{0, -120}));
    EXPECT_EQ(std::get<protocol::Key>(*(*s)[5].msg).Usage, 0xE3);
    EXPECT_EQ(std::get<protocol::ConfigMsg>(*(*s)[6].msg).Speed, 1.5f);
    // The two characters \n in the script become a real newline in the clipboard text.
    EXPECT_EQ(std::get<protocol::ClipboardMsg>(*(*s)[7].msg).Text, "halo\ndunia");
    EXPECT_EQ(std::get<protocol::Ping>(*(*s)[8].msg).Seq, 9u);
    EXPECT_FALSE((*s)[9].msg);
    EXPECT_EQ((*s)[9].pause, std::chrono::milliseconds(250));

    // Each bad line follows a good one, so its error must carry the second line's label; the cases
    // cover out-of-range numbers, a missing and an extra word, a bad float, an unknown verb and a
    // negative sleep.
    for (const char* bad : {"enter 65536", "move 1", "move 40000 0", "button 1 maybe", "key 4 down twice",
                            "config 1 cepat", "lompat 3", "sleep -1"}) {
        auto r = ParseScript(std::string("release\n") + bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().Message().substr(0, 8), "baris 2:") << r.error().Message();
    }
}

}  // namespace
}  // namespace tools
