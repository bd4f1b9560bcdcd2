// Fuzz inputs as files that exist only in memory: nothing is left on disk,
// however the process ends.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// A file of the process's own, held in memory, reachable by a path while the
// process lives (/proc/self/fd/N): for code that opens its input by name.
class fuzzmemfile {
public:
    explicit fuzzmemfile(const char *tag) : fd_(::memfd_create(tag, MFD_CLOEXEC))
    {
        if (fd_ >= 0)
            path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~fuzzmemfile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    fuzzmemfile(const fuzzmemfile &) = delete;
    fuzzmemfile &operator=(const fuzzmemfile &) = delete;

    // Replaces the contents; false when the file could not be written.
    bool fill(const uint8_t *data, size_t size)
    {
        if (fd_ < 0 || ::ftruncate(fd_, 0) != 0)
            return false;
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    const std::string &path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

// The bytes as a stream open for binary reading (nullptr when they cannot be).
inline std::FILE *fuzzmemopen(const uint8_t *data, size_t size)
{
    // fmemopen refuses a buffer of size 0.
    if (size == 0)
        return std::fopen("/dev/null", "rb");
    return ::fmemopen(const_cast<uint8_t *>(data), size, "rb");
}
