#pragma once
// Stand-ins for system commands, put first on PATH for the length of a test. Each records the
// arguments of every run and exits with the status the test chose.
#include <string>
#include <vector>

class FakeCommands {
public:
    FakeCommands();
    ~FakeCommands();
    FakeCommands(const FakeCommands&) = delete;
    FakeCommands& operator=(const FakeCommands&) = delete;

    // Installs (or re-arms) `name`, which from now on exits with `status`.
    void install(const std::string& name, int status = 0);
    // The arguments (without argv[0]) of each finished run of `name`, oldest first.
    std::vector<std::vector<std::string>> runs(const std::string& name) const;
    // Forgets the runs of `name` recorded so far.
    void clearRuns(const std::string& name);

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string savedPath_;
    bool hadPath_ = false;
};
