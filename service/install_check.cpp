/*
 * Tests a path with stat. Success means present, ENOENT means absent, and any other failure counts
 * as present with the error attached.
 */
#include "service/install_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

ExistsResult appExists(std::string_view path) {
    std::string p(path);
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return {true, std::nullopt};
    int err = errno;
    if (err == ENOENT) return {false, std::nullopt};
    return {true, systemError("stat", p, err)};
}
