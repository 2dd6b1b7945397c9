/*
 * Creates a directory, a file and three kinds of symlink (one that resolves, one that dangles, one
 * that points at itself) in a temporary directory, then checks what pathExists reports for each. A
 * path that resolves or is simply absent gives no error. A stat failure other than absence reports
 * exists as true, together with the system's error text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

TEST(PathExists, AnswersByTheStatusOfThePath) {
    TempDir dir;
    const std::string d = dir.path;
    ::mkdir((d + "/bundle.app").c_str(), 0755);
    std::ofstream(d + "/file") << "x";
    ::symlink((d + "/bundle.app").c_str(), (d + "/link").c_str());
    ::symlink((d + "/nowhere").c_str(), (d + "/dangling").c_str());
    ::symlink((d + "/loop").c_str(), (d + "/loop").c_str());

    struct Case {
        std::string path;
        bool exists;
        std::string error;  // empty: no error
    } cases[] = {
        {d + "/bundle.app", true, ""},
        {d + "/file", true, ""},
        {d + "/link", true, ""},
        {d + "/dangling", false, ""},
        {d + "/missing", false, ""},
        {d + "/file/below", true, "stat " + d + "/file/below: not a directory"},
        {d + "/loop", true, "stat " + d + "/loop: too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        ExistsResult r = pathExists(c.path);
        EXPECT_EQ(r.exists, c.exists) << c.path;
        EXPECT_EQ(r.error ? r.error->text : "", c.error) << c.path;
    }
}

TEST(PathExists, RelativeNameIsLookedUpInTheWorkingDirectory) {
    TempDir dir;
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    // On POSIX the backslashes, drive letter and space are ordinary name bytes, so this creates
    // one file with that whole name in the working directory.
    std::ofstream("C:\\Program Files\\x.exe") << "x";
    EXPECT_TRUE(pathExists("C:\\Program Files\\x.exe").exists);
    EXPECT_FALSE(pathExists("C:\\Program Files\\y.exe").exists);
    // Goes back to the saved directory so that later tests resolve relative paths where they did
    // before.
    ASSERT_EQ(::chdir(old), 0);
}
