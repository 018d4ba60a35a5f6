// The connect loop, the handshake and the user commands, against the stand-in
// server on loopback.
#include <gtest/gtest.h>

#include <future>

#include "base/file.h"
#include "client/runner_fixture.h"
#include "protocol/format.h"

namespace client::testing {
namespace {

// Expected status texts, compared byte for byte with EXPECT_EQ, so any change to the runner's
// wording must be made here too. The first two are the text and default detail shown while a PIN
// is needed and no hint applies.
const char kNeedPINText[] = "Perlu dipasangkan: masukkan PIN";
const char kNeedPINDefault[] = "Ketik PIN 6 digit yang tampil di menu Quorvane di Mac.";
// Detail shown after the server rejects a stored key with the reason "pairing".
const char kHintPairing[] = "Mac tidak mengenali perangkat ini lagi. Masukkan PIN 6 digit dari menu Mac.";
const char kTimeoutDetail[] = "Server tidak menjawab (waktu habis).";
const char kRefusedDetail[] = "Koneksi ditolak — aplikasi Quorvane di Mac belum berjalan?";

// ---- pure helpers ----

TEST(RunnerErrors, HumanErrAndIsRefused) {
    // One error each of kTimeout, kConnRefused and no kind. The expected results show that
    // humanErr recognises the timeout even through a wrap, and passes a kindless error's message
    // through unchanged.
    const base::Error timeout(base::kTimeout, "read tcp 127.0.0.1:1->127.0.0.1:2: i/o timeout");
    const base::Error refused(base::kConnRefused, "dial tcp 127.0.0.1:9: connection refused");
    const base::Error other("dial tcp: no route to host");

    EXPECT_EQ(humanErr(timeout), kTimeoutDetail);
    EXPECT_EQ(humanErr(base::Error::Wrap(timeout, "outer: x")), kTimeoutDetail);
    EXPECT_EQ(humanErr(other), "dial tcp: no route to host");

    // isRefused still sees kConnRefused through one Wrap, and rejects both the timeout and the
    // kindless error.
    EXPECT_TRUE(isRefused(refused));
    EXPECT_TRUE(isRefused(base::Error::Wrap(refused, "wrapped")));
    EXPECT_FALSE(isRefused(timeout));
    EXPECT_FALSE(isRefused(other));

    // The refusal wrapped as the connect loop does keeps both kinds reachable.
    const base::Error wrapped =
        base::Error::Wrap(errRefused, refused, "connection refused: " + refused.Message());
    EXPECT_EQ(humanErr(wrapped), kRefusedDetail);
    EXPECT_TRUE(wrapped.Is(base::kConnRefused));

    // AsRejectError finds the reject under an added context. Detail() keeps the bare reason
    // "sibuk", while Message() carries the "ditolak: " prefix.
    const base::Error rj = base::Error::Wrap(rejectError("sibuk"), "ctx");
    ASSERT_NE(AsRejectError(rj), nullptr);
    EXPECT_EQ(AsRejectError(rj)->Detail(), "sibuk");
    EXPECT_EQ(rejectError("sibuk").Message(), "ditolak: sibuk");
    EXPECT_EQ(AsRejectError(other), nullptr);
}

// ---- commands without a running loop ----

class RunnerCommands : public RunnerTest {};

// Only Build, no Run: commands work without the connect loop. The length check counts bytes and
// comes before the digit check. "12345" and "123456 " fail on length. Four full-width digits are
// 12 bytes, so they also fail on length. "12a456" and "12345\xd9" are both 6 bytes and fail on the
// digit rule. Leading zeros, as in "000123", are accepted.
TEST_F(RunnerCommands, SubmitPINValidates) {
    const Config c = MakeConfig("127.0.0.1:1");
    Build(MakeOptions(c));
    struct Case {
        const char* pin;
        const char* err;  // nullptr: accepted
    } cases[] = {
        {"000123", nullptr},           {"12345", "PIN harus 6 digit"},
        {"12a456", "PIN harus 6 digit angka"}, {"123456 ", "PIN harus 6 digit"},
        {"", "PIN harus 6 digit"},     {"１２３４", "PIN harus 6 digit"},  // 12 bytes of full-width digits
        {"12345\xd9", "PIN harus 6 digit angka"},
    };
    // One runner takes every case in turn. An accepted PIN only goes into the pairing state, which
    // is never written, so nothing is checked on disk.
    for (const auto& tc : cases) {
        auto r = runner_->SubmitPIN(tc.pin);
        if (tc.err == nullptr) {
            EXPECT_TRUE(r.has_value()) << tc.pin;
        } else {
            ASSERT_FALSE(r.has_value()) << tc.pin;
            EXPECT_EQ(r.error().Message(), tc.err) << tc.pin;
        }
    }
}

TEST_F(RunnerCommands, SelectServerKeepsKeyOnlyForSameName) {
    struct Case {
        const char* name;
        std::string server, serverName, addr, newName;
        std::string wantServer, wantName, wantKey;
    } cases[] = {
        {"same address, other name: nothing changes", "10.0.0.5:24860", "Studio", "10.0.0.5", "Lain",
         "10.0.0.5:24860", "Studio", "k1"},
        {"new address, same name keeps key", "10.0.0.5:24860", "Studio", "10.0.0.6:443", "Studio",
         "10.0.0.6:443", "Studio", "k1"},
        {"new address, other name clears key", "10.0.0.5:24860", "Studio", "10.0.0.6", "Lain", "10.0.0.6:24860",
         "Lain", ""},
        {"new address, empty name clears key", "10.0.0.5:24860", "Studio", "[fe80::1]", "", "[fe80::1]:24860", "",
         ""},
        {"nothing chosen before keeps key", "", "", "mac.local", "", "mac.local:24860", "", "k1"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Every case reuses cfgPath_, so the previous case's file is removed first. Without this,
        // the check that an unchanged choice writes nothing would see a stale file.
        std::filesystem::remove(cfgPath_);
        const Config c = MakeConfig(tc.server, "k1", tc.serverName);
        // Build replaces runner_, so the previous case's runner is destroyed here.
        Build(MakeOptions(c));
        ASSERT_TRUE(runner_->SelectServer(tc.addr, tc.newName).has_value());
        const Status s = runner_->Status();
        EXPECT_EQ(s.Server, tc.wantServer);
        EXPECT_EQ(s.ServerName, tc.wantName);
        auto stored = Stored();
        // The want-server equals the old one only in the unchanged case, where Edit returned false
        // and no save ran.
        if (tc.wantServer == tc.server) {
            EXPECT_FALSE(stored.has_value()) << "an unchanged choice must not write the settings";
        } else {
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(stored->Server, tc.wantServer);
            EXPECT_EQ(stored->PairKey, tc.wantKey);
        }
    }
}

TEST_F(RunnerCommands, SelectServerRefusesBadAddressUnchanged) {
    const Config c = MakeConfig("10.0.0.5:24860", "k1");
    Build(MakeOptions(c));
    // Both addresses fail inside NormalizeAddr, before settings.Edit is reached, so the stored
    // server stays and no file appears.
    auto r = runner_->SelectServer("  ", "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "alamat kosong");
    r = runner_->SelectServer("a b", "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "alamat \"a b\" tidak valid");
    EXPECT_EQ(runner_->Status().Server, "10.0.0.5:24860");
    EXPECT_FALSE(Stored().has_value());
}

TEST_F(RunnerCommands, ForgetAndCmdAsCtrlAreSaved) {
    const Config c = MakeConfig("10.0.0.5:24860", "k1", "Studio");
    Build(MakeOptions(c));
    // SetCmdAsCtrl's Edit always returns true, so this writes the file at once, even though the
    // server is unchanged.
    runner_->SetCmdAsCtrl(false);
    EXPECT_FALSE(runner_->Status().CmdAsCtrl);
    ASSERT_TRUE(Stored().has_value());
    EXPECT_FALSE(Stored()->CmdAsCtrl);

    // ForgetServer clears the server, name and key but leaves DeviceID and the device name. The
    // file already exists from the save above, so stored is read without a has_value check.
    runner_->ForgetServer();
    const Status s = runner_->Status();
    EXPECT_EQ(s.Server, "");
    EXPECT_EQ(s.ServerName, "");
    const auto stored = Stored();
    EXPECT_EQ(stored->Server, "");
    EXPECT_EQ(stored->ServerName, "");
    EXPECT_EQ(stored->PairKey, "");
    EXPECT_EQ(stored->DeviceID, c.DeviceID);
    EXPECT_EQ(s.DeviceName, "PC Uji");
}

// FailGet makes the start-up image task keep retrying. ~Runner cancels life_, which must end that
// jthread inside its pause. The 5 s bound is below the 10 s the retries would take, so waiting
// them out fails the test.
TEST_F(RunnerCommands, RunnerGoesAtOnceWhileTheStartupImageIsRetried) {
    // The window never comes, so the start-up image is retried 20 x 500 ms;
    // the program's exit must not wait for that.
    MemoryClipboard clip;
    clip.FailGet(true);
    const Config c = MakeConfig();
    Options o = MakeOptions(c);
    o.Clipboard = &clip;
    Build(std::move(o));
    // The 100 ms sleep places the reset inside the first 500 ms pause rather than before the task
    // starts.
    std::this_thread::sleep_for(100ms);  // into the first pause
    auto gone = std::async(std::launch::async, [this] { runner_.reset(); });
    EXPECT_EQ(gone.wait_for(5s), std::future_status::ready) << "the retries run for 10 s";
    // Waits for the reset to finish before TearDown resets runner_ again.
    gone.wait();
}

TEST_F(RunnerCommands, EmptyConfigPathWritesNothing) {
    const Config c = MakeConfig("10.0.0.5:24860", "k1", "Studio");
    Options o = MakeOptions(c);
    // With an empty path, none of the three commands below may create the settings folder, but the
    // in-memory CmdAsCtrl still changes.
    o.ConfigPath.clear();
    Build(std::move(o));
    runner_->SetCmdAsCtrl(false);
    ASSERT_TRUE(runner_->SelectServer("10.0.0.9", "").has_value());
    runner_->ForgetServer();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Quorvane"));
    EXPECT_FALSE(runner_->Status().CmdAsCtrl);
}

// A save that hangs (here in the key's protection, as a slow disk or DPAPI
// would) must not hold up a snapshot: the window thread takes one at every change.
TEST_F(RunnerCommands, SlowSaveDoesNotHoldUpStatus) {
    Config c = MakeConfig("10.0.0.5:24860", "k1", "Studio");
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false;
    // This protect hook blocks the save inside key protection until release is set. It sets
    // entered so the test knows the save is in progress before asking for a snapshot.
    c.codec.protect = [&](std::string_view key) -> base::Result<std::string> {
        std::unique_lock l(m);
        entered = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
        return std::string(key);
    };
    Build(MakeOptions(c));

    std::thread command([&] { runner_->SetCmdAsCtrl(false); });
    bool saving;
    {
        std::unique_lock l(m);
        // Bounded wait, so a save that never reaches protect fails the test instead of hanging it.
        saving = cv.wait_for(l, kBound, [&] { return entered; });
    }
    // Status is taken on another thread while the save is blocked. It must answer because each
    // part is copied under its own lock and the settings are saved off their lock.
    auto snapshot = std::async(std::launch::async, [&] { return runner_->Status(); });
    const bool answered = snapshot.wait_for(kBound) == std::future_status::ready;
    {
        // release is set under the mutex, so the predicate in the hook sees it. command.join must
        // come after this, or the blocked save would never return.
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    command.join();

    ASSERT_TRUE(saving);
    ASSERT_TRUE(answered) << "Status waited for the settings file";
    const Status s = snapshot.get();
    // Already false while the save hangs, because cmdAsCtrl is stored before settings.Edit runs.
    EXPECT_FALSE(s.CmdAsCtrl);
    EXPECT_EQ(s.Server, "10.0.0.5:24860");
    ASSERT_TRUE(Stored().has_value());
    EXPECT_FALSE(Stored()->CmdAsCtrl);
}

// The settings file could not be read at start; the first save finds it
// readable and takes the stored identity back, which the runner then uses too.
TEST_F(RunnerCommands, IdentityTakenBackBySaveStaysInMemory) {
    Config c;
    // The start-up record counts as unreadable. The file is written only after Build, so the first
    // save is the first to find it readable and takes its server, name, device id and key.
    c.loadUnreadable = true;
    Build(MakeOptions(c));
    std::filesystem::create_directories(std::filesystem::path(cfgPath_).parent_path());
    ASSERT_TRUE(base::WriteFileOwnerOnly(
        cfgPath_, R"({"server":"10.0.0.2:24860","serverName":"Mac","deviceId":"id-9","pairKey":"k9",)"
                  R"("cmdAsCtrl":true,"name":"Meja"})"));

    runner_->SetCmdAsCtrl(false);
    const Status s = runner_->Status();
    EXPECT_EQ(s.Server, "10.0.0.2:24860");
    EXPECT_EQ(s.ServerName, "Mac");
    const auto stored = Stored();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->DeviceID, "id-9");
    EXPECT_EQ(stored->PairKey, "k9");
    EXPECT_FALSE(stored->CmdAsCtrl);
}

// The same start, but the user changes the server before the first save: what
// the user did wins, and only the identity this program never had (device id,
// name) comes from the file.
TEST_F(RunnerCommands, ServerCommandBeforeRecoveryIsNotUndone) {
    // Each case starts a fresh runner whose file becomes readable after Build, then runs a server
    // command before any other save. The command's server and name must win, the key stays empty,
    // and only the device id and name come from the file.
    struct Case {
        const char* name;
        std::function<void(Runner&)> command;
        std::string server, serverName;
    };
    const Case cases[] = {
        {"forget", [](Runner& r) { r.ForgetServer(); }, "", ""},
        {"select", [](Runner& r) { ASSERT_TRUE(r.SelectServer("10.0.0.7", "")); }, "10.0.0.7:24860", ""},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Removes the previous case's folder. Each case writes its own file after Build, so
        // recovery happens only at this case's first save.
        std::filesystem::remove_all(dir_);
        Config c;
        c.loadUnreadable = true;
        Build(MakeOptions(c));
        std::filesystem::create_directories(std::filesystem::path(cfgPath_).parent_path());
        ASSERT_TRUE(base::WriteFileOwnerOnly(
            cfgPath_, R"({"server":"10.0.0.2:24860","serverName":"Mac","deviceId":"id-9","pairKey":"k9",)"
                      R"("cmdAsCtrl":true,"name":"Meja"})"));

        tc.command(*runner_);
        // A second save after the recovery must not bring back the file's server or key either.
        runner_->SetCmdAsCtrl(false);  // a later save must not take it back either
        const Status s = runner_->Status();
        EXPECT_EQ(s.Server, tc.server);
        EXPECT_EQ(s.ServerName, tc.serverName);
        const auto stored = Stored();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->Server, tc.server);
        EXPECT_EQ(stored->ServerName, tc.serverName);
        EXPECT_EQ(stored->PairKey, "");
        EXPECT_EQ(stored->DeviceID, "id-9");
        EXPECT_EQ(stored->Name, "Meja");
        EXPECT_FALSE(stored->CmdAsCtrl);
    }
}

// ---- the connect loop against the stand-in server ----

class RunnerLoop : public RunnerTest {};

// With neither a key nor a PIN the loop shows the PIN question without dialing. After SubmitPIN,
// one Hello carries the PIN, no key, the identity and platform 1 (Options' 0 becomes 1). The
// issued key is then saved.
TEST_F(RunnerLoop, PairsByPINAndStoresKey) {
    auto peer = StartPeer();
    ASSERT_TRUE(peer);
    const Config c = MakeConfig(peer->Addr());
    Start(MakeOptions(c));

    Status s = WaitState(StateNeedPIN);
    EXPECT_EQ(s.Text, kNeedPINText);
    EXPECT_EQ(s.Detail, kNeedPINDefault);
    EXPECT_EQ(peer->Snapshot().accepted, 0) << "no connection without a key or a PIN";

    ASSERT_TRUE(runner_->SubmitPIN(peer->PIN()).has_value());
    s = WaitState(StateConnected);
    EXPECT_EQ(s.Text, "Terhubung ke " + peer->Addr());
    EXPECT_EQ(s.Detail, "Tepi kembali ke Mac: kiri.");
    // Connected but not active, since no Enter has arrived yet.
    EXPECT_FALSE(s.Active);

    const tools::PeerRecord rec = peer->Snapshot();
    ASSERT_EQ(rec.hellos.size(), 1u);
    EXPECT_EQ(rec.hellos[0].PIN, peer->PIN());
    EXPECT_EQ(rec.hellos[0].PairKey, "");
    EXPECT_EQ(rec.hellos[0].Name, "PC Uji");
    EXPECT_EQ(rec.hellos[0].DeviceID, c.DeviceID);
    EXPECT_EQ(rec.hellos[0].Version, 1);
    EXPECT_EQ(rec.hellos[0].Platform, 1);
    EXPECT_EQ(rec.hellos[0].Width, 1920);
    EXPECT_EQ(rec.hellos[0].Height, 1080);
    ASSERT_EQ(rec.issuedKeys.size(), 1u);
    const auto stored = Stored();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->PairKey, rec.issuedKeys[0]);

    // Neither the key nor the PIN reaches the log.
    for (const auto& line : logs_.Lines()) {
        EXPECT_EQ(line.find(rec.issuedKeys[0]), std::string::npos) << line;
        EXPECT_EQ(line.find(peer->PIN()), std::string::npos) << line;
    }
    EXPECT_TRUE(logs_.Has("HELLO terkirim ke " + peer->Addr() + " (layar 1920x1080, pairKey=false)"));
    EXPECT_TRUE(logs_.Has("WELCOME: returnEdge=kiri speed=1"));
}

// The peer already knows "kunci-lama", so the stored key is accepted. The Text uses the stored
// server name instead of the address, unlike the pairing test, which has no name.
TEST_F(RunnerLoop, RestartsWithStoredKeyWithoutWriting) {
    auto peer = StartPeer();
    ASSERT_TRUE(peer);
    peer->PreloadKey("kunci-lama");
    const Config c = MakeConfig(peer->Addr(), "kunci-lama", "Mac Uji");
    Start(MakeOptions(c));
    // A pending PIN is not sent while a key is stored.
    ASSERT_TRUE(runner_->SubmitPIN("999999").has_value());

    const Status s = WaitState(StateConnected);
    EXPECT_EQ(s.Text, "Terhubung ke Mac Uji");
    const tools::PeerRecord rec = peer->Snapshot();
    ASSERT_GE(rec.hellos.size(), 1u);
    EXPECT_EQ(rec.hellos.back().PairKey, "kunci-lama");
    EXPECT_EQ(rec.hellos.back().PIN, "");
    // The Welcome confirmed the stored key: nothing to write.
    EXPECT_FALSE(std::filesystem::exists(cfgPath_));
}

// The peer does not know the stored key and rejects with "pairing". The loop must ask for a PIN at
// once with kHintPairing, and save the cleared key. The 1 h retry means any pause would stall the
// waits below and show up as a failure.
TEST_F(RunnerLoop, RejectPairingAsksForPINAtOnce) {
    auto peer = StartPeer();
    ASSERT_TRUE(peer);
    const Config c = MakeConfig(peer->Addr(), "kunci-basi");
    Options o = MakeOptions(c);
    timing_.retry = 1h;  // a retrying pause would hang the test
    Start(std::move(o));

    const Status s = WaitState(StateNeedPIN);
    EXPECT_EQ(s.Detail, kHintPairing);
    EXPECT_FALSE(SawState(StateRetrying));
    EXPECT_EQ(peer->Snapshot().rejects, std::vector<std::string>{"pairing"});
    ASSERT_TRUE(Stored().has_value());
    EXPECT_EQ(Stored()->PairKey, "");
    EXPECT_TRUE(logs_.Has("REJECT: \"pairing\""));

    // A wrong PIN: the hint names the server's reason, and the PIN is gone.
    ASSERT_TRUE(runner_->SubmitPIN(peer->PIN() == "000000" ? "111111" : "000000").has_value());
    const Status s2 = WaitStatus([](const Status& st) {
        return st.State == StateNeedPIN && st.Detail.starts_with("PIN ditolak (");
    });
    const auto rejects = peer->Snapshot().rejects;
    ASSERT_EQ(rejects.size(), 2u);
    // The hint quotes the server's second reject reason between the parentheses.
    EXPECT_EQ(s2.Detail, "PIN ditolak (" + rejects[1] + "). Periksa PIN di menu Mac lalu coba lagi.");
    EXPECT_FALSE(SawState(StateRetrying));

    // The right PIN clears the hint.
    ASSERT_TRUE(runner_->SubmitPIN(peer->PIN()).has_value());
    WaitState(StateConnected);
}

// Any reason other than "pairing" shows the retrying state with the reason. It redials after the
// short pause with the same key and writes nothing. Clearing the reason lets the next attempt
// connect.
TEST_F(RunnerLoop, OtherRejectRetriesWithSameKey) {
    auto peer = StartPeer();
    ASSERT_TRUE(peer);
    peer->PreloadKey("k1");
    peer->SetRejectReason("sibuk");
    const Config c = MakeConfig(peer->Addr(), "k1");
    // Build without Run, so the PIN is pending before the first dial.
    Build(MakeOptions(c));
    // A pending PIN is not sent beside a stored key, so this Reject is not about it.
    ASSERT_TRUE(runner_->SubmitPIN("999999").has_value());
    StartRun();

    const Status s = WaitState(StateRetrying);
    EXPECT_EQ(s.Text, "Ditolak server, mencoba lagi…");
    EXPECT_EQ(s.Detail, "Alasan: sibuk");
    // At least two Hellos prove a redial, and every one must still carry "k1".
    ASSERT_TRUE(WaitPeer(*peer, [](const tools::PeerRecord& r) { return r.hellos.size() >= 2; }));
    for (const auto& h : peer->Snapshot().hellos) EXPECT_EQ(h.PairKey, "k1");
    EXPECT_FALSE(std::filesystem::exists(cfgPath_));

    peer->SetRejectReason("");
    WaitState(StateConnected);
}

// The peer accepts but never answers. The 1 s io deadline from FastTiming ends the read, and the
// retrying state shows the timeout detail.
TEST_F(RunnerLoop, SilentServerTimesOut) {
    auto peer = StartPeer();
    ASSERT_TRUE(peer);
    peer->SetSilent(true);
    const Config c = MakeConfig(peer->Addr(), "k1");
    Start(MakeOptions(c));
    const Status s = WaitState(StateRetrying);
    EXPECT_EQ(s.Text, "Terputus, mencoba lagi…");
    EXPECT_EQ(s.Detail, kTimeoutDetail);
}

TEST_F(RunnerLoop, RefusedPortShowsRefusal) {
    // DeadTcpPort's listener is already closed, so the dial is refused and the detail is the
    // refusal text.
    const Config c = MakeConfig("127.0.0.1:" + std::to_string(DeadTcpPort()), "k1");
    Start(MakeOptions(c));
    const Status s = WaitState(StateRetrying);
    EXPECT_EQ(s.Text, "Terputus, mencoba lagi…");
    EXPECT_EQ(s.Detail, kRefusedDetail);
}

// The peer sends a Ping with Seq 7 before its Welcome. The runner must answer it with a Pong
// echoing 7 even during the handshake, while its own pings count 1, 2, 3….
TEST_F(RunnerLoop, PingBeforeWelcomeAnsweredAndKeepAliveCounts) {
    auto peer = StartPeer();
    ASSERT_TRUE(peer);
    peer->PreloadKey("k1");
    peer->SetPingBeforeWelcome(true);
    const Config c = MakeConfig(peer->Addr(), "k1");
    Options o = MakeOptions(c);
    timing_.ping = 1s;  // the product's interval
    // io is above the 1 s ping interval, so a few missed pings do not end the session before two
    // are counted.
    timing_.io = 4s;
    Start(std::move(o));
    WaitState(StateConnected);

    ASSERT_TRUE(WaitPeer(*peer, [](const tools::PeerRecord& r) { return r.Count<protocol::Ping>() >= 2; }));
    const tools::PeerRecord rec = peer->Snapshot();
    const auto pongs = rec.All<protocol::Pong>();
    ASSERT_FALSE(pongs.empty());
    EXPECT_EQ(pongs[0].Seq, 7u);
    const auto pings = rec.All<protocol::Ping>();
    for (std::size_t i = 0; i < pings.size(); ++i) EXPECT_EQ(pings[i].Seq, i + 1);
}

// The keep-alive keeps its one-second rhythm, and a send that blocked for
// seconds costs the pings it missed instead of sending them back to back.
TEST(KeepAlive, NextPingNeverCatchesUp) {
    using Clock = std::chrono::steady_clock;
    // The cases fit one rule: while the send ends before due + 1 s, the next tick is due + 1 s;
    // otherwise it is the send's end + 1 s. For example, 3500 ms gives 4500 ms, so the missed
    // ticks are skipped rather than sent in a burst.
    const Clock::time_point due{std::chrono::seconds(100)};
    struct Case {
        const char* name;
        std::chrono::milliseconds sentAfter;  // how long after `due` the send returned
        std::chrono::milliseconds next;       // the next tick, after `due`
    };
    const Case cases[] = {
        {"on time", 0ms, 1000ms},
        {"short send", 200ms, 1000ms},
        {"send returns exactly at the next tick", 1000ms, 2000ms},
        {"blocked 3.5 s", 3500ms, 4500ms},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(nextPing(due, due + tc.sentAfter, 1000ms) - due, tc.next);
    }
}

TEST_F(RunnerLoop, SessionActivityShowsInStatus) {
    auto peer = StartPeer();
    ASSERT_TRUE(peer);
    peer->PreloadKey("k1");
    const Config c = MakeConfig(peer->Addr(), "k1", "Studio");
    Start(MakeOptions(c));
    WaitState(StateConnected);

    // An Enter makes the session active, and the Text then gains the " — aktif" suffix.
    ASSERT_TRUE(peer->Send(protocol::Enter{32768}).has_value());
    Status s = WaitStatus([](const Status& st) { return st.Active; });
    EXPECT_EQ(s.Text, "Terhubung ke Studio — aktif");
    EXPECT_EQ(s.State, StateConnected);

    // A key held when the connection drops is released on the way out.
    ASSERT_TRUE(peer->Send(protocol::Key{0x04, true, 0}).has_value());
    // WaitStatus serves as a poll here. Its predicate ignores the snapshot and checks the injector
    // for a key-down, retrying at each change or every 50 ms.
    WaitStatus([this](const Status&) {
        for (const auto& call : inj_.Input())
            if (call.kind == InjectorCall::Kind::Key && call.down) return true;
        return false;
    });
    // Closing the peer's side ends the session. The last injector call must be the release of the
    // held key, and the active flag must clear.
    peer->CloseConn();
    s = WaitState(StateRetrying);
    EXPECT_FALSE(s.Active);
    const auto input = inj_.Input();
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(input.back().kind, InjectorCall::Kind::Key);
    EXPECT_FALSE(input.back().down);
    bool logged = false;
    for (const auto& line : logs_.Lines()) logged = logged || line.starts_with("koneksi putus: ");
    EXPECT_TRUE(logged);
}

// Forgetting while connected drops the attempt at once through the slot. History must show the
// retrying state with the drop's own detail before the loop, now without a server, turns to
// searching.
TEST_F(RunnerLoop, ForgetAfterWelcomeDropsWithItsOwnText) {
    auto peer = StartPeer();
    ASSERT_TRUE(peer);
    peer->PreloadKey("k1");
    const Config c = MakeConfig(peer->Addr(), "k1");
    Options o = MakeOptions(c);
    // With a 1 h retry, only the command's wake can end the pause, so reaching searching proves
    // ForgetServer woke the loop.
    timing_.retry = 1h;  // only the command's token may end the pause
    Start(std::move(o));
    WaitState(StateConnected);

    runner_->ForgetServer();
    WaitState(StateSearching);
    bool sawDrop = false;
    for (const auto& h : History())
        sawDrop = sawDrop || (h.State == StateRetrying && h.Detail == "koneksi ditutup (server diganti/dilupakan)");
    EXPECT_TRUE(sawDrop);
    EXPECT_TRUE(WaitPeer(*peer, [](const tools::PeerRecord& r) { return r.closed >= 1; }));
}

TEST_F(RunnerLoop, ReconnectDropsAConnectionThatMayBeDeadAndDialsAtOnce) {
    auto peer = StartPeer();
    ASSERT_TRUE(peer);
    peer->PreloadKey("k1");
    const Config c = MakeConfig(peer->Addr(), "k1", "Studio");
    // Neither the read deadline nor the retry pause may end anything here.
    timing_.io = 1h;
    timing_.retry = 1h;
    Start(MakeOptions(c));
    WaitState(StateConnected);
    ASSERT_TRUE(peer->Send(protocol::Enter{32768}).has_value());
    ASSERT_TRUE(peer->Send(protocol::Key{0x04, true, 0}).has_value());
    WaitStatus([this](const Status&) {
        for (const auto& call : inj_.Input())
            if (call.kind == InjectorCall::Kind::Key && call.down) return true;
        return false;
    });

    // Asleep, the Mac's side went away without a word; on waking the old
    // socket is still open and silent.
    peer->SilenceCurrent();
    runner_->Reconnect("bangun dari tidur");
    EXPECT_TRUE(WaitPeer(*peer, [](const tools::PeerRecord& r) { return r.welcomed >= 2; }));
    WaitState(StateConnected);
    EXPECT_FALSE(SawState(StateRetrying)) << "no retry pause shown";
    const auto input = inj_.Input();
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(input.back().kind, InjectorCall::Kind::Key) << "the held key was released";
    EXPECT_FALSE(input.back().down);

    // In a retry pause (the Mac had closed the connection) it dials at once too.
    peer->CloseConn();
    // This is the 1 h retry pause. Reaching a third Welcome proves that Reconnect ends the pause
    // too, and its reason is logged.
    WaitState(StateRetrying);
    runner_->Reconnect("alamat IP berubah");
    EXPECT_TRUE(WaitPeer(*peer, [](const tools::PeerRecord& r) { return r.welcomed >= 3; }));
    bool logged = false;
    for (const auto& line : logs_.Lines()) logged = logged || line == "menghubungkan ulang: alamat IP berubah";
    EXPECT_TRUE(logged);
}

// No key and no PIN: the loop waits for a PIN without dialing. Reconnect finds no attempt to drop,
// so after it wakes the loop the question stays and no connecting state appears.
TEST_F(RunnerLoop, ReconnectWithoutAnAttemptOnlyWakesTheLoop) {
    // Waiting for a PIN: nothing to drop, and the question stays.
    const Config c = MakeConfig("127.0.0.1:" + std::to_string(DeadTcpPort()));
    Start(MakeOptions(c));
    WaitState(StateNeedPIN);
    runner_->Reconnect("bangun dari tidur");
    // Gives the woken loop time to act before the state is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(runner_->Status().State, StateNeedPIN);
    EXPECT_FALSE(SawState(StateConnecting));
}

// The first peer is silent, so the handshake hangs after its Hello. The io of 5 s keeps it from
// timing out before the switch. The new address has no name, so the key is cleared, and the
// pending PIN goes to the second peer.
TEST_F(RunnerLoop, SelectServerDuringHandshakeStoresNoKey) {
    auto first = StartPeer();
    auto second = StartPeer();
    ASSERT_TRUE(first && second);
    first->SetSilent(true);
    const Config c = MakeConfig(first->Addr());
    Options o = MakeOptions(c);
    timing_.io = 5s;
    Start(std::move(o));
    ASSERT_TRUE(runner_->SubmitPIN(first->PIN()).has_value());
    ASSERT_TRUE(WaitPeer(*first, [](const tools::PeerRecord& r) { return r.hellos.size() == 1; }));

    ASSERT_TRUE(runner_->SelectServer(second->Addr(), "").has_value());
    // The first server answers too late: its key must not be kept.
    (void)first->Send(protocol::Welcome{"kunci-server-lama", 1, 1.0f});
    // The still pending PIN goes to the new server, without the old server's key.
    ASSERT_TRUE(WaitPeer(*second, [](const tools::PeerRecord& r) { return !r.hellos.empty(); }));
    EXPECT_EQ(second->Snapshot().hellos[0].PairKey, "");
    EXPECT_EQ(runner_->Status().Server, second->Addr());
    const auto stored = Stored();
    ASSERT_TRUE(stored.has_value());
    EXPECT_NE(stored->PairKey, "kunci-server-lama");
}

// The expected sizes fit bounds given as left, top, right, bottom. 70000 − (−10000) = 80000 is
// clamped to 65535. A zero width and a negative height both become 0.
TEST_F(RunnerLoop, AnnouncedDesktopSizeIsClamped) {
    struct Case {
        const char* name;
        Rect bounds;
        std::uint16_t w, h;
    } cases[] = {
        {"wider than 65535", {-10000, 0, 70000, 1080}, 65535, 1080},
        {"empty", {100, 100, 100, 50}, 0, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto peer = StartPeer();
        ASSERT_TRUE(peer);
        peer->PreloadKey("k1");
        // The injector's desktop is what the Hello announces, so it is set before Start.
        inj_.SetDesktop(Desktop{tc.bounds, {}});
        const Config c = MakeConfig(peer->Addr(), "k1");
        Start(MakeOptions(c));
        ASSERT_TRUE(WaitPeer(*peer, [](const tools::PeerRecord& r) { return !r.hellos.empty(); }));
        EXPECT_EQ(peer->Snapshot().hellos[0].Width, tc.w);
        EXPECT_EQ(peer->Snapshot().hellos[0].Height, tc.h);
        // Each case ends its Run before the next Start replaces thread_ and runner_.
        EXPECT_TRUE(Stop());
    }
}

// Shutting down at any stage ends Run at once, and never shows a retry.
TEST_F(RunnerLoop, ShutdownDuringHandshakeAndSessionEndsRun) {
    // Stops once after the Hello to a silent peer (handshake) and once after the Welcome
    // (session). The 30 s io and ping keep any timeout from ending the attempt first. Stop must
    // report that Run ended, with no retrying state in between.
    for (bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "handshake" : "session");
        auto peer = StartPeer();
        ASSERT_TRUE(peer);
        peer->PreloadKey("k1");
        peer->SetSilent(silent);
        const Config c = MakeConfig(peer->Addr(), "k1");
        Options o = MakeOptions(c);
        timing_.io = 30s;
        timing_.ping = 30s;
        Start(std::move(o));
        if (silent) {
            ASSERT_TRUE(WaitPeer(*peer, [](const tools::PeerRecord& r) { return !r.hellos.empty(); }));
        } else {
            WaitState(StateConnected);
        }
        EXPECT_TRUE(Stop());
        EXPECT_FALSE(SawState(StateRetrying));
        EXPECT_NE(runner_->Status().State, StateRetrying);
    }
}

TEST_F(RunnerLoop, ShutdownDuringDialEndsRun) {
    // An address that normally swallows the connection attempt; when this
    // network refuses it at once instead, the dial stage cannot be shown here.
    const Config c = MakeConfig("10.255.255.1:9", "k1");
    Options o = MakeOptions(c);
    timing_.dial = 30s;
    timing_.io = 30s;
    Start(std::move(o));
    WaitState(StateConnecting);
    std::this_thread::sleep_for(200ms);
    // If the retrying state appeared within 200 ms, the dial failed at once, and the dial stage
    // cannot be tested on this network.
    if (SawState(StateRetrying)) GTEST_SKIP() << "the dial failed at once on this network";
    EXPECT_TRUE(Stop());
    EXPECT_FALSE(SawState(StateRetrying));
}

}  // namespace
}  // namespace client::testing
