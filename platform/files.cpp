#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Why the file open on `fd` is not to be used: it is not a regular file (a FIFO or a device could
// block, or never end), or its status, left in `st`, cannot be had.
MaybeError refuseIrregularFile(int fd, std::string_view op, const std::string& path, struct stat& st) {
    if (::fstat(fd, &st) != 0) return systemError(op, path, errno);
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return systemError(op, path, EISDIR);
    return Error{std::string(op) + " " + path + ": not a regular file"};
}

}  // namespace

ExistsResult pathExists(std::string_view path) {
    std::string p(path);
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) return {true, std::nullopt};
    int err = errno;
    if (err == ENOENT) return {false, std::nullopt};
    return {true, systemError("stat", p, err)};
}

ReadFileResult readRegularFile(std::string_view path, size_t maxBytes) {
    std::string p(path);
    ReadFileResult result;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.error = systemError("open", p, errno);
        return result;
    }
    struct stat st;
    result.error = refuseIrregularFile(fd, "read", p, st);
    if (!result.error && static_cast<unsigned long long>(st.st_size) > maxBytes) {
        result.error = systemError("read", p, EFBIG);
    }
    if (!result.error) result.bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    while (!result.error) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result.error = systemError("read", p, errno);
        if (n <= 0) break;
        result.bytes.append(buffer, static_cast<size_t>(n));
        if (result.bytes.size() > maxBytes) {
            // It grew while being read.
            result.error = systemError("read", p, EFBIG);
            result.bytes.clear();
        }
    }
    ::close(fd);
    return result;
}

MaybeError removeFile(std::string_view path) {
    std::string p(path);
    if (::unlink(p.c_str()) != 0) return systemError("remove", p, errno);
    return std::nullopt;
}

OpenFileResult openForAppending(std::string_view path) {
    std::string p(path);
    int fd = ::open(p.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return {-1, systemError("open", p, errno)};
    struct stat st;
    if (MaybeError irregular = refuseIrregularFile(fd, "open", p, st)) {
        ::close(fd);
        return {-1, std::move(irregular)};
    }
    return {fd, std::nullopt};
}

void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, since those below it are open by now.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}
