// The installation watch of the real service: what ends it, what it logs, what it does to the
// stats file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/sandbox.h"

using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

const std::string bundle(appBundlePath);
const std::string quotedBundle = "\"" + bundle;

std::string statsDir(const Detector& d) { return d.home + "/Library/Application Support/Zovarov Dadaza"; }
std::string statsFile(const Detector& d) { return statsDir(d) + "/stats.json"; }

// Whether the service (the process working in the test's directory) holds an inotify watch.
bool watchIsSet(const Detector& d) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        if (fs::read_symlink(proc.path() / "cwd", ec) != d.work) continue;
        for (const auto& info : fs::directory_iterator(proc.path() / "fdinfo", ec)) {
            if (readFile(info.path()).find("inotify wd:") != std::string::npos) return true;
        }
    }
    return false;
}

// Starts the service with the bundle in place and waits until the bundle is watched.
void startWatching(Detector& d) {
    d.start();
    ASSERT_TRUE(d.running()) << d.log() << d.err();
    auto begin = std::chrono::steady_clock::now();
    while (!watchIsSet(d)) {
        ASSERT_LT(std::chrono::steady_clock::now() - begin, 10s) << "no watch\n" << d.log();
        std::this_thread::sleep_for(5ms);
    }
}

// The log's messages from the first one that begins with `first` on.
Lines messagesFrom(const Detector& d, const std::string& first) {
    Lines all = d.logMessages();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].rfind(first, 0) == 0) return Lines(all.begin() + static_cast<long>(i), all.end());
    }
    return {};
}

void makeBundle() {
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    writeFile(bundle + "/Contents/Info.plist", "<plist/>");
    writeFile(bundle + "/Icon", "");
}

// The log of an ending sequence that the removal of the bundle's "Contents" set off: its opening
// lines, then `tail`.
Lines endingAfterContents(const Lines& tail) {
    Lines all = {
        "watcher event  " + quotedBundle + "/Contents\": REMOVE",
        "App deleted or renamed, stopping server " + bundle + "/Contents",
        "FILE path Error -  <nil>",
    };
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// `lines` with "/STATS" standing for the stats file's path.
Lines withStatsPath(Lines lines, const std::string& stats) {
    for (std::string& line : lines) {
        if (size_t at = line.find("/STATS"); at != std::string::npos) line.replace(at, 6, stats);
    }
    return lines;
}

// Starts the service with the bundle in place, removes "Contents" and answers the exit status.
int exitAfterRemovingContents(Detector& d) {
    makeBundle();
    startWatching(d);
    std::filesystem::remove_all(bundle + "/Contents");
    return d.waitExit();
}


}  // namespace

TEST(InstallationWatch, StartsBesideTheServer) {
    makeBundle();
    Detector d;
    startWatching(d);
    Lines lines = d.logMessages();
    const std::string label = "created app watch channel  0x";
    auto isChannelLine = [&](const std::string& l) {
        return l.size() > label.size() && l.rfind(label, 0) == 0 &&
               l.find_first_not_of("0123456789abcdef", label.size()) == std::string::npos;
    };
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isChannelLine), 1) << d.log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Starting server .."), 1) << d.log();
}

TEST(InstallationWatch, ChangesThatLeaveTheBundleAreLoggedAndTheServiceRunsOn) {
    makeBundle();
    Detector d;
    startWatching(d);

    writeFile(bundle + "/new file", "");
    ASSERT_TRUE(d.waitForLog("watcher event  " + quotedBundle + "/new file\": CREATE")) << d.log();
    std::ofstream(bundle + "/Icon", std::ios::app) << "png";
    ASSERT_TRUE(d.waitForLog("watcher event  " + quotedBundle + "/Icon\": WRITE")) << d.log();
    ::chmod(bundle.c_str(), 0700);
    ASSERT_TRUE(d.waitForLog("watcher event  " + quotedBundle + "\": CHMOD")) << d.log();
    // A folder inside reports no change of attributes, and two levels down nothing is watched.
    ::chmod((bundle + "/Contents").c_str(), 0700);
    ::unlink((bundle + "/Contents/Info.plist").c_str());
    writeFile(bundle + "/Contents/MacOS/tool", "x");

    EXPECT_EQ(request("GET", "/").status, 200);
    EXPECT_TRUE(d.running());

    // Removing the new file ends the service; the folder's and deeper changes gave nothing before it.
    ::unlink((bundle + "/new file").c_str());
    EXPECT_EQ(d.waitExit(), 0);
    Lines events = d.logMessages();
    std::erase_if(events, [](const std::string& l) { return l.rfind("watcher event ", 0) != 0; });
    EXPECT_EQ(events, (Lines{
                          "watcher event  " + quotedBundle + "/new file\": CREATE",
                          "watcher event  " + quotedBundle + "/Icon\": WRITE",
                          "watcher event  " + quotedBundle + "\": CHMOD",
                          "watcher event  " + quotedBundle + "/new file\": REMOVE",
                      }))
        << d.log();
    EXPECT_EQ(messagesFrom(d, "watcher event  " + quotedBundle + "/new file\": REMOVE"),
              (Lines{
                  "watcher event  " + quotedBundle + "/new file\": REMOVE",
                  "App deleted or renamed, stopping server " + bundle + "/new file",
                  "FILE path Error -  <nil>",
                  "FILE stats, not present",
              }))
        << d.log();
}

TEST(InstallationWatch, TheBundleMovedAwayEndsTheService) {
    makeBundle();
    Detector d;
    startWatching(d);
    ::mkdir("/Applications/.Trash", 0755);
    ASSERT_EQ(std::rename(bundle.c_str(), "/Applications/.Trash/Zovarov Dadaza.app"), 0);
    EXPECT_EQ(d.waitExit(), 0);
    EXPECT_EQ(messagesFrom(d, "watcher event "), (Lines{
                                                     "watcher event  " + quotedBundle + "\": REMOVE|RENAME",
                                                     "App deleted or renamed, stopping server " + bundle,
                                                     "FILE path Error -  <nil>",
                                                     "FILE stats, not present",
                                                 }))
        << d.log();
    std::filesystem::remove_all("/Applications/.Trash");
}

TEST(InstallationWatch, AnEntryRenamedInsideEndsTheService) {
    makeBundle();
    Detector d;
    startWatching(d);
    ASSERT_EQ(std::rename((bundle + "/Icon").c_str(), (bundle + "/Icon2").c_str()), 0);
    EXPECT_EQ(d.waitExit(), 0);
    Lines tail = messagesFrom(d, "watcher event ");
    ASSERT_GE(tail.size(), 2u) << d.log();
    EXPECT_EQ(tail[0], "watcher event  " + quotedBundle + "/Icon\": RENAME");
    EXPECT_EQ(tail[1], "App deleted or renamed, stopping server " + bundle + "/Icon");
}

// What happens to the stats file when an entry inside the bundle is removed.
TEST(InstallationWatch, TheStatsFileIsDeletedUnlessAnUpdateIsUnderWay) {
    auto after = endingAfterContents;
    const Lines noRecord = after({"Deleting stats file", "stats file holds no record, keeping it"});
    struct Case {
        const char* what;
        const char* content;  // nullptr: no stats file
        bool readOnly;        // the stats file's folder refuses changes
        Lines lines;
        bool kept;
    } cases[] = {
        {"absent", nullptr, false, after({"FILE stats, not present"}), false},
        {"updating", R"([{"app_updated":true,"current_version":"7.1.2"}])", false,
         after({"Deleting stats file", "true", "7.1.2", "app update under process, DO NOT delete"}), true},
        {"not updating", R"([{"app_updated":false,"current_version":"7.1.2"},{"app_updated":true}])", false,
         after({"Deleting stats file", "false", "7.1.2",
                "app not under updated process, go ahead and delete stats file"}),
         false},
        {"lone surrogate", R"([{"app_updated":false,"current_version":"v\ud800"}])", false,
         after({"Deleting stats file", "false", "v\xef\xbf\xbd",
                "app not under updated process, go ahead and delete stats file"}),
         false},
        {"key in capitals", " [ {\"APP_UPDATED\": true} ]\n", false,
         after({"Deleting stats file", "true", "", "app update under process, DO NOT delete"}), true},
        {"empty array", "[]", false, noRecord, true},
        {"an object", R"({"app_updated":false})", false, noRecord, true},
        {"not JSON", "[{\"app_updated\":false}", false, noRecord, true},
        {"removal refused", R"([{"app_updated":false,"current_version":"7"}])", true,
         after({"Deleting stats file", "false", "7", "app not under updated process, go ahead and delete stats file",
                "Could not remove file remove /STATS: read-only file system"}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Detector d;
        const std::string stats = statsFile(d);
        std::filesystem::create_directories(statsDir(d));
        if (c.content) writeFile(stats, c.content);
        if (c.readOnly) {
            ASSERT_EQ(::mount(statsDir(d).c_str(), statsDir(d).c_str(), nullptr, MS_BIND, nullptr), 0);
            ASSERT_EQ(::mount(nullptr, statsDir(d).c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }
        EXPECT_EQ(exitAfterRemovingContents(d), 0);
        // Only the removal of "Contents" itself reaches the watch, not that of what lay inside.
        EXPECT_EQ(messagesFrom(d, "watcher event "), withStatsPath(c.lines, stats)) << d.log();
        EXPECT_EQ(::access(stats.c_str(), F_OK) == 0, c.kept);
        if (c.readOnly) ::umount2(statsDir(d).c_str(), MNT_DETACH);
    }
}

// A stats file that is no ordinary small file is neither waited on nor read whole: it gives no
// record and stays, and the service ends with status 0.
TEST(InstallationWatch, AStatsFileThatIsNoOrdinarySmallFileIsKept) {
    std::vector<IrregularFile> cases = irregularFiles();
    cases.push_back({"over 16 MiB",
                     [](const std::string& p) {
                         std::ofstream(p) << R"([{"app_updated":false}])" << std::string(16 << 20, ' ');
                     },
                     "file too large"});
    for (const IrregularFile& c : cases) {
        SCOPED_TRACE(c.what);
        Detector d;
        std::filesystem::create_directories(statsDir(d));
        c.make(statsFile(d));
        EXPECT_EQ(exitAfterRemovingContents(d), 0);
        Lines expected = endingAfterContents({"Deleting stats file",
                                              "Error reading stats.json file read /STATS: " + std::string(c.reason),
                                              "stats file holds no record, keeping it"});
        EXPECT_EQ(messagesFrom(d, "watcher event "), withStatsPath(expected, statsFile(d))) << d.log();
        struct stat st;
        EXPECT_EQ(::lstat(statsFile(d).c_str(), &st), 0);
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // they reserve more than the caps
// Only the first record of the stats file is decoded: a file of some two million small records
// fits in a service capped at 256 MiB of address space, and is deleted.
TEST(InstallationWatch, OnlyTheFirstStatsRecordIsDecoded) {
    Detector d;
    d.addressSpaceLimit = 256ul << 20;
    std::filesystem::create_directories(statsDir(d));
    std::string content = R"([{"app_updated":false,"current_version":"7"})";
    while (content.size() < (15u << 20)) content += R"(,{"a":1})";
    writeFile(statsFile(d), content + "]");
    EXPECT_EQ(exitAfterRemovingContents(d), 0);
    EXPECT_EQ(messagesFrom(d, "watcher event "),
              endingAfterContents({"Deleting stats file", "false", "7",
                                   "app not under updated process, go ahead and delete stats file"}))
        << d.log();
    EXPECT_NE(::access(statsFile(d).c_str(), F_OK), 0);
}

// Memory runs out in the ending sequence (the service is capped just above what it holds, and
// the stats file holds 15 MiB): the watch logs it, the file stays, and the service still ends
// with status 0.
TEST(InstallationWatch, RunningOutOfMemoryInTheEndingSequenceStillEndsIt) {
    Detector d;
    std::filesystem::create_directories(statsDir(d));
    writeFile(statsFile(d), R"([{"current_version":")" + std::string(15 << 20, 'v') + R"("}])");
    makeBundle();
    startWatching(d);
    // No thread starts or ends once the service is idle: the cap leaves room for nothing but the
    // ending sequence, and no stack of a passing thread lends it more.
    ASSERT_TRUE(d.waitUntilIdle()) << "the service still holds a connection";
    auto statusField = [&](const std::string& name) {
        std::string status = readFile("/proc/" + std::to_string(d.pid()) + "/status");
        return std::stoul(status.substr(status.find(name + ":") + name.size() + 1));
    };
    rlimit cap{(statusField("VmSize") << 10) + (2ul << 20), RLIM_INFINITY};
    ASSERT_EQ(::prlimit(d.pid(), RLIMIT_AS, &cap, nullptr), 0);
    std::filesystem::remove_all(bundle + "/Contents");
    EXPECT_EQ(d.waitExit(), 0);
    // Where in the sequence memory runs out is the allocator's business; nothing is deleted before.
    Lines lines = messagesFrom(d, "watcher event ");
    for (std::string& line : lines) line = line.substr(0, 120);
    Lines opening = endingAfterContents({"Deleting stats file"});
    ASSERT_GT(lines.size(), opening.size()) << testing::PrintToString(lines);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<long>(opening.size())), opening);
    EXPECT_EQ(lines.back(), "watch: panic: std::bad_alloc") << testing::PrintToString(lines);
    EXPECT_EQ(::access(statsFile(d).c_str(), F_OK), 0);
}
#endif

TEST(InstallationWatch, NoBundleAtStartUpMeansNoWatch) {
    Detector d;
    d.start();
    ASSERT_TRUE(d.waitForLog("Error during watching file")) << d.log();
    EXPECT_FALSE(watchIsSet(d));
    // "Starting server .." may come before or after the watch's lines.
    Lines watchLines = messagesFrom(d, "Error during watching file");
    std::erase(watchLines, "Starting server ..");
    EXPECT_EQ(watchLines, Lines{"Error during watching file no such file or directory"}) << d.log();
    EXPECT_EQ(request("GET", "/").status, 200);

    // Installing the application afterwards changes nothing until the service starts again. What
    // must not happen has no condition to wait for: a short look would find the event that a
    // watching service logs.
    makeBundle();
    std::filesystem::remove_all(bundle);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(d.running());
    EXPECT_EQ(request("GET", "/").status, 200);
    EXPECT_TRUE(messagesFrom(d, "watcher event ").empty()) << d.log();
}
