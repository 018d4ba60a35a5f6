// quorvane-demo: the whole product on one Linux machine, for a first look.
// Starts the stand-in Mac on loopback and the real quorvane.exe under Wine,
// pairs them through the window, drives the pointer across the screen, passes
// clipboard text both ways, says what happened at each step, and leaves the
// program running until Ctrl+C. scripts/run starts it inside the Wine
// environment of scripts/wine-env.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "e2e/program.h"

namespace {
using namespace std::chrono_literals;
using e2e::Point;

void step(const std::string& text) {
    std::printf("demo: %s\n", text.c_str());
    std::fflush(stdout);
}

int fail(const std::string& text, const e2e::Program* program = nullptr) {
    std::fprintf(stderr, "demo: FAILED: %s\n", text.c_str());
    if (program != nullptr) std::fprintf(stderr, "--- quorvane.log ---\n%s\n", program->Log().c_str());
    return 1;
}

std::string where() {
    const auto p = e2e::PointerPos();
    return p ? std::to_string(p->x) + "," + std::to_string(p->y) : std::string("unknown");
}

void waitForCtrlC(const sigset_t& set) {
    int sig = 0;
    sigwait(&set, &sig);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: quorvane-demo   (see scripts/run)\n");
        return std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    // Ctrl+C is taken with sigwait below; blocked before any thread starts so
    // that no other thread receives it.
    // A shell starting us in the background leaves SIGINT ignored, and an
    // ignored signal never reaches sigwait.
    signal(SIGINT, SIG_DFL);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

    tools::PeerOptions o;
    o.port = 24860;  // the real server's port, when it is free
    auto mac = e2e::Mac::Start(o);
    if (!mac) {
        o.port = 0;
        mac = e2e::Mac::Start(o);
    }
    if (!mac) return fail("cannot start the stand-in Mac: " + mac.error().Message());
    step("1. the stand-in Mac (quorvane-peer) listens on " + mac->Addr() + "; its PIN is " + mac->peer->PIN());

    e2e::Program program;
    if (auto s = program.Start({"-server", mac->Addr()}); !s) return fail("cannot start quorvane.exe: " + s.error().Message());
    const e2e::WindowDump shown = program.WaitWindow([](const e2e::WindowDump& d) { return d.visible; });
    if (!shown.found) return fail("the window did not appear", &program);
    step("2. quorvane.exe runs under Wine (settings and log in " + program.Folder().string() + ")");
    step("   its window says: \"" + program.WaitStatus("Perlu dipasangkan").Text(app::idStatus) + "\"");

    step("3. typing the PIN into the window and pressing Enter");
    if (auto paired = e2e::PairThroughWindow(program, *mac); !paired) return fail(paired.error().Message(), &program);
    step("   paired; the window says: \"" + program.Dump().Text(app::idStatus) + "\"");

    auto send = [&](const protocol::Message& m) { return static_cast<bool>(mac->peer->Send(m)); };
    step("4. the Mac's pointer crosses onto this screen at the left edge and runs to the right");
    send(protocol::Enter{32768});
    std::this_thread::sleep_for(300ms);
    step("   pointer at " + where());
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 10; ++j) {
            send(protocol::Move{40, 0});
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(200ms);
        step("   pointer at " + where());
    }
    step("   the window says: \"" + program.Dump().Text(app::idStatus) + "\"");

    step("5. the Mac puts text on the clipboard");
    send(protocol::ClipboardMsg{"Halo dari Mac"});
    e2e::Eventually([] { return e2e::ClipboardText() == "Halo dari Mac"; }, 10s);
    step("   this PC's clipboard now holds: \"" + e2e::ClipboardText().value_or("") + "\"");

    step("6. text is copied on this PC, then the pointer runs back over the left edge");
    e2e::SetClipboard("UTF8_STRING", "Halo dari PC");
    for (int i = 0; i < 12; ++i) {
        send(protocol::Move{-200, 0});
        std::this_thread::sleep_for(30ms);
    }
    const bool left = mac->peer->WaitFor(
        [](const tools::PeerRecord& r) { return r.Count<protocol::Leave>() > 0; }, 10s);
    if (!left) return fail("the Mac got no Leave", &program);
    const tools::PeerRecord rec = mac->peer->Snapshot();
    const auto texts = rec.All<protocol::ClipboardMsg>();
    step("   the Mac received Leave at position " + std::to_string(rec.All<protocol::Leave>()[0].Pos) +
         " (0..65535 along the edge)" +
         (texts.empty() ? std::string(" and no text") : " and the text \"" + texts.back().Text + "\""));
    step("   the window says: \"" + program.Dump().Text(app::idStatus) + "\"");

    step("7. the program keeps running, connected to the stand-in Mac. Press Ctrl+C to stop.");
    waitForCtrlC(interrupt);
    step("stopping");
    program.Kill();
    e2e::StopClipboardServers();
    return 0;
}
