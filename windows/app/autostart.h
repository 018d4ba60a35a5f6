// Start with Windows: the value "Quorvane" in the current user's Run key, whose
// data is the quoted path of this program followed by " --tray".
#pragma once

#include <string>

namespace app {

// The data the value must hold: "\"<program path>\" --tray"; empty when the
// program's path is not available.
std::string autostartCommand();

// The value exists, is REG_SZ and equals autostartCommand() exactly.
bool autostartEnabled();

// Writes (on) or deletes (off) the value; a value already absent counts as
// deleted. The Run key itself is never created.
bool setAutostart(bool on);

}  // namespace app
