/*
 * Parses the command line in the style of single-dash flags. Each argument is split into its
 * dashes, a name and an optional "=value", then matched against help, the two boolean flags and
 * server. Parsing stops at the first argument that is not an option, or at "--". Any error returns
 * at once through failed, which sets exit code 2 and appends the usage text.
 */
#include "app/options.h"

#include "base/format.h"

namespace app {
namespace {

// The boolean spellings the option syntax accepts after "-tray=" and "-quit=".
bool parseBool(std::string_view s, bool& out) {
    // Only these six spellings are accepted on each side, and anything else is rejected. The comma
    // expression stores the value and then returns true.
    for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
        if (s == t) return out = true, true;
    }
    for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
        if (s == f) return out = false, true;
    }
    return false;
}

ParsedOptions failed(std::string_view program, const std::string& message) {
    ParsedOptions r;
    r.exitCode = 2;
    r.err = message + "\n" + usage(program);
    return r;
}

}  // namespace

std::string usage(std::string_view program) {
    return base::Format("Usage of %s:\n"
                        "  -quit\n"
                        "    \thentikan Quorvane yang sedang berjalan (tunggu hingga 5 detik)\n"
                        "  -server string\n"
                        "    \tIP Mac (opsional)\n"
                        "  -tray\n"
                        "    \tmulai tersembunyi di tray\n",
                        program);
}

ParsedOptions parseOptions(std::span<const std::string> args, std::string_view program) {
    ParsedOptions r;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;  // "" , "-" and plain words end the options
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            if (arg.size() == 2) break;  // "--" ends the options and is consumed
            dashes = 2;
        }
        std::string_view body = arg.substr(dashes);
        // "---tray" leaves the body "-tray" and "-=x" leaves "=x"; both are rejected as bad
        // syntax.
        if (body.empty() || body[0] == '-' || body[0] == '=') {
            return failed(program, base::Format("bad flag syntax: %s", arg));
        }
        std::string_view name = body;
        std::string_view value;
        bool hasValue = false;
        // Only the first '=' splits, so "-server=a=b" gives the name "server" and the value "a=b".
        if (auto eq = body.find('='); eq != std::string_view::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
            hasValue = true;
        }

        // Help returns before any later argument is read, so an unknown flag after it is never
        // reported.
        if (name == "h" || name == "help") {
            r.exitCode = 0;
            r.out = usage(program);
            return r;
        }
        if (name == "tray" || name == "quit") {
            // A bare flag means true; a separate word after it is never taken as its value and
            // instead ends the options.
            bool on = true;
            if (hasValue && !parseBool(value, on)) {
                return failed(program,
                              base::Format("invalid boolean value %q for -%s: parse error", value, name));
            }
            (name == "tray" ? r.options.tray : r.options.quit) = on;
            continue;
        }
        if (name == "server") {
            // Without "=", the next argument is taken whole, even when it starts with a dash, and
            // i moves past it.
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    return failed(program, "flag needs an argument: -server");
                }
                value = args[++i];
            }
            // A later -server replaces an earlier one; "-server=" stores an empty string.
            r.options.server = std::string(value);
            continue;
        }
        // The message names the flag with a single dash, however many were typed.
        return failed(program, base::Format("flag provided but not defined: -%s", name));
    }
    return r;
}

}  // namespace app
