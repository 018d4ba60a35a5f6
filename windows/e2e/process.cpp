/*
 * Starts and reaps the harness's child processes, each in a process group of its own with stdin,
 * stdout and stderr redirected to files. spawnWith does the redirection and the grouping for both
 * Child and Run. Child owns one spawned pid: it polls waitpid without blocking and caches the
 * decoded status, so Wait, Running and Kill can be called again and again. Run spawns a process,
 * polls it until a deadline, then reads back the output file from a temporary folder it owns.
 */
#include "e2e/process.h"

#include "base/file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A normal exit gives its code and a signal gives 128 plus the signal number, so SIGKILL (9) gives
// 137. Any other status gives -1.
int decodeStatus(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// posix_spawn with stdin from `in` (or /dev/null) and stdout+stderr to `out`,
// in a process group of its own so that Kill reaches whatever it starts.
base::Result<pid_t> spawnWith(const std::vector<std::string>& argv, const fs::path& out, const char* in) {
    if (argv.empty()) return base::Fail(base::Error("empty command"));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Reading /dev/null gives end of file at once, so a child that reads stdin cannot block on the
    // harness's own input.
    posix_spawn_file_actions_addopen(&fa, 0, in != nullptr ? in : "/dev/null", O_RDONLY, 0);
    // O_APPEND makes writers to the same file, such as a restarted program, add to it rather than
    // overwrite it. Duplicating fd 1 onto 2 puts stderr into the same file.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group id of 0 makes the child lead a new group whose id equals its pid, so kill(-pid)
    // reaches everything it starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself rather than setting errno, which is why
    // strerror(rc) is used below.
    const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return base::Fail(base::Error(argv[0] + ": " + std::strerror(rc)));
    return pid;
}

}  // namespace

base::Result<Child> Child::Spawn(const std::vector<std::string>& argv, const fs::path& output) {
    auto pid = spawnWith(argv, output, nullptr);
    if (!pid) return base::Fail(pid.error());
    Child c;
    c.pid_ = *pid;
    return c;
}

// The moved-from object gets pid -1, so its destructor's Kill does nothing.
Child::Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(std::move(o.status_)) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        // The child already owned is ended before the other one is taken over.
        Kill();
        pid_ = std::exchange(o.pid_, -1);
        status_ = std::move(o.status_);
    }
    return *this;
}

Child::~Child() { Kill(); }

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
    // Once reaped, the cached status is returned and waitpid is not called again. A
    // default-constructed Child (pid -1) returns nothing.
    if (status_ || pid_ < 0) return status_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = decodeStatus(st);
            return status_;
        }
        // EINTR just retries. Other errors record -1, so later calls stop polling.
        if (r < 0 && errno != EINTR) {
            status_ = -1;
            return status_;
        }
        // waitpid runs once before the deadline check, so a zero timeout still polls once. Running
        // relies on this.
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

bool Child::Running() { return pid_ >= 0 && !Wait(0ms); }

void Child::Kill() {
    if (pid_ < 0 || status_) return;
    ::kill(-pid_, SIGTERM);
    if (!Wait(2s)) {
        ::kill(-pid_, SIGKILL);
        Wait(5s);
    }
}

CommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                  std::optional<std::string_view> input) {
    TempDir dir("quorvane-run");
    const fs::path out = dir.Path() / "out";
    const fs::path in = dir.Path() / "in";
    if (input) WriteFile(in, *input);
    CommandResult res;
    auto pid = spawnWith(argv, out, input ? in.c_str() : nullptr);
    if (!pid) {
        res.output = pid.error().Message();
        return res;
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    int st = 0;
    for (;;) {
        const pid_t r = ::waitpid(*pid, &st, WNOHANG);
        if (r == *pid) {
            res.exit = decodeStatus(st);
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(-*pid, SIGKILL);
            ::waitpid(*pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // Whatever was written is returned, even after a timeout.
    res.output = ReadFile(out);
    return res;
}

TempDir::TempDir(std::string_view prefix) {
    std::random_device rd;
    for (;;) {
        // The random suffix is retried until create_directory makes a folder that did not exist
        // before.
        path_ = fs::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(path_, ec)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(path_, ec);
}

std::string ReadFile(const fs::path& p) { return base::ReadWholeFile(p.string()).value_or(std::string()); }

bool WriteFile(const fs::path& p, std::string_view data) {
    return base::WriteFileOwnerOnly(p.string(), data).has_value();
}

}  // namespace e2e
