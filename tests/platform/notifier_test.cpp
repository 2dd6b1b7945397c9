#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/notifier.h"
#include "tests/platform/failing_allocations.h"
#include "tests/support/temp_dir.h"
#include "tests/support/eventually.h"

using namespace std::chrono_literals;

namespace {

// Whether thread `tid` of this process sleeps, as one blocked on a lock or a condition does.
bool asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t end = text.rfind(") ");
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

void touch(const std::string& path) { ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0644)); }

void append(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// A notifier watching `dir`, closed at the end of the test.
struct WatchedDir {
    std::string dir;
    std::unique_ptr<Notifier> notifier;
    int markers = 0;

    explicit WatchedDir(std::string d) : dir(std::move(d)) {
        ::mkdir(dir.c_str(), 0755);
        NewNotifierResult created = newNotifier();
        EXPECT_FALSE(created.error);
        notifier = std::move(created.notifier);
        MaybeError err = addWatch(*notifier, dir);
        EXPECT_FALSE(err) << err->text;
    }
    ~WatchedDir() { closeNotifier(*notifier); }

    // The item's text form with `dir` shown as "D".
    std::string render(const NotifierItem& item) const {
        if (const Error* err = std::get_if<Error>(&item)) return "error: " + err->text;
        ChangeEvent event = std::get<ChangeEvent>(item);
        std::string_view path = event.path;
        if (path.substr(0, dir.size()) == dir) event.path = std::string("D").append(path.substr(dir.size()));
        return changeEventText(event);
    }

    // Everything that arrives before a marker file created now: the queue is read in order, so
    // the marker's own event closes what the action before it caused.
    std::vector<std::string> eventsSoFar() {
        std::string marker = dir + "/.mark" + std::to_string(++markers);
        touch(marker);
        std::vector<std::string> seen;
        for (;;) {
            std::optional<NotifierItem> item = waitNotifierFor(*notifier, hangLimit);
            if (!item) {
                ADD_FAILURE() << "no marker event";
                return seen;
            }
            const ChangeEvent* event = std::get_if<ChangeEvent>(&*item);
            if (event && event->path == marker) return seen;
            seen.push_back(render(*item));
        }
    }

    // The first `count` items, however long they take, then what arrives until the notifier stays
    // quiet for a moment: a late item is not taken for a missing one.
    std::vector<std::string> eventsUntilQuiet(size_t count = 0) {
        std::vector<std::string> seen;
        while (seen.size() < count) {
            std::optional<NotifierItem> item = waitNotifierFor(*notifier, hangLimit);
            if (!item) break;
            seen.push_back(render(*item));
        }
        while (std::optional<NotifierItem> item = waitNotifierFor(*notifier, 300ms)) {
            seen.push_back(render(*item));
        }
        return seen;
    }
};

using Lines = std::vector<std::string>;

}  // namespace

TEST(ChangeEventText, NamesOperationsInTheirOwnOrder) {
    struct Case {
        uint32_t ops;
        const char* names;
    } cases[] = {
        {0, ""},
        {opCreate, "CREATE"},
        {opWrite | opRemove, "REMOVE|WRITE"},
        {opRemove | opRename, "REMOVE|RENAME"},
        {opChmod | opRename | opWrite | opRemove | opCreate, "CREATE|REMOVE|WRITE|RENAME|CHMOD"},
        {opChmod | 32, "CHMOD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(changeEventText({"/b.app/x", c.ops}), std::string("\"/b.app/x\": ") + c.names);
    }
    EXPECT_EQ(changeEventText({"/b.app/new\nline", opCreate}), R"("/b.app/new\nline": CREATE)");
}

TEST(NotifierMapping, DirectEntriesGiveOneEventPerChangeAndDeeperOnesNone) {
    TempDir tmp;
    WatchedDir w(tmp.path + "/bundle.app");
    const std::string d = w.dir;
    const std::string outside = tmp.path + "/outside";

    struct Step {
        const char* what;
        std::function<void()> act;
        Lines expected;
    } steps[] = {
        {"create", [&] { touch(d + "/a"); }, {R"("D/a": CREATE)"}},
        {"write", [&] { append(d + "/a", "x"); }, {R"("D/a": WRITE)"}},
        {"chmod", [&] { ::chmod((d + "/a").c_str(), 0600); }, {R"("D/a": CHMOD)"}},
        {"rename inside",
         [&] { std::rename((d + "/a").c_str(), (d + "/b").c_str()); },
         {R"("D/a": RENAME)", R"("D/b": CREATE)"}},
        {"remove", [&] { ::unlink((d + "/b").c_str()); }, {R"("D/b": REMOVE)"}},
        {"move in",
         [&] {
             touch(outside);
             std::rename(outside.c_str(), (d + "/in").c_str());
         },
         {R"("D/in": CREATE)"}},
        {"move out", [&] { std::rename((d + "/in").c_str(), outside.c_str()); }, {R"("D/in": RENAME)"}},
        {"make a directory", [&] { ::mkdir((d + "/Contents").c_str(), 0755); }, {R"("D/Contents": CREATE)"}},
        // A directory entry reports its removal and renaming only.
        {"attributes of a directory entry",
         [&] {
             ::chmod((d + "/Contents").c_str(), 0700);
             ::utimensat(AT_FDCWD, (d + "/Contents").c_str(), nullptr, 0);
         },
         {}},
        {"rename a directory entry and back",
         [&] {
             std::rename((d + "/Contents").c_str(), (d + "/Resources").c_str());
             std::rename((d + "/Resources").c_str(), (d + "/Contents").c_str());
         },
         {R"("D/Contents": RENAME)", R"("D/Resources": CREATE)", R"("D/Resources": RENAME)",
          R"("D/Contents": CREATE)"}},
        {"two levels down",
         [&] {
             const std::string f = d + "/Contents/Info.plist";
             touch(f);
             append(f, "x");
             ::chmod(f.c_str(), 0600);
             std::rename(f.c_str(), (f + ".old").c_str());
             ::unlink((f + ".old").c_str());
             ::mkdir((d + "/Contents/MacOS").c_str(), 0755);
             touch(d + "/Contents/MacOS/app");
             ::unlink((d + "/Contents/MacOS/app").c_str());
             ::rmdir((d + "/Contents/MacOS").c_str());
         },
         {}},
        {"attributes of the directory itself", [&] { ::chmod(d.c_str(), 0700); }, {R"("D": CHMOD)"}},
        {"remove a directory entry", [&] { ::rmdir((d + "/Contents").c_str()); }, {R"("D/Contents": REMOVE)"}},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(w.eventsSoFar(), step.expected) << step.what;
    }
}

TEST(NotifierMapping, TheWatchedDirectoryRemovedOrMovedAway) {
    TempDir tmp;
    {
        WatchedDir w(tmp.path + "/empty.app");
        ::rmdir(w.dir.c_str());
        EXPECT_EQ(w.eventsUntilQuiet(1), Lines{R"("D": REMOVE)"});
    }
    {
        WatchedDir w(tmp.path + "/full.app");
        touch(w.dir + "/a");
        touch(w.dir + "/b");
        std::filesystem::remove_all(w.dir);
        Lines seen = w.eventsUntilQuiet(5);
        // Entries go first, in the order the directory lists them, the directory itself last.
        ASSERT_EQ(seen.size(), 5u);
        EXPECT_EQ(std::set<std::string>(seen.begin() + 2, seen.end() - 1),
                  (std::set<std::string>{R"("D/a": REMOVE)", R"("D/b": REMOVE)"}));
        EXPECT_EQ(seen.back(), R"("D": REMOVE)");
    }
    {
        WatchedDir w(tmp.path + "/moved.app");
        ::mkdir((tmp.path + "/Trash").c_str(), 0755);
        std::rename(w.dir.c_str(), (tmp.path + "/Trash/moved.app").c_str());
        EXPECT_EQ(w.eventsUntilQuiet(1), Lines{R"("D": REMOVE|RENAME)"});
    }
}

TEST(NotifierMapping, AddingAMissingPathFailsWithTheSystemsReason) {
    TempDir tmp;
    NewNotifierResult created = newNotifier();
    ASSERT_FALSE(created.error);
    MaybeError err = addWatch(*created.notifier, tmp.path + "/missing.app");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text, "no such file or directory");
    EXPECT_FALSE(addWatch(*created.notifier, tmp.path));
    closeNotifier(*created.notifier);
}

// A failure of the reader reaches the waiters as the system words it; when memory runs out
// while it is worded, that failure arrives in its place, and nothing escapes to end the reader.
TEST(NotifierMapping, ReadFailureArrivesEvenWhenItCannotBeWorded) {
    NewNotifierResult created = newNotifier();
    ASSERT_FALSE(created.error);
    Notifier& notifier = *created.notifier;
    EXPECT_TRUE(deliverSystemError(notifier, "read", EBADF));
    static const std::atomic<bool> noMemory{true};
    failAllocationsOnThisThread(&noMemory);
    bool delivered = deliverSystemError(notifier, "read", EBADF);
    failAllocationsOnThisThread(nullptr);
    EXPECT_TRUE(delivered);
    for (const char* text : {"read: bad file descriptor", "std::bad_alloc"}) {
        std::optional<NotifierItem> item = waitNotifierFor(notifier, 5s);
        ASSERT_TRUE(item && std::holds_alternative<Error>(*item));
        EXPECT_EQ(std::get<Error>(*item).text, text);
    }
    closeNotifier(notifier);
}

// Several threads change the directory while one waits: every change arrives once, whole, even
// though the reader has to wait for room in its queue again and again.
TEST(NotifierConcurrency, ManyWritersOneWaiter) {
    TempDir tmp;
    WatchedDir w(tmp.path + "/bundle.app");
    constexpr int writers = 4, filesEach = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < filesEach; ++i) touch(w.dir + "/f" + std::to_string(t) + "-" + std::to_string(i));
        });
    }
    std::set<std::string> seen;
    while (seen.size() < writers * filesEach) {
        std::optional<NotifierItem> item = waitNotifierFor(*w.notifier, hangLimit);
        ASSERT_TRUE(item) << "only " << seen.size() << " events";
        std::string line = w.render(*item);
        EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(seen.count(R"("D/f3-149": CREATE)"), 1u);
    EXPECT_EQ(w.eventsUntilQuiet(), Lines{});
}

// Watches added from one thread while another keeps changing a watched directory: each new
// watch's first event already carries its path.
TEST(NotifierConcurrency, WatchesAddedWhileEventsFlow) {
    TempDir tmp;
    WatchedDir w(tmp.path + "/busy");
    touch(w.dir + "/log");
    std::atomic<bool> stop = false;
    std::thread busy([&] {
        while (!stop) append(w.dir + "/log", "x");
    });
    constexpr int added = 8;
    std::thread adder([&] {
        for (int i = 0; i < added; ++i) {
            std::string d = tmp.path + "/d" + std::to_string(i);
            ::mkdir(d.c_str(), 0755);
            EXPECT_FALSE(addWatch(*w.notifier, d));
            touch(d + "/new");
        }
    });
    std::set<std::string> created;
    while (created.size() < added) {
        std::optional<NotifierItem> item = waitNotifierFor(*w.notifier, hangLimit);
        ASSERT_TRUE(item);
        const ChangeEvent* event = std::get_if<ChangeEvent>(&*item);
        ASSERT_TRUE(event) << std::get<Error>(*item).text;
        if (event->path.ends_with("/new")) created.insert(event->path);
    }
    stop = true;
    adder.join();
    busy.join();
}

// Closing wakes a reader that waits for room and a waiter that waits for an item.
TEST(NotifierConcurrency, CloseReleasesTheReaderAndTheWaiters) {
    TempDir tmp;
    {
        WatchedDir w(tmp.path + "/full");
        for (size_t i = 0; i < 4 * notifierQueueLength; ++i) touch(w.dir + "/f" + std::to_string(i));
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> hold(w.notifier->lock);
            return w.notifier->pending.size() == notifierQueueLength;
        }));
    }  // closes while the reader waits for room
    NewNotifierResult created = newNotifier();
    ASSERT_FALSE(created.error);
    Notifier& idle = *created.notifier;
    std::string woke;
    std::atomic<pid_t> waiterId{0};
    std::thread waiter([&] {
        waiterId = ::gettid();
        NotifierItem item = waitNotifier(idle);
        if (const Error* err = std::get_if<Error>(&item)) woke = err->text;
    });
    // Closed once the waiter sleeps, waiting for an item.
    EXPECT_TRUE(eventually([&] { return waiterId != 0 && asleep(waiterId); }));
    closeNotifier(idle);
    waiter.join();
    EXPECT_EQ(woke, "notifier closed");
}
