// quorvane-burst-bench: how fast quorvane.exe under Wine applies a burst of
// moves whose frames arrive together, beside a bare SendInput loop of the same
// count on the same display, in one run.
//
//   quorvane-burst-bench [MOVES [ROUNDS]]      defaults 10000 and 3
//
// Runs inside the Wine environment of scripts/wine-env (like e2e_test) and
// needs the Windows build's quorvane.exe, quorvane-probe.exe and
// bench/sendinput_loop.exe. A burst is timed from the one write that carries
// its moves and a Ping to the program's Pong: the program answers in order, so
// every move before the Ping has been applied by then.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/burst.h"
#include "e2e/program.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int fail(const std::string& text, const e2e::Program* program = nullptr) {
    std::fprintf(stderr, "burst-bench: FAILED: %s\n", text.c_str());
    if (program != nullptr) std::fprintf(stderr, "--- quorvane.log ---\n%s\n", program->Log().c_str());
    return 1;
}

// Seconds the bare loop took for `moves` calls, or a negative value.
double bareLoop(int moves) {
    const e2e::Paths& p = e2e::ToolPaths();
    const e2e::CommandResult r = e2e::Run({p.wine, p.sendInputLoop, std::to_string(moves)}, 600s);
    std::istringstream in(r.output);
    std::string word;
    int n = 0;
    double seconds = -1;
    while (in >> word) {
        if (word == "sendinput" && in >> n >> seconds) break;
    }
    if (r.exit != 0 || n != moves) {
        std::fprintf(stderr, "sendinput_loop: exit %d, output:\n%s\n", r.exit, r.output.c_str());
        return -1;
    }
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int moves = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (moves < 2 || rounds < 1) {
        std::fprintf(stderr, "usage: quorvane-burst-bench [MOVES [ROUNDS]]\n");
        return 2;
    }

    auto mac = e2e::Mac::Start();
    if (!mac) return fail("stand-in Mac: " + mac.error().Message());
    mac->peer->PreloadKey("kunci-bench");
    e2e::Program program;
    if (!program.Seed(mac->Addr(), "kunci-bench")) return fail("cannot write the settings");
    if (auto s = program.Start({"-tray"}); !s) return fail("cannot start quorvane.exe: " + s.error().Message());
    if (!mac->peer->WaitFor([](const tools::PeerRecord& r) { return r.welcomed >= 1; }, 60s))
        return fail("no session", &program);

    std::uint32_t seq = 0x8E000000;
    std::vector<double> bare, burst;
    for (int round = 1; round <= rounds; ++round) {
        const double b = bareLoop(moves);
        if (b <= 0) return fail("the bare SendInput loop did not run");
        bare.push_back(b);

        if (!mac->peer->Send(protocol::Enter{32768}) || !mac->peer->Send(protocol::Ping{++seq}) ||
            !e2e::WaitPong(*mac->peer, seq, 30s))
            return fail("Enter was not applied", &program);
        auto msgs = e2e::Zigzag({2, 540}, {1002, 540}, moves);
        msgs.push_back(protocol::Ping{++seq});
        const auto t0 = Clock::now();
        if (!mac->peer->SendBurst(msgs)) return fail("cannot send the burst", &program);
        if (!e2e::WaitPong(*mac->peer, seq, 600s)) return fail("the burst was not applied", &program);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        burst.push_back(s);
        (void)mac->peer->Send(protocol::Release{});
        const auto at = e2e::PointerPos();
        std::printf("round %d: bare loop %8.1f ms (%6.0f/s)   burst %8.1f ms (%8.0f/s)   ratio %.3f   pointer %d,%d\n",
                    round, b * 1e3, moves / b, s * 1e3, moves / s, s / b, at ? at->x : -1, at ? at->y : -1);
        std::fflush(stdout);
    }
    const double b = median(bare), s = median(burst);
    std::printf("median of %d rounds, %d moves: bare SendInput loop %.1f ms (%.0f moves/s); burst applied in %.1f ms "
                "(%.0f moves/s); burst/bare time ratio %.3f\n",
                rounds, moves, b * 1e3, moves / b, s * 1e3, moves / s, s / b);
    program.Kill();
    return 0;
}
