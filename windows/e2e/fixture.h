// A program already paired with the stand-in Mac and connected to it, hidden
// in the tray so that injected clicks land on the empty desktop.
#pragma once

#include <gtest/gtest.h>

#include "e2e/program.h"

namespace e2e {

class Connected : public ::testing::Test {
protected:
    static constexpr const char* kKey = "kunci-e2e";

    void SetUp() override {
        auto m = Mac::Start();
        ASSERT_TRUE(m) << m.error().Message();
        mac = std::move(*m);
        mac.peer->PreloadKey(kKey);
        ASSERT_TRUE(program.Seed(mac.Addr(), kKey));
        ASSERT_TRUE(program.Start(Args()));
        ASSERT_TRUE(WaitSession(1)) << program.Log();
    }

    void TearDown() override {
        program.Kill();
        StopClipboardServers();
    }

    // The program's command line; by default hidden in the tray.
    virtual std::vector<std::string> Args() const { return {"-tray"}; }

    // Waits for the n-th Welcome and a Ping after it: the session runs.
    bool WaitSession(int n) {
        using namespace std::chrono_literals;
        if (!mac.peer->WaitFor([n](const tools::PeerRecord& r) { return r.welcomed >= n; }, 30s)) return false;
        const int pings = mac.peer->Snapshot().Count<protocol::Ping>();
        return mac.peer->WaitFor([pings](const tools::PeerRecord& r) { return r.Count<protocol::Ping>() > pings; },
                                 10s);
    }

    bool Send(const protocol::Message& m) { return static_cast<bool>(mac.peer->Send(m)); }

    Mac mac;
    Program program;
};

}  // namespace e2e
