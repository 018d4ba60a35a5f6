// Linux processes for the end-to-end harness: Wine, the X tools and the
// program itself run as children whose output goes to files (a pipe could be
// held open by Wine's background services and never end).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace e2e {

// A started child process; killed (with its process group) and reaped when the
// owner goes away.
class Child {
public:
    // Starts argv[0] (searched on PATH) with stdin from /dev/null and stdout and
    // stderr appended to `output`.
    static base::Result<Child> Spawn(const std::vector<std::string>& argv, const std::filesystem::path& output);

    Child() = default;
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    ~Child();

    // The exit code once the child has ended within `timeout` (128 + signal
    // when a signal ended it), otherwise nothing.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    bool Running();
    // SIGTERM, then SIGKILL after a short grace; reaps the child.
    void Kill();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct CommandResult {
    int exit = -1;      // -1 when it could not start or ran past its time
    std::string output; // stdout and stderr together
};

// Runs a command to its end, feeding `input` on stdin when given.
CommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                  std::optional<std::string_view> input = std::nullopt);

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "quorvane-e2e");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole file, or "" while it does not exist yet (files the harness polls).
std::string ReadFile(const std::filesystem::path& p);
bool WriteFile(const std::filesystem::path& p, std::string_view data);

}  // namespace e2e
