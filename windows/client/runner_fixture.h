// Test support for the runner tests: a real Runner on loopback with short
// durations, a temporary settings folder, and waiting on status snapshots.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/net.h"
#include "client/config.h"
#include "client/runner.h"
#include "client/testing.h"
#include "protocol/protocol.h"
#include "tools/peer.h"

namespace client::testing {

using namespace std::chrono_literals;

// Generous bound for anything the runner should do "soon".
inline constexpr auto kBound = 10s;

inline RunnerTiming FastTiming() {
    RunnerTiming t;
    t.dial = 2s;
    t.io = 1s;
    t.ping = 250ms;
    t.retry = 300ms;
    t.search = 100ms;
    t.needPIN = 1h;  // only a wake-up may end it
    t.discovery.retry = 200ms;
    t.discovery.readPause = 20ms;
    return t;
}

// A port nobody listens on (the listener is closed again at once).
inline std::uint16_t DeadTcpPort() {
    auto l = base::TcpListener::Listen("127.0.0.1", 0);
    EXPECT_TRUE(l.has_value());
    return l ? l->Port() : 1;
}

inline std::uint16_t FreeUdpPort() {
    auto u = base::UdpSocket::Bind(0);
    EXPECT_TRUE(u.has_value());
    return u ? u->Port() : 0;
}

inline std::unique_ptr<tools::Peer> StartPeer(tools::PeerOptions o = {}) {
    if (o.pin.empty()) o.pin = "123456";
    auto p = tools::Peer::Start(std::move(o));
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Message());
    return p ? std::move(*p) : nullptr;
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("quorvane_runner_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        cfgPath_ = (dir_ / "Quorvane" / "config.json").string();
    }

    void TearDown() override {
        Stop();
        ready_.store(nullptr);
        runner_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A settings record with an identity; the server and key as given.
    static Config MakeConfig(std::string server = {}, std::string key = {}, std::string serverName = {}) {
        Config c;
        c.Server = std::move(server);
        c.ServerName = std::move(serverName);
        c.PairKey = std::move(key);
        c.DeviceID = "0f8fad5b-d9cb-469f-a165-70867728950e";
        c.Name = "PC Uji";
        return c;
    }

    Options MakeOptions(const Config& c) {
        Options o;
        o.ConfigPath = cfgPath_;
        o.Config = &c;  // copied by NewRunner
        o.Injector = &inj_;
        o.OnChange = [this] { onChange(); };
        o.Logf = logs_.Logf();
        o.DiscoveryPort = -1;
        return o;
    }

    // Builds the runner with the test's timing_, dialer_ and clock_.
    void Build(Options o) {
        runner_ = std::make_unique<Runner>(std::move(o), timing_, dialer_, clock_);
        ready_.store(runner_.get());
    }

    void StartRun() {
        ctx_ = base::Context::Root();
        done_ = false;
        running_ = true;
        thread_ = std::thread([this] {
            runner_->Run(ctx_);
            {
                std::lock_guard g(mu_);
                done_ = true;
            }
            cv_.notify_all();
        });
    }

    void Start(Options o) {
        Build(std::move(o));
        StartRun();
    }

    // Cancels Run and waits for it; false when Run did not end within the bound.
    bool Stop() {
        if (!running_) return true;
        ctx_.Cancel();
        bool ended;
        {
            std::unique_lock lock(mu_);
            ended = cv_.wait_for(lock, kBound, [this] { return done_; });
        }
        if (ended) {
            thread_.join();
            running_ = false;
        } else {
            thread_.detach();  // the test has failed; do not hang the whole program
        }
        return ended;
    }

    // Waits until a snapshot satisfies `pred`; returns the last snapshot.
    Status WaitStatus(const std::function<bool(const Status&)>& pred, std::chrono::milliseconds bound = kBound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        std::unique_lock lock(mu_);
        for (;;) {
            lock.unlock();
            Status s = runner_->Status();
            lock.lock();
            if (pred(s)) return s;
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "status not reached; last: state " << s.State << " \"" << s.Text << "\" / \""
                              << s.Detail << "\"";
                return s;
            }
            cv_.wait_for(lock, 50ms);
        }
    }

    Status WaitState(State want, std::chrono::milliseconds bound = kBound) {
        return WaitStatus([want](const Status& s) { return s.State == want; }, bound);
    }

    // Every snapshot taken at an OnChange so far.
    std::vector<Status> History() {
        std::lock_guard g(mu_);
        return history_;
    }

    bool SawState(State s) {
        for (const auto& h : History())
            if (h.State == s) return true;
        return false;
    }

    // The settings file as stored now (nullopt when there is none).
    std::optional<Config> Stored() {
        if (!std::filesystem::exists(cfgPath_)) return std::nullopt;
        return LoadConfig(cfgPath_).cfg;
    }

    // Waits until the settings file satisfies `pred` (a save made on one of the
    // runner's tasks lands after the change it shows in Status).
    std::optional<Config> WaitStored(const std::function<bool(const Config&)>& pred) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        for (;;) {
            auto c = Stored();
            if (c && pred(*c)) return c;
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "settings file not as expected";
                return c;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    static bool WaitPeer(tools::Peer& p, const std::function<bool(const tools::PeerRecord&)>& pred) {
        return p.WaitFor(pred, std::chrono::duration_cast<std::chrono::milliseconds>(kBound));
    }

    std::filesystem::path dir_;
    std::string cfgPath_;
    RecordingInjector inj_;
    LogLines logs_;
    RunnerTiming timing_ = FastTiming();
    Dialer* dialer_ = nullptr;  // null: the network as addressed
    MonoClock clock_;           // empty: steady_clock
    std::unique_ptr<Runner> runner_;

private:
    void onChange() {
        Runner* r = ready_.load();
        if (r == nullptr) return;
        Status s = r->Status();
        {
            std::lock_guard g(mu_);
            history_.push_back(std::move(s));
        }
        cv_.notify_all();
    }

    std::atomic<Runner*> ready_{nullptr};
    base::Context ctx_ = base::Context::Root();
    std::thread thread_;
    bool running_ = false;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::vector<Status> history_;
};

}  // namespace client::testing
