#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

ExistsResult pathExists(std::string_view path) {
    std::string p(path);
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return {true, std::nullopt};
    int err = errno;
    if (err == ENOENT) return {false, std::nullopt};
    return {true, systemError("stat", p, err)};
}

ReadFileResult readWholeFile(std::string_view path) {
    std::string p(path);
    ReadFileResult result;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = systemError("open", p, errno);
        return result;
    }
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result.error = systemError("read", p, errno);
        if (n <= 0) break;
        result.bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return result;
}

MaybeError removeFile(std::string_view path) {
    std::string p(path);
    if (::unlink(p.c_str()) != 0) return systemError("remove", p, errno);
    return std::nullopt;
}
