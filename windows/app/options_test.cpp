#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    bool tray;
    std::string server;
    std::string errStart;  // expected start of the error text, when exitCode is 2
};

TEST(Options, ParsesTheCommandLine) {
    const std::vector<Case> cases = {
        {"none", {}, -1, false, "", ""},
        {"tray", {"-tray"}, -1, true, "", ""},
        {"tray=true", {"-tray=true"}, -1, true, "", ""},
        {"tray=false", {"-tray", "-tray=false"}, -1, false, "", ""},
        {"tray=1 / T", {"-tray=1"}, -1, true, "", ""},
        {"double dash", {"--tray"}, -1, true, "", ""},
        {"server separate", {"-server", "192.168.1.10"}, -1, false, "192.168.1.10", ""},
        {"server joined", {"-server=192.168.1.10"}, -1, false, "192.168.1.10", ""},
        {"server double dash", {"--server", "mac.local:24860"}, -1, false, "mac.local:24860", ""},
        {"server empty value", {"-server="}, -1, false, "", ""},
        {"server value looks like option", {"-server", "-tray"}, -1, false, "-tray", ""},
        {"last server wins", {"-server=a", "-server=b"}, -1, false, "b", ""},
        {"both", {"-tray", "-server", "10.0.0.2"}, -1, true, "10.0.0.2", ""},
        {"stops at word", {"extra", "-tray"}, -1, false, "", ""},
        {"stops at word after option", {"-tray", "extra", "-bogus"}, -1, true, "", ""},
        {"stops at lone dash", {"-", "-tray"}, -1, false, "", ""},
        {"terminator", {"--", "-tray"}, -1, false, "", ""},
        {"tray value not taken", {"-tray", "false"}, -1, true, "", ""},
        {"unknown", {"-x"}, 2, false, "", "flag provided but not defined: -x"},
        {"unknown double dash", {"--verbose=1"}, 2, false, "", "flag provided but not defined: -verbose"},
        {"server missing value", {"-server"}, 2, false, "", "flag needs an argument: -server"},
        {"bad bool", {"-tray=ja"}, 2, false, "", "invalid boolean value \"ja\" for -tray"},
        {"triple dash", {"---tray"}, 2, false, "", "bad flag syntax: ---tray"},
        {"empty name", {"-=x"}, 2, false, "", "bad flag syntax: -=x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParsedOptions r = parseOptions(c.args, "quorvane");
        EXPECT_EQ(r.exitCode, c.exitCode);
        if (c.exitCode == -1) {
            EXPECT_EQ(r.options.tray, c.tray);
            EXPECT_EQ(r.options.server, c.server);
            EXPECT_TRUE(r.out.empty());
            EXPECT_TRUE(r.err.empty());
        } else {
            EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
            EXPECT_NE(r.err.find(usage("quorvane")), std::string::npos) << "usage follows the error";
            EXPECT_TRUE(r.out.empty());
        }
    }
}

TEST(Options, HelpPrintsUsageAndExitsZero) {
    for (const char* flag : {"-h", "-help", "--help", "--h"}) {
        SCOPED_TRACE(flag);
        std::vector<std::string> args = {"-tray", flag, "-bogus"};
        ParsedOptions r = parseOptions(args, "quorvane");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, usage("quorvane"));
        EXPECT_TRUE(r.err.empty());
    }
    std::string u = usage("quorvane");
    EXPECT_NE(u.find("-tray"), std::string::npos);
    EXPECT_NE(u.find("mulai tersembunyi di tray"), std::string::npos);
    EXPECT_NE(u.find("-server"), std::string::npos);
    EXPECT_NE(u.find("IP Mac (opsional)"), std::string::npos);
}

}  // namespace
}  // namespace app
