#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Why the file open on `fd` is not to be used: it is not a regular file, or its status cannot be had.
MaybeError refuseIrregularFile(int fd, std::string_view op, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return systemError(op, path, errno);
    if (S_ISREG(st.st_mode)) return std::nullopt;
    return Error{std::string(op) + " " + path + ": not a regular file"};
}

}  // namespace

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

OpenFileResult openForAppending(std::string_view path) {
    std::string p(path);
    int fd = ::open(p.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return {-1, systemError("open", p, errno)};
    if (MaybeError irregular = refuseIrregularFile(fd, "open", p)) {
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
