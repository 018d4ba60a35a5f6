/*
 * A table-driven test of parseOptions. Each Case gives the arguments and then either the options
 * expected or exit code 2 with the start of the error text. A second test checks that help, in
 * each of four spellings, returns exactly the usage text with exit code 0.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

// The tray, server and quit fields are compared only when exitCode is -1; errStart is compared
// only when it is 2.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    bool tray;
    std::string server;
    bool quit;
    std::string errStart;  // expected start of the error text, when exitCode is 2
};

TEST(Options, ParsesTheCommandLine) {
    // Rows that pin down ordering: "tray=false" shows that a later flag overrides an earlier one,
    // and "stops at word after option" keeps tray because -tray comes before "extra", so "-bogus"
    // is never parsed. "tray value not taken" shows that a boolean never consumes the next word,
    // and "server value looks like option" shows that -server takes the next argument even when it
    // starts with a dash.
    const std::vector<Case> cases = {
        {"none", {}, -1, false, "", false, ""},
        {"tray", {"-tray"}, -1, true, "", false, ""},
        {"tray=true", {"-tray=true"}, -1, true, "", false, ""},
        {"tray=false", {"-tray", "-tray=false"}, -1, false, "", false, ""},
        {"tray=1 / T", {"-tray=1"}, -1, true, "", false, ""},
        {"double dash", {"--tray"}, -1, true, "", false, ""},
        {"server separate", {"-server", "192.168.1.10"}, -1, false, "192.168.1.10", false, ""},
        {"server joined", {"-server=192.168.1.10"}, -1, false, "192.168.1.10", false, ""},
        {"server double dash", {"--server", "mac.local:24860"}, -1, false, "mac.local:24860", false, ""},
        {"server empty value", {"-server="}, -1, false, "", false, ""},
        {"server value looks like option", {"-server", "-tray"}, -1, false, "-tray", false, ""},
        {"last server wins", {"-server=a", "-server=b"}, -1, false, "b", false, ""},
        {"both", {"-tray", "-server", "10.0.0.2"}, -1, true, "10.0.0.2", false, ""},
        {"stops at word", {"extra", "-tray"}, -1, false, "", false, ""},
        {"stops at word after option", {"-tray", "extra", "-bogus"}, -1, true, "", false, ""},
        {"stops at lone dash", {"-", "-tray"}, -1, false, "", false, ""},
        {"terminator", {"--", "-tray"}, -1, false, "", false, ""},
        {"tray value not taken", {"-tray", "false"}, -1, true, "", false, ""},
        {"quit", {"-quit"}, -1, false, "", true, ""},
        {"quit double dash with tray", {"--quit", "-tray"}, -1, true, "", true, ""},
        {"quit=false", {"-quit=false"}, -1, false, "", false, ""},
        {"quit value not taken", {"-quit", "now"}, -1, false, "", true, ""},
        {"bad quit bool", {"-quit=segera"}, 2, false, "", false, "invalid boolean value \"segera\" for -quit"},
        {"unknown", {"-x"}, 2, false, "", false, "flag provided but not defined: -x"},
        {"unknown double dash", {"--verbose=1"}, 2, false, "", false, "flag provided but not defined: -verbose"},
        {"server missing value", {"-server"}, 2, false, "", false, "flag needs an argument: -server"},
        {"bad bool", {"-tray=ja"}, 2, false, "", false, "invalid boolean value \"ja\" for -tray"},
        {"triple dash", {"---tray"}, 2, false, "", false, "bad flag syntax: ---tray"},
        {"empty name", {"-=x"}, 2, false, "", false, "bad flag syntax: -=x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedOptions r = parseOptions(c.args, "quorvane");
        EXPECT_EQ(r.exitCode, c.exitCode);
        // On success nothing may be printed, so both out and err must be empty.
        if (c.exitCode == -1) {
            EXPECT_EQ(r.options.tray, c.tray);
            EXPECT_EQ(r.options.server, c.server);
            EXPECT_EQ(r.options.quit, c.quit);
            EXPECT_TRUE(r.out.empty());
            EXPECT_TRUE(r.err.empty());
        } else {
            // rfind from position 0 can only match at the start, so this checks the prefix of the
            // error. The usage text must also appear after it.
            EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
            EXPECT_NE(r.err.find(usage("quorvane")), std::string::npos) << "usage follows the error";
            EXPECT_TRUE(r.out.empty());
        }
    }
}

TEST(Options, HelpPrintsUsageAndExitsZero) {
    for (const char* flag : {"-h", "-help", "--help", "--h"}) {
        SCOPED_TRACE(flag);
        // "-tray" before the help flag and "-bogus" after it show that help wins and that the
        // unknown flag is never reached.
        std::vector<std::string> args = {"-tray", flag, "-bogus"};
        ParsedOptions r = parseOptions(args, "quorvane");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, usage("quorvane"));
        EXPECT_TRUE(r.err.empty());
    }
    // The usage text must name each flag together with its help line.
    std::string u = usage("quorvane");
    EXPECT_NE(u.find("-tray"), std::string::npos);
    EXPECT_NE(u.find("mulai tersembunyi di tray"), std::string::npos);
    EXPECT_NE(u.find("-server"), std::string::npos);
    EXPECT_NE(u.find("IP Mac (opsional)"), std::string::npos);
    EXPECT_NE(u.find("-quit"), std::string::npos);
    EXPECT_NE(u.find("hentikan Quorvane yang sedang berjalan"), std::string::npos);
}

}  // namespace
}  // namespace app
