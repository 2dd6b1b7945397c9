/*
 * makeTempDir creates the directory before path is set and aborts on failure; the destructor
 * removes the tree, ignoring errors.
 */
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

std::string makeTempDir() {
    char templ[] = "/tmp/detector-test-XXXXXX";
    const char* made = ::mkdtemp(templ);
    if (made == nullptr) std::abort();
    return made;
}

}  // namespace

TempDir::TempDir() : path(makeTempDir()) {}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
