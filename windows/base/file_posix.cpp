// File operations over POSIX calls. Files are created 0600 and folders 0700.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/fd_posix.h"
#include "base/file.h"

namespace base {
namespace {

// ENOENT maps to kNotExist so callers can test Is(kNotExist), and every other errno maps to
// kSystem. In both cases Code() keeps the errno.
Error sysError(const char* op, const std::string& path, int err) {
    if (err == ENOENT) return Error(kNotExist, std::string(op) + " " + path + ": " + std::strerror(err), err);
    return Error(kSystem, std::string(op) + " " + path + ": " + std::strerror(err), err);
}


}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from leaking into programs started with exec.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(sysError("open", path, errno));
    std::string out;
    char buf[65536];
    // Reads 64 KiB at a time until read returns 0 at end of file, and retries a read interrupted
    // by a signal.
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(sysError("read", path, errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Result<void> WriteFileOwnerOnly(const std::string& path, std::string_view data) {
    // The 0600 mode applies only when the file is created, and the umask may narrow it further.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return Fail(sysError("open", path, errno));
    // An existing file keeps its mode through O_CREAT; make it private too.
    if (::fchmod(fd.get(), 0600) != 0) return Fail(sysError("chmod", path, errno));
    // A write may take only part of the buffer, so the loop resumes from `done` until every byte
    // is written.
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(sysError("write", path, errno));
        }
        done += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before success is reported.
    if (::fsync(fd.get()) != 0) return Fail(sysError("sync", path, errno));
    // An explicit close surfaces its error, which the UniqueFd destructor would silently drop.
    if (fd.Close() != 0) return Fail(sysError("close", path, errno));
    return {};
}

Result<void> MakeDirsOwnerOnly(const std::string& path) {
    // An empty path needs no folder and counts as success.
    if (path.empty()) return {};
    struct stat st{};
    // An existing path that is not a folder fails with ENOTDIR.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return Fail(sysError("mkdir", path, ENOTDIR));
    }
    // Parents are made first, one level per call. The recursion stops at "/", because DirName("/")
    // returns "/" itself.
    std::string parent = DirName(path);
    if (!parent.empty() && parent != path) {
        if (auto r = MakeDirsOwnerOnly(parent); !r) return r;
    }
    if (::mkdir(path.c_str(), 0700) != 0) {
        int err = errno;
        // Made meanwhile by someone else: fine when it is a folder.
        if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return Fail(sysError("mkdir", path, err));
    }
    // The umask may have taken bits away, never added any; set exactly 0700.
    ::chmod(path.c_str(), 0700);
    return {};
}

Result<void> RenameReplace(const std::string& from, const std::string& to) {
    // rename replaces an existing target.
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail(sysError("rename", from, errno));
    return {};
}

Result<std::uint64_t> FileSize(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return Fail(sysError("stat", path, errno));
    return static_cast<std::uint64_t>(st.st_size);
}

Result<void> RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return Fail(sysError("remove", path, errno));
    return {};
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    // A trailing '/' is not doubled: ("a/", "b") gives "a/b".
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string HostName() {
    // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
    // terminated even when it is truncated.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "";
    return std::string(buf);
}

std::string GetEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace base
