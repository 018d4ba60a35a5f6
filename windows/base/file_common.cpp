/*
 * Splits off a path's folder part, shared by the POSIX and Windows builds.
 */
#include "base/file.h"

namespace base {

std::string DirName(const std::string& path) {
    auto pos = path.find_last_of("/\\");
    if (pos == std::string::npos) return "";
    if (pos == 0) return path.substr(0, 1);
    return path.substr(0, pos);
}

}  // namespace base
