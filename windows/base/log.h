// The line logger. Every line starts with the local date and time to the
// microsecond ("2024/05/01 13:45:10.123456 ") and ends with a line break;
// while there is no log file, lines go to standard error stamped to the
// second. There are no levels.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/format.h"

namespace base {

// The stamp for a moment, in local time: "2024/05/01 13:45:10.123456 ".
std::string LogStamp(std::chrono::system_clock::time_point t);
// The same to the second, "2024/05/01 13:45:10 ": lines that go only to
// standard error, because no log file could be opened, carry this one.
std::string LogStampToSecond(std::chrono::system_clock::time_point t);

// Receives finished messages (without stamp or line break).
using LogSink = std::function<void(std::string_view message)>;

// The function the client core logs through: logf("HELLO terkirim ke %s", addr).
class Logf {
public:
    Logf() = default;
    explicit Logf(LogSink sink) : sink_(std::move(sink)) {}
    explicit operator bool() const { return static_cast<bool>(sink_); }

    template <class... A>
    void operator()(std::string_view fmt, const A&... args) const {
        if (sink_) sink_(Format(fmt, args...));
    }

private:
    LogSink sink_;
};

// The process's line logger: writes stamped lines to a file and/or stderr.
class LineLogger {
public:
    // Lines go to `file` (may be null) and, when `alsoStderr`, to stderr.
    // The logger does not own the file.
    void SetOutputs(std::FILE* file, bool alsoStderr);
    void Write(std::string_view message);

private:
    std::mutex mu_;
    std::FILE* file_ = nullptr;
    bool stderr_ = true;
};

// The one logger of the process (stderr until the host points it at a file).
LineLogger& ProcessLogger();
// A Logf that writes to ProcessLogger().
Logf ProcessLogf();

}  // namespace base
