/*
 * Exercises Session through a recording injector, a memory clipboard behind a real clipTracker,
 * and a send function that records every message and can be told to fail. Fixture helpers wrap
 * Handle while asserting success, and filter the recorded injector calls and sent messages. The
 * first group covers entry, speed scaling, sub-pixel accumulation, leaving at each edge, clipboard
 * order, failing sends, releasing held input on every way out, the Command/Ctrl switch,
 * auto-repeat, ignored input and config validation. The backlog group feeds the same frames once
 * one at a time and once in bursts with moreBuffered set. It requires the same visible effects
 * from both, with fewer MoveTo calls.
 */
#include "client/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "client/cliptracker.h"
#include "client/testing.h"
#include "protocol/protocol.h"

namespace client {
namespace {

using testing::InjectorCall;
using Kind = InjectorCall::Kind;

// Expected MapKey results: kA for usage 0x04 and kLShift for 0xE1; kLCtrl for 0xE0, and for 0xE3
// with the switch on; kLCmd for 0xE0 with the switch on.
const ScanKey kA{0x1E, false, 0};
const ScanKey kLShift{0x2A, false, 0};
const ScanKey kLCtrl{0x1D, false, 0};
const ScanKey kLCmd{0x5B, true, 0};

// A session on a recording injector, a memory clipboard and a recorded
// connection. Everything the session does outward lands in one of the lists.
class SessionTest : public ::testing::Test {
protected:
    // Each test starts on the left edge at speed 1; tests that need other settings call make
    // again.
    void SetUp() override { make(kEdgeLeft, 1.0f); }

    void make(std::uint8_t edge, float speed) {
        // Replaces the session but not the recorded lists, so a test that calls make in a loop
        // clears sent, activeEvents and afterLeaves itself.
        session = newSession(
            &inj, &tracker,
            [this](const protocol::Message& m) -> base::Result<void> {
                sent.push_back(m);
                // The message is recorded before the failure, so a test can count attempted sends
                // even when all of them fail.
                if (failSend) return base::Fail(base::Error("broken pipe"));
                return {};
            },
            &cmdAsCtrl, edge, speed, [this](bool on) { activeEvents.push_back(on); }, log.Logf());
        // Checks, at the moment afterLeave runs, that the session is already inactive and that
        // Leave was the last message sent.
        session->afterLeave = [this] {
            ++afterLeaves;
            // Everything is released and Leave is out before afterLeave runs.
            EXPECT_FALSE(session->active());
            ASSERT_FALSE(sent.empty());
            EXPECT_TRUE(std::holds_alternative<protocol::Leave>(sent.back()));
        };
    }

    // Asserts success, so a test that expects a failed Ping calls session->Handle directly.
    void handle(const protocol::Message& m) { ASSERT_TRUE(session->Handle(m).has_value()); }
    void enter(std::uint16_t pos) { handle(protocol::Enter{pos}); }
    void moveBy(std::int16_t dx, std::int16_t dy) { handle(protocol::Move{dx, dy}); }
    void keyEv(std::uint16_t usage, bool down) { handle(protocol::Key{usage, down, 0}); }
    void buttonEv(std::uint8_t b, bool down) { handle(protocol::Button{b, down}); }

    // Input leaves out the desktop reads that Calls lists, as the Desk entry in the first test
    // shows.
    std::vector<InjectorCall> input() const { return inj.Input(); }
    std::vector<InjectorCall> moves() const {
        std::vector<InjectorCall> out;
        for (const auto& c : inj.Input()) {
            if (c.kind == Kind::MoveTo) out.push_back(c);
        }
        return out;
    }
    int count(const InjectorCall& want) const {
        int n = 0;
        for (const auto& c : inj.Input()) n += c == want;
        return n;
    }
    std::vector<protocol::Leave> leaves() const {
        std::vector<protocol::Leave> out;
        for (const auto& m : sent) {
            if (auto* l = std::get_if<protocol::Leave>(&m)) out.push_back(*l);
        }
        return out;
    }

    testing::RecordingInjector inj;
    testing::MemoryClipboard clipboard;
    clipTracker tracker{&clipboard};
    testing::LogLines log;
    std::atomic<bool> cmdAsCtrl{false};
    std::vector<protocol::Message> sent;
    std::vector<bool> activeEvents;
    int afterLeaves = 0;
    bool failSend = false;
    std::unique_ptr<Session> session;
};

TEST_F(SessionTest, EnterPlacesPointerAndActivatesOnce) {
    enter(32768);
    EXPECT_TRUE(session->active());
    // On the injector's default desktop, pos 32768 on the left edge gives (2, 540), and Enter
    // reads the desktop before its one MoveTo.
    EXPECT_EQ(session->position(), (Point{2, 540}));
    EXPECT_EQ(inj.Calls(), (std::vector<InjectorCall>{InjectorCall::Desk(), InjectorCall::Move(2, 540)}));
    // A second Enter re-reads the desktop and repositions only.
    inj.SetDesktop({{0, 0, 1280, 720}, {}});
    // On the 1280x720 desktop, the last position, 65535, lands on the bottom row, y 719.
    enter(65535);
    EXPECT_EQ(session->position(), (Point{2, 719}));
    EXPECT_EQ(moves().back(), InjectorCall::Move(2, 719));
    EXPECT_EQ(activeEvents, std::vector<bool>{true});
}

TEST_F(SessionTest, EnterOnInvalidDesktopIsIgnored) {
    // Zero width makes the desktop invalid, so Enter neither injects nor activates.
    inj.SetDesktop({{0, 0, 0, 1080}, {}});
    enter(100);
    EXPECT_FALSE(session->active());
    EXPECT_TRUE(input().empty());
    EXPECT_TRUE(activeEvents.empty());
    EXPECT_TRUE(log.Has("ENTER diabaikan: ukuran desktop tidak valid"));
}

TEST_F(SessionTest, MoveScalesBySpeed) {
    make(kEdgeLeft, 2.5f);
    inj.SetDesktop({{98, 0, 2000, 1080}, {}});  // the entry point is x = 100
    enter(0);
    // 3 × 2.5 = 7.5 added to x 100 gives 107.5, which is injected as pixel 107.
    moveBy(3, 0);
    EXPECT_EQ(session->position(), (Point{107.5, 0}));
    EXPECT_EQ(moves().back(), InjectorCall::Move(107, 0));
}

TEST_F(SessionTest, SlowSpeedAccumulatesSubPixelMotion) {
    make(kEdgeLeft, 0.4f);
    inj.SetDesktop({{98, 0, 2000, 1080}, {}});
    enter(0);
    inj.Clear();
    // At speed 0.4, x runs 100.4, 100.8, 101.2, so the third move is the first to reach column
    // 101; columns 102, 103 and 104 follow at moves 5, 8 and 10.
    std::vector<int> movedAt;
    for (int i = 1; i <= 10; ++i) {
        const auto before = inj.Input().size();
        moveBy(1, 0);
        if (inj.Input().size() != before) movedAt.push_back(i);
        EXPECT_NEAR(session->position().x, 100 + 0.4 * i, 1e-6);
    }
    // One column every second or third message, never skipping a column.
    EXPECT_EQ(movedAt, (std::vector<int>{3, 5, 8, 10}));
    EXPECT_EQ(moves(), (std::vector<InjectorCall>{InjectorCall::Move(101, 0), InjectorCall::Move(102, 0),
                                                  InjectorCall::Move(103, 0), InjectorCall::Move(104, 0)}));
}

// For each edge: enter, step onto the edge, show that sideways and inward moves keep the session
// active, then send the outward move and expect exactly one Leave, one deactivation and one
// afterLeave.
TEST_F(SessionTest, LeaveAtEachEdge) {
    struct Case {
        const char* name;
        std::uint8_t edge;
        std::uint16_t enterPos;
        protocol::Move toEdge, outward;
        std::vector<protocol::Move> notOut;  // at the edge, these stay
        std::uint16_t leavePos;
    } cases[] = {
        {"left", kEdgeLeft, 32768, {-2, 0}, {-1, 0}, {{0, -5}, {1, 0}}, 32798},
        {"right", kEdgeRight, 0, {2, 0}, {1, 0}, {{0, 5}, {-1, 0}}, 0},
        {"top", kEdgeTop, 65535, {0, -2}, {0, -3}, {{-7, 0}, {0, 1}}, 65535},
        {"bottom", kEdgeBottom, 32768, {0, 2}, {0, 1}, {{-7, 0}, {0, -1}}, 32785},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // make keeps the recorders, so each case clears them before building its session.
        sent.clear();
        activeEvents.clear();
        afterLeaves = 0;
        make(c.edge, 1.0f);
        enter(c.enterPos);
        // For the left case: Enter puts x at 2, toEdge's -2 reaches 0, and the outward -1 leaves.
        handle(c.toEdge);
        for (const auto& m : c.notOut) {
            handle(m);
            ASSERT_TRUE(session->active());
            // Undoes the step, so the pointer stands on the edge again before the next check.
            handle(protocol::Move{static_cast<std::int16_t>(-m.DX), static_cast<std::int16_t>(-m.DY)});
        }
        EXPECT_TRUE(sent.empty());
        const Point before = session->position();
        handle(c.outward);
        EXPECT_EQ(session->position(), before);  // the outward move is not applied
        EXPECT_FALSE(session->active());
        EXPECT_EQ(leaves(), (std::vector<protocol::Leave>{{c.leavePos}}));
        EXPECT_EQ(activeEvents, (std::vector<bool>{true, false}));
        EXPECT_EQ(afterLeaves, 1);
    }
}

TEST_F(SessionTest, HalfPixelFromEdgeClampsFirstThenLeaves) {
    make(kEdgeLeft, 0.5f);
    enter(0);        // x = 2
    // -3 × 0.5 = -1.5 from x 2 leaves 0.5, which is not at or below the left bound, so the next
    // outward move is clamped to 0 instead of leaving.
    moveBy(-3, 0);   // x = 0.5
    EXPECT_EQ(session->position().x, 0.5);
    handle(protocol::ConfigMsg{kEdgeLeft, 1.0f});  // takes effect at once, position kept
    EXPECT_EQ(session->position().x, 0.5);
    moveBy(-1, 0);
    EXPECT_EQ(session->position().x, 0);
    EXPECT_TRUE(session->active());
    // x is now 0, so the outward move leaves.
    moveBy(-1, 0);
    EXPECT_FALSE(session->active());
    EXPECT_EQ(leaves().size(), 1u);
}

TEST_F(SessionTest, LeaveSendsChangedClipboardBeforeLeave) {
    enter(32768);
    // The local text uses CRLF; the text sent is expected with LF.
    clipboard.SetLocalText("baris satu\r\nbaris dua");
    moveBy(-2, 0);
    moveBy(-1, 0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], protocol::Message(protocol::ClipboardMsg{"baris satu\nbaris dua"}));
    EXPECT_EQ(sent[1], protocol::Message(protocol::Leave{32798}));
    // The next leave without a local change sends Leave alone.
    sent.clear();
    enter(32768);
    moveBy(-2, 0);
    moveBy(-1, 0);
    EXPECT_EQ(sent, (std::vector<protocol::Message>{protocol::Leave{32798}}));
}

TEST_F(SessionTest, FailedSendsDuringLeaveAreLoggedAndLeaveCompletes) {
    enter(0);
    keyEv(0x04, true);
    clipboard.SetLocalText("teks");
    failSend = true;
    // The first move reaches x 0; the second leaves while both sends fail.
    moveBy(-2, 0);
    moveBy(-1, 0);
    // Both attempts are recorded and logged, yet the key is released once and afterLeave still
    // runs.
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(log.Has("kirim CLIPBOARD gagal: broken pipe"));
    EXPECT_TRUE(log.Has("kirim LEAVE gagal: broken pipe"));
    EXPECT_FALSE(session->active());
    EXPECT_EQ(count(InjectorCall::K(kA, false)), 1);
    EXPECT_EQ(afterLeaves, 1);
}

// Each way out releases every held key and button exactly once.
TEST_F(SessionTest, EveryWayOutReleasesEverythingOnce) {
    enum class Way { Release, Leave, Deactivate };
    // A Release message, leaving through the edge, and a direct Deactivate.
    for (Way way : {Way::Release, Way::Leave, Way::Deactivate}) {
        SCOPED_TRACE(static_cast<int>(way));
        inj.Clear();
        sent.clear();
        activeEvents.clear();
        make(kEdgeLeft, 1.0f);
        enter(0);
        moveBy(-2, 0);  // at the left edge
        keyEv(0x04, true);
        keyEv(0xE1, true);
        buttonEv(1, true);
        buttonEv(3, true);
        switch (way) {
            case Way::Release: handle(protocol::Release{}); break;
            case Way::Leave: moveBy(-1, 0); break;
            case Way::Deactivate: session->Deactivate(); break;
        }
        session->Deactivate();  // a second time does nothing
        // A further Release must also inject nothing.
        handle(protocol::Release{});
        EXPECT_EQ(count(InjectorCall::K(kA, false)), 1);
        EXPECT_EQ(count(InjectorCall::K(kLShift, false)), 1);
        EXPECT_EQ(count(InjectorCall::Btn(1, false)), 1);
        EXPECT_EQ(count(InjectorCall::Btn(3, false)), 1);
        // Button 2 was never pressed, so no up may appear for it.
        EXPECT_EQ(count(InjectorCall::Btn(2, false)), 0);
        EXPECT_EQ(activeEvents, (std::vector<bool>{true, false}));
        EXPECT_EQ(leaves().size(), way == Way::Leave ? 1u : 0u);
        // Key and button ups after the release inject nothing more.
        const auto n = input().size();
        // These ups find nothing recorded as held and the session inactive, so nothing is
        // injected.
        keyEv(0x04, false);
        buttonEv(1, false);
        EXPECT_EQ(input().size(), n);
    }
}

TEST_F(SessionTest, CommandAsCtrlSwapsAtPressTime) {
    enter(0);
    // The switch changes between press and release, to show that the release follows the mapping
    // made at press time.
    cmdAsCtrl = true;
    keyEv(0xE3, true);  // left Command -> left Ctrl
    cmdAsCtrl = false;
    keyEv(0xE3, false);  // still releases left Ctrl
    keyEv(0xE0, true);   // switch off: left Ctrl as is
    cmdAsCtrl = true;
    keyEv(0xE0, false);
    keyEv(0xE0, true);  // switch on: left Ctrl -> left Command
    keyEv(0xE0, false);
    // The first entry is Enter's MoveTo to (2, 0).
    EXPECT_EQ(input(), (std::vector<InjectorCall>{InjectorCall::Move(2, 0), InjectorCall::K(kLCtrl, true),
                                                  InjectorCall::K(kLCtrl, false), InjectorCall::K(kLCtrl, true),
                                                  InjectorCall::K(kLCtrl, false), InjectorCall::K(kLCmd, true),
                                                  InjectorCall::K(kLCmd, false)}));
}

TEST_F(SessionTest, AutoRepeatPressesAgainAndKeepsOneEntry) {
    enter(0);
    inj.Clear();
    // The second press carries the repeat flag: it injects a second down but keeps one held entry,
    // so one up releases it and Deactivate finds nothing left.
    handle(protocol::Key{0x04, true, 0});
    handle(protocol::Key{0x04, true, 1});
    keyEv(0x04, false);
    session->Deactivate();
    EXPECT_EQ(input(), (std::vector<InjectorCall>{InjectorCall::K(kA, true), InjectorCall::K(kA, true),
                                                  InjectorCall::K(kA, false)}));
}

TEST_F(SessionTest, UnknownUsagesAndButtonsAreIgnored) {
    enter(0);
    inj.Clear();
    // 0x104 and 0xFFFF lie past the 256-entry table; the others are expected to map to no key.
    // Neither kind injects anything or logs.
    for (std::uint16_t u : {0x66, 0x00, 0xE8, 0x104, 0xFFFF}) {
        keyEv(u, true);
        keyEv(u, false);
    }
    // Buttons 0 and 6 fall outside 1..5, as does 255 for an up.
    buttonEv(0, true);
    buttonEv(6, true);
    buttonEv(255, false);
    EXPECT_TRUE(input().empty());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(SessionTest, InactiveInjectsNothing) {
    // No Enter came first, so every event is dropped; an empty Calls also shows that the desktop
    // was never read.
    handle(protocol::Wheel{1, -120});
    moveBy(10, 10);
    keyEv(0x04, true);
    buttonEv(1, true);
    buttonEv(1, false);  // not held and inactive
    keyEv(0x04, false);
    EXPECT_TRUE(inj.Calls().empty());
    EXPECT_TRUE(sent.empty());
}

TEST_F(SessionTest, ActiveButtonsAndWheel) {
    enter(0);
    inj.Clear();
    handle(protocol::Wheel{-3, 120});
    buttonEv(2, true);
    buttonEv(2, false);
    buttonEv(4, false);  // an up while active is passed on even if not held
    EXPECT_EQ(input(), (std::vector<InjectorCall>{InjectorCall::Whl(-3, 120), InjectorCall::Btn(2, true),
                                                  InjectorCall::Btn(2, false), InjectorCall::Btn(4, false)}));
}

TEST_F(SessionTest, PingIsAnswered) {
    // A Ping is answered even while inactive.
    EXPECT_TRUE(session->Handle(protocol::Ping{7}).has_value());
    EXPECT_EQ(sent, (std::vector<protocol::Message>{protocol::Pong{7}}));
    failSend = true;
    auto r = session->Handle(protocol::Ping{8});
    ASSERT_FALSE(r.has_value());
    // The error Handle returns is the one the send function gave.
    EXPECT_EQ(r.error().Message(), "broken pipe");
}

TEST_F(SessionTest, ConfigValidatesEdgeAndSpeed) {
    // Edge 7 is outside 1..kEdgeBottom, so it falls back to left with a log line; 0 does the same
    // below.
    handle(protocol::ConfigMsg{7, 2});
    EXPECT_EQ(session->edge(), kEdgeLeft);
    EXPECT_TRUE(log.Has("returnEdge 7 tidak dikenal, memakai kiri"));
    handle(protocol::ConfigMsg{0, 2});
    EXPECT_TRUE(log.Has("returnEdge 0 tidak dikenal, memakai kiri"));

    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        double want;
    } cases[] = {{0, 1}, {-1, 1}, {std::nanf(""), 1}, {inf, 1}, {-inf, 1}, {150, 1}, {100, 100}, {0.25f, 0.25}};
    for (const auto& c : cases) {
        // Each case also sets the bottom edge, so the check after it shows that a valid edge is
        // kept while the speed is corrected.
        handle(protocol::ConfigMsg{kEdgeBottom, c.in});
        EXPECT_EQ(session->speed(), c.want) << c.in;
        EXPECT_EQ(session->edge(), kEdgeBottom);
    }
    // The constructor applies the same rules.
    make(9, -3);
    EXPECT_EQ(session->edge(), kEdgeLeft);
    EXPECT_EQ(session->speed(), 1);
}

TEST_F(SessionTest, ClipboardTextAndOtherMessages) {
    handle(protocol::ClipboardMsg{"satu\ndua"});  // inactive: still written
    EXPECT_EQ(clipboard.Text(), "satu\r\ndua");
    // Reject is logged with its reason quoted, a Leave from the server is logged by its
    // description, and Pong and Welcome stay silent.
    handle(protocol::Reject{"tidak \"boleh\""});
    handle(protocol::Leave{5});
    handle(protocol::Pong{1});
    handle(protocol::Welcome{"k", 2, 1});
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"REJECT saat terhubung: \"tidak \\\"boleh\\\"\"",
                                                     "pesan tak terduga dari server: LEAVE pos=5"}));
    EXPECT_TRUE(sent.empty());
    // What came from the Mac does not go back at the next leave.
    enter(0);
    moveBy(-2, 0);
    moveBy(-1, 0);
    EXPECT_EQ(sent, (std::vector<protocol::Message>{protocol::Leave{0}}));
}

TEST_F(SessionTest, MoveStaysOnMonitorsAndInjectsOnlyOnPixelChange) {
    // Bounds are 3200 wide; monitor A covers all 1080 rows, while B starts at x 1920 and ends at
    // row 1024.
    inj.SetDesktop({{0, 0, 3200, 1080}, {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}}});
    make(kEdgeLeft, 1.0f);
    enter(65535);  // (2, 1079)
    inj.Clear();
    handle(protocol::Move{3000, 0});  // to x = 3002 along the bottom row: the gap below B stops it on A
    EXPECT_EQ(session->position(), (Point{1919, 1079}));
    // A zero move keeps the same pixel, so no second MoveTo is injected.
    handle(protocol::Move{0, 0});
    EXPECT_EQ(moves(), (std::vector<InjectorCall>{InjectorCall::Move(1919, 1079)}));
}


// ---- a backlog of moves ----

// What a run of messages did, as the user and the Mac see it.
struct Trace {
    // Each input other than a move, with the pixel the pointer stood on then.
    std::vector<std::pair<InjectorCall, InjectorCall>> others;
    // A marker value that Enter's MoveTo replaces in every run.
    InjectorCall pointer = InjectorCall::Move(-1, -1);  // the pixel at the end
    int moveTos = 0;
    std::vector<protocol::Message> sent;
    Point position;
};

// Runs `bursts` after Enter{32768} (pointer at (2, 540), return edge left).
// The frames of one burst arrive together: each but the last has another
// buffered behind it. `batched` false feeds every frame alone, as a reader that
// never has more than one frame would.
Trace runBursts(const std::vector<std::vector<protocol::Message>>& bursts, bool batched) {
    // A fresh injector and session for each run, with no clipboard, switch or activation callback,
    // so both runs start alike.
    testing::RecordingInjector inj;
    Trace t;
    Session s(&inj, nullptr, [&](const protocol::Message& m) -> base::Result<void> {
        t.sent.push_back(m);
        return {};
    }, nullptr, kEdgeLeft, 1.0f, nullptr, base::Logf());
    (void)s.Handle(protocol::Enter{32768});
    for (const auto& burst : bursts) {
        // When batched, every frame but the last of a burst is marked as having another behind it.
        for (std::size_t i = 0; i < burst.size(); ++i) (void)s.Handle(burst[i], batched && i + 1 < burst.size());
    }
    for (const auto& c : inj.Input()) {
        if (c.kind == Kind::MoveTo) {
            t.pointer = c;
            ++t.moveTos;
        } else {
            // Pairs each non-move input with the last injected pixel, the place where it acted.
            t.others.emplace_back(c, t.pointer);
        }
    }
    --t.moveTos;  // not counting Enter's
    t.position = s.position();
    return t;
}

std::vector<protocol::Message> repeat(int n, protocol::Move m) { return std::vector<protocol::Message>(n, m); }

std::vector<protocol::Message> join(std::initializer_list<std::vector<protocol::Message>> parts) {
    std::vector<protocol::Message> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(SessionBacklog, OneMoveToPerRunAndEverythingElseActsWhereThePointerIs) {
    using M = std::vector<protocol::Message>;
    // Worked counts: in "button between runs", the button down flushes the first run and the
    // button up the second, giving 2. "Run back to its start" ends on its starting pixel, so Flush
    // injects nothing, giving 0. "Leave inside the burst" injects once, at the edge when leave
    // flushes; the moves after it arrive inactive. "Lone moves" injects the first two moves and
    // skips the zero one, giving 2.
    struct Case {
        const char* name;
        std::vector<M> bursts;
        int moveTos;  // batched
    } cases[] = {
        {"moves only", {repeat(300, {1, 1})}, 1},
        {"two bursts", {repeat(40, {3, 0}), repeat(40, {0, -3})}, 2},
        {"button between runs",
         {join({repeat(50, {2, 1}), M{protocol::Button{1, true}}, repeat(50, {-1, 2}), M{protocol::Button{1, false}}})},
         2},
        {"button first and last",
         {join({M{protocol::Button{2, true}}, repeat(20, {5, 5}), M{protocol::Button{2, false}}})},
         1},
        {"key and wheel between runs",
         {join({repeat(10, {4, 0}), M{protocol::Key{0x04, true, 0}}, repeat(10, {0, 4}), M{protocol::Wheel{0, -120}},
                repeat(10, {-1, -1}), M{protocol::Key{0x04, false, 0}}})},
         3},
        {"config changes speed between runs",
         {join({repeat(30, {2, 0}), M{protocol::ConfigMsg{kEdgeLeft, 2.5f}}, repeat(30, {1, 1})})},
         2},
        {"sub-pixel speed", {join({M{protocol::ConfigMsg{kEdgeLeft, 0.4f}}, repeat(7, {1, 0}), repeat(3, {0, 1})})}, 1},
        {"run back to its start", {join({repeat(5, {3, 2}), repeat(5, {-3, -2})})}, 0},
        {"leave inside the burst",
         {join({repeat(20, {5, -3}), M{protocol::Move{-200, 0}}, M{protocol::Move{-1, 0}}, repeat(20, {7, 7}),
                M{protocol::Button{1, true}}})},
         1},
        {"leave, enter again, move on",
         {join({M{protocol::Move{-10, 0}}, M{protocol::Move{-1, 0}}, M{protocol::Enter{0}}, repeat(10, {9, 9})})},
         3},  // the pointer onto the edge, Enter's own, the last run
        {"release inside the burst",
         {join({M{protocol::Key{0x04, true, 0}}, repeat(25, {4, 4}), M{protocol::Release{}}, repeat(25, {4, 4})})},
         1},
        {"lone moves", {M{protocol::Move{3, 3}}, M{protocol::Move{3, 3}}, M{protocol::Move{0, 0}}}, 2},
    };
    // The unbatched run is the reference: batching may change only the number of MoveTo calls.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Trace today = runBursts(c.bursts, false);
        const Trace batched = runBursts(c.bursts, true);
        EXPECT_EQ(batched.others, today.others);
        EXPECT_EQ(batched.pointer, today.pointer);
        EXPECT_EQ(batched.sent, today.sent);
        EXPECT_EQ(batched.position, today.position);
        EXPECT_EQ(batched.moveTos, c.moveTos);
    }
}

TEST(SessionBacklog, HeldBackMoveWaitsOnlyForTheNextFrameOrAWayOut) {
    testing::RecordingInjector inj;
    std::vector<protocol::Message> sent;
    Session s(&inj, nullptr, [&](const protocol::Message& m) -> base::Result<void> {
        sent.push_back(m);
        return {};
    }, nullptr, kEdgeLeft, 1.0f, nullptr, base::Logf());
    (void)s.Handle(protocol::Enter{32768});  // (2, 540)
    inj.Clear();

    // The frame behind it was dropped (an unknown type): the reader flushes.
    (void)s.Handle(protocol::Move{10, 0}, true);
    // Held back, so nothing is injected yet.
    EXPECT_TRUE(inj.Input().empty());
    // Two flushes inject once, at x 2 + 10 = 12.
    s.Flush();
    s.Flush();
    EXPECT_EQ(inj.Input(), (std::vector<InjectorCall>{InjectorCall::Move(12, 540)}));

    // A Ping acts after the pointer is in place too.
    inj.Clear();
    (void)s.Handle(protocol::Move{1, 0}, true);
    (void)s.Handle(protocol::Ping{3}, true);
    // The Ping flushes first, moving the pointer to x 13 before Pong is sent.
    EXPECT_EQ(inj.Input(), (std::vector<InjectorCall>{InjectorCall::Move(13, 540)}));
    EXPECT_EQ(sent, (std::vector<protocol::Message>{protocol::Pong{3}}));

    // The connection ends behind a held-back move: the pointer still gets there
    // before the held button is released.
    inj.Clear();
    (void)s.Handle(protocol::Button{1, true});
    (void)s.Handle(protocol::Move{0, -40}, true);
    // Deactivate flushes y 540 − 40 = 500 before it releases button 1.
    s.Deactivate();
    EXPECT_EQ(inj.Input(), (std::vector<InjectorCall>{InjectorCall::Btn(1, true), InjectorCall::Move(13, 500),
                                                      InjectorCall::Btn(1, false)}));
    // Nothing is held back any more, so this Flush injects nothing.
    s.Flush();
    EXPECT_EQ(inj.Input().size(), 3u);
}

}  // namespace
}  // namespace client
