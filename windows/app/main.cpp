// quorvane.exe: the Windows client. Start-up order, the message loop on the
// process's first thread, and an orderly end when the window goes.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/clipboard.h"
#include "app/dpapi.h"
#include "app/inject.h"
#include "app/netwatch.h"
#include "app/options.h"
#include "app/quit.h"
#include "app/startup.h"
#include "app/ui.h"
#include "app/win32.h"
#include "base/context.h"
#include "base/file.h"
#include "base/log.h"
#include "base/winapi.h"
#include "client/config.h"
#include "client/runner.h"

namespace {

std::vector<std::string> commandLineArgs() {
    std::vector<std::string> args;
    int n = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (argv == nullptr) return args;
    for (int i = 1; i < n; ++i) args.push_back(base::Narrow(argv[i]));
    ::LocalFree(argv);
    return args;
}

// A GUI program has no console of its own; borrow the one it was started from
// so that the usage text can be read there.
void attachParentConsole() {
    if (::GetStdHandle(STD_ERROR_HANDLE) != nullptr) return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::FILE* f = nullptr;
    (void)::freopen_s(&f, "CONOUT$", "w", stdout);
    (void)::freopen_s(&f, "CONOUT$", "w", stderr);
}

// The runner task's done signal, the only synchronisation at shutdown.
struct DoneSignal {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;

    void set() {
        {
            std::lock_guard lock(mu);
            done = true;
        }
        cv.notify_all();
    }
    bool waitFor(std::chrono::milliseconds d) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, d, [this] { return done; });
    }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const app::ParsedOptions parsed = app::parseOptions(commandLineArgs(), "quorvane");
    if (parsed.exitCode >= 0) {
        attachParentConsole();
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        std::fflush(stdout);
        std::fflush(stderr);
        return parsed.exitCode;
    }
    const app::Options& opts = parsed.options;
    if (opts.quit) {
        // Before the log and the instance check: this run is no instance.
        if (app::quitRunningInstance()) return 0;
        attachParentConsole();
        std::fputs("Quorvane masih berjalan setelah 5 detik\n", stderr);
        std::fflush(stderr);
        return 1;
    }

    const std::string settingsPath = client::DefaultConfigPath();
    const std::string folder = base::DirName(settingsPath);
    app::setupLog(folder);
    base::Logf logf = base::ProcessLogf();

    if (app::anotherInstanceRunning()) return 0;

    logf("Quorvane Windows %s mulai (%s/%s)", app::kVersion, "windows", "amd64");
    app::setDPIAware();
    app::enableVisualStyles(folder);

    client::LoadedConfig loaded = client::LoadConfig(settingsPath, app::dpapiCodec(), logf);
    if (loaded.err) logf("config: %v", *loaded.err);

    app::ui window(folder);

    app::injector injector;
    app::winClipboard clipboard;

    client::Options ro;
    ro.ConfigPath = settingsPath;
    ro.Config = &loaded.cfg;
    ro.Injector = &injector;
    ro.Clipboard = &clipboard;
    ro.Platform = 1;
    ro.OnChange = [&window] { window.notify(); };
    ro.Logf = logf;
    ro.DiscoveryPort = 0;
    std::unique_ptr<client::Runner> runner = client::NewRunner(std::move(ro));
    app::RunnerHandle control(*runner);
    window.setRunner(control);

    if (!opts.server.empty()) {
        if (auto r = runner->SelectServer(opts.server, ""); !r) logf("--server: %v", r.error());
    }

    if (auto r = window.create(!opts.tray); !r) {
        logf("UI: %v", r.error());
        app::messageBox(nullptr, base::Format("Quorvane gagal membuat jendela: %v", r.error()), "Quorvane",
                        MB_ICONERROR);
        return 0;
    }

    base::Context ctx = base::Context::Root();
    DoneSignal done;
    std::thread task([&] {
        runner->Run(ctx);
        done.set();
    });

    // The orderly stop: after the loop, or earlier inside the window procedure
    // when Windows ends the session (it may end the process right after).
    bool stopped = false;
    std::once_flag stopOnce;
    auto stop = [&] {
        std::call_once(stopOnce, [&] {
            ctx.Cancel();
            stopped = done.waitFor(std::chrono::seconds(2));
            logf("Quorvane berhenti");
            std::fflush(nullptr);
        });
    };
    window.setEndSession(stop);
    // A connection that went with an address is dropped and dialled again.
    app::addressWatch addresses([&window](bool deleted) { window.addressChanged(deleted); });

    window.loop();

    stop();
    if (!stopped) {
        // The runner still holds this frame's objects: end the process here,
        // which stops every thread before anything is torn down.
        std::fflush(nullptr);
        ::ExitProcess(0);
    }
    task.join();
    return 0;
}
