/*
 * Produces local-time stamps for log lines and the LineLogger that writes them. localTime splits a
 * time point into whole seconds and microseconds, and the two stamp functions format those fields
 * through Format with zero-padded widths. Write picks the stamp precision by whether a file is
 * set. It then sends one finished line to each enabled output, holding the mutex that SetOutputs
 * also takes.
 */
#include "base/log.h"

#include <ctime>

namespace base {

namespace {

// The local date and time of `t`, and the microseconds within its second.
std::tm localTime(std::chrono::system_clock::time_point t, int& micros) {
    using namespace std::chrono;
    const auto sinceEpoch = t.time_since_epoch();
    auto secs = duration_cast<seconds>(sinceEpoch);
    auto us = duration_cast<microseconds>(sinceEpoch - secs).count();
    // duration_cast truncates toward zero, so a moment 1.5 s before the epoch first gives -1 s and
    // -500000 µs, which this turns into -2 s and 500000 µs.
    if (us < 0) {  // moments before 1970 round towards the earlier second
        secs -= seconds(1);
        us += 1000000;
    }
    micros = static_cast<int>(us);
    const std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &tt);
#else
    localtime_r(&tt, &local);
#endif
    return local;
}

}  // namespace

std::string LogStamp(std::chrono::system_clock::time_point t) {
    int micros = 0;
    const std::tm local = localTime(t, micros);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; %06d prints 1 µs as
    // "000001".
    return Format("%04d/%02d/%02d %02d:%02d:%02d.%06d ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, micros);
}

std::string LogStampToSecond(std::chrono::system_clock::time_point t) {
    int micros = 0;
    const std::tm local = localTime(t, micros);
    return Format("%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
}

void LineLogger::SetOutputs(std::FILE* file, bool alsoStderr) {
    std::lock_guard lock(mu_);
    file_ = file;
    stderr_ = alsoStderr;
}

void LineLogger::Write(std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    // One fwrite per line keeps lines whole when another writer shares the stream.
    std::lock_guard lock(mu_);
    // file_ is read under the lock, so the stamp precision matches the outputs used below.
    std::string line = file_ != nullptr ? LogStamp(now) : LogStampToSecond(now);
    line.append(message);
    // The stamp makes line non-empty, so back() is valid even for an empty message; a message that
    // already ends in a break gets no second one.
    if (line.back() != '\n') line.push_back('\n');
    if (file_ != nullptr) {
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
    }
    if (stderr_) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
}

LineLogger& ProcessLogger() {
    // A function-local static is initialised once, and that initialisation is thread-safe, so
    // every caller gets the same object.
    static LineLogger logger;
    return logger;
}

Logf ProcessLogf() {
    // The lambda looks up ProcessLogger on each call, so later SetOutputs changes apply to every
    // copy of this Logf.
    return Logf([](std::string_view message) { ProcessLogger().Write(message); });
}

}  // namespace base
