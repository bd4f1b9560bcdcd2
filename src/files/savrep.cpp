// Replacing a file whole, through a file that has no name until it is
// complete, and removing the temporaries of replacements cut short.
#include "files/savrep.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The directory part of a path, where the temporary file goes: "." for a
// bare name.
std::string savdir(const std::string &name)
{
    size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return name.substr(0, slash);
}

// Writes all of b (a write that fills the disk part way is continued until
// it fails).
bool savwriteall(int fd, std::span<const uint8_t> b)
{
    size_t done = 0;
    while (done < b.size()) {
        ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

constexpr size_t SAVREP_PREFIXLEN = sizeof SAVREP_PREFIX - 1;
constexpr size_t SAVREP_RAND = 6; // the letters or digits after the prefix

bool savistmp(const char *name)
{
    return std::strncmp(name, SAVREP_PREFIX, SAVREP_PREFIXLEN) == 0 &&
           std::strlen(name) == SAVREP_PREFIXLEN + SAVREP_RAND;
}

// A fresh temporary name in dir.
std::string savtmpname(const std::string &dir)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t r[SAVREP_RAND];
    if (getrandom(r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        uint64_t x = static_cast<uint64_t>(clock()) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(getpid()) << 20 ^
                     static_cast<uint64_t>(time(nullptr));
        for (uint8_t &c : r) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            c = static_cast<uint8_t>(x >> 56);
        }
    }
    std::string name = (dir == "/" ? std::string() : dir) + "/" + SAVREP_PREFIX;
    for (uint8_t c : r)
        name += letters[c % (sizeof letters - 1)];
    return name;
}

// Gives the unnamed file fd the name path, which must not exist. 0 when it
// has it; otherwise errno (EEXIST when path exists).
int savlink(int fd, const std::string &path)
{
    if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    // Without the privilege to link a descriptor, through its /proc name.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The data written, on the disk, with its final permissions.
bool savfill(int fd, std::span<const uint8_t> b, mode_t mode)
{
    return savwriteall(fd, b) && fsync(fd) == 0 && fchmod(fd, mode) == 0;
}

enum class savres { done, failed, nounnamed };

// Closes a descriptor however its block is left.
struct savfd {
    int fd;
    ~savfd() { close(fd); }
};

// Writes b to an unnamed file in dir, which gets a name only when complete:
// name itself when nothing is there, else a temporary name that is renamed
// over name. A run killed meanwhile leaves nothing but, in the moment between
// the two, the complete temporary file, which the next replacement removes.
// nounnamed when the file system makes no unnamed files or cannot name them.
savres savcommitunnamed(const std::string &dir, const char *name, std::span<const uint8_t> b, mode_t mode)
{
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL ? savres::nounnamed : savres::failed;
    savfd guard{fd};
    if (flock(fd, LOCK_EX) != 0 || !savfill(fd, b, mode))
        return savres::failed;
    int e = savlink(fd, name);
    if (e == 0)
        return savres::done;
    if (e != EEXIST)
        return savres::nounnamed;
    for (int tries = 0; tries < 100; ++tries) {
        std::string tmp = savtmpname(dir);
        e = savlink(fd, tmp);
        if (e == EEXIST)
            continue;
        if (e != 0)
            return savres::failed;
        if (rename(tmp.c_str(), name) == 0)
            return savres::done;
        unlink(tmp.c_str());
        return savres::failed;
    }
    return savres::failed;
}

// The same where unnamed files cannot be had: a temporary file created
// exclusively, locked at once, and renamed over name when complete.
bool savcommitnamed(const std::string &dir, const char *name, std::span<const uint8_t> b, mode_t mode)
{
    for (int tries = 0; tries < 100; ++tries) {
        std::string tmp = (dir == "/" ? std::string() : dir) + "/" + SAVREP_PREFIX + "XXXXXX";
        std::vector<char> path(tmp.begin(), tmp.end());
        path.push_back('\0');
        int fd = mkstemp(path.data());
        if (fd < 0)
            return false;
        savfd guard{fd};
        struct stat mine, now;
        if (flock(fd, LOCK_EX) != 0 || fstat(fd, &mine) != 0) {
            unlink(path.data());
            return false;
        }
        // Another run's sweep may have taken the file before it was locked.
        if (lstat(path.data(), &now) != 0 || now.st_dev != mine.st_dev || now.st_ino != mine.st_ino)
            continue;
        if (savfill(fd, b, mode) && rename(path.data(), name) == 0)
            return true;
        unlink(path.data());
        return false;
    }
    return false;
}

} // namespace

void savsweep(const std::string &dir)
{
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return;
    DIR *d = fdopendir(dfd);
    if (!d) {
        close(dfd);
        return;
    }
    while (const dirent *e = readdir(d)) {
        if (!savistmp(e->d_name))
            continue;
        int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st, now;
        // Still the file locked here (not one put in its place meanwhile).
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dfd, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            unlinkat(dfd, e->d_name, 0);
        close(fd);
    }
    closedir(d);
}

bool savreplace(const char *name, std::span<const uint8_t> b, mode_t mode, savway way)
{
    std::string dir = savdir(name);
    savsweep(dir);
    savres r = way == savway::unnamed ? savcommitunnamed(dir, name, b, mode) : savres::nounnamed;
    if (r == savres::nounnamed)
        r = savcommitnamed(dir, name, b, mode) ? savres::done : savres::failed;
    if (r != savres::done)
        return false;
    // The new name itself reaches the disk with the directory.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}
