#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "watch/stats.h"

namespace {

// "true:1.2|false:" for two records.
std::string render(const std::vector<Stats>& records) {
    std::string out;
    for (const Stats& s : records) {
        if (!out.empty()) out += '|';
        out += (s.App_updated ? "true:" : "false:") + s.Current_version;
    }
    return out;
}

}  // namespace

TEST(StatsDecoding, FollowsTheRecordRules) {
    struct Case {
        const char* text;
        const char* records;  // "" for none
    } cases[] = {
        {R"([{"app_updated":true,"current_version":"1.2"}])", "true:1.2"},
        // Only the first record is decoded; the rest of the text must still be valid JSON.
        {R"([{"app_updated":false,"current_version":"1.2"},{"app_updated":true}])", "false:1.2"},
        {R"([{"app_updated":true},1,[{"app_updated":false}],{"x":{"y":[null]}}])", "true:"},
        {R"([{"app_updated":true},{"app_updated":false])", ""},
        {R"([{"app_updated":true},tru])", ""},
        {" \n\t[{\"app_updated\":true}]\r\n ", "true:"},
        // Keys whatever their letter case, the long s and the Kelvin sign folding as letters do.
        {R"([{"APP_UPDATED":true,"Current_Version":"2"}])", "true:2"},
        {"[{\"current_ver\xc5\xbfion\":\"3\"}]", "false:3"},
        {R"([{"app-updated":true,"appupdated":true,"app_updated ":true}])", "false:"},
        // Wrong types and null leave the field as it was; the last right-typed value wins.
        {R"([{"app_updated":"true","current_version":1.2}])", "false:"},
        {R"([{"app_updated":1,"current_version":true}])", "false:"},
        {R"([{"app_updated":{},"current_version":["x"]}])", "false:"},
        {R"([{"app_updated":true,"app_updated":null,"current_version":"1","current_version":null}])", "true:1"},
        {R"([{"app_updated":true,"APP_UPDATED":"no","App_Updated":5}])", "true:"},
        {R"([{"app_updated":true,"app_updated":false}])", "false:"},
        {R"([{"current_version":"1","Current_version":"2"}])", "false:2"},
        // Nested values count only as the member's own value.
        {R"([{"x":{"app_updated":true},"current_version":"4"}])", "false:4"},
        // An escaped lone surrogate reads as U+FFFD; a pair is one character.
        {R"([{"app_updated":false,"current_version":"v\ud800"}])", "false:v\xef\xbf\xbd"},
        {R"([{"current_version":"\udc00\ud83d\ude00\ud800\u0041"}])",
         "false:\xef\xbf\xbd\xf0\x9f\x98\x80\xef\xbf\xbd" "A"},
        {R"([{"app_updated\udbff":true,"\u0061pp_updated":true}])", "true:"},
        {R"([{"app_updated":true},"\udc00"])", "true:"},
        // A first element that is not an object gives an empty record.
        {R"([1,{"app_updated":true}])", "false:"},
        {R"(["a",{"app_updated":true}])", "false:"},
        {R"([[{"app_updated":true}],{"app_updated":true}])", "false:"},
        {R"([{}])", "false:"},
        // No record at all.
        {"[]", ""},
        {R"({"app_updated":true})", ""},
        {"\"text\"", ""},
        {"true", ""},
        {"null", ""},
        {"12", ""},
        {"", ""},
        {"   ", ""},
        {R"([{"app_updated":true}] [])", ""},
        {R"([{"app_updated":true},])", ""},
        {R"([{"app_updated":true}])x", ""},
        {R"([{"app_updated":true})", ""},
        {R"([{"app_updated":True}])", ""},
        {"// c\n[{\"app_updated\":true}]", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(render(decodeStats(c.text)), c.records) << c.text;
}

TEST(StatsDecoding, ReadsTheFileAndLogsAFailureToRead) {
    TempDir tmp;
    const std::string file = tmp.path + "/stats.json";
    std::ofstream(file) << R"([{"app_updated":true,"current_version":"5.0.1"}])";
    {
        LogCapture log;
        EXPECT_EQ(render(getStats(file)), "true:5.0.1");
        EXPECT_EQ(log.messages(), std::vector<std::string>{});
    }
    {
        LogCapture log;
        EXPECT_EQ(render(getStats(tmp.path + "/missing.json")), "");
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Error reading stats.json file open " + tmp.path +
                                                           "/missing.json: no such file or directory"});
    }
}

// Only a regular file of at most 16 MiB is read, and opening it never waits: anything else gives
// no record and one line.
TEST(StatsDecoding, OnlyARegularFileOfAtMost16MiBIsRead) {
    TempDir tmp;
    const std::string fifo = tmp.path + "/fifo", device = tmp.path + "/zero", full = tmp.path + "/full",
                      over = tmp.path + "/over";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    const std::string record = R"([{"app_updated":true,"current_version":"9"}])";
    std::string padded = record + std::string(statsFileLimit - record.size(), ' ');
    std::ofstream(full) << padded;
    std::ofstream(over) << padded << ' ';
    struct Case {
        std::string path;
        const char* records;
        std::string reason;  // "" when the file is read
    } cases[] = {
        {full, "true:9", ""},
        {over, "", "read " + over + ": file too large"},
        {fifo, "", "read " + fifo + ": not a regular file"},
        {device, "", "read " + device + ": not a regular file"},
        {tmp.path, "", "read " + tmp.path + ": is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        EXPECT_EQ(render(getStats(c.path)), c.records);
        std::vector<std::string> lines;
        if (!c.reason.empty()) lines.push_back("Error reading stats.json file " + c.reason);
        EXPECT_EQ(log.messages(), lines);
    }
}

TEST(StatsDecoding, PathFollowsHome) {
    const char* saved = std::getenv("HOME");
    std::string old = saved ? saved : "";
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(statsFilePath("/Library/x/stats.json"), "/home/someone/Library/x/stats.json");
    ::unsetenv("HOME");
    EXPECT_EQ(statsFilePath("/Library/x/stats.json"), "/Library/x/stats.json");
    if (saved) ::setenv("HOME", old.c_str(), 1);
}
