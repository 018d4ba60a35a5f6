// The program's command line: -tray, -server and -quit, in the usual
// single-dash form.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace app {

struct Options {
    bool tray = false;    // start hidden, only the tray icon showing
    std::string server;   // server address to choose at start; empty for none
    bool quit = false;    // ask the running copy to end, wait for it, and exit
};

// What parsing decided. When exitCode is -1 the program goes on with `options`;
// otherwise it prints `out` to the standard output and `err` to the standard
// error stream and ends with exitCode (0 after -h/-help, 2 after an error).
struct ParsedOptions {
    Options options;
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The usage text listing every option with its help text.
std::string usage(std::string_view program);

// Parses the arguments after the program name. Accepts -name, --name,
// -name=value and, for -server, "-server value". "--" ends the options; so does
// the first argument that is not an option, which is ignored with all after it.
ParsedOptions parseOptions(std::span<const std::string> args, std::string_view program = "quorvane");

}  // namespace app
