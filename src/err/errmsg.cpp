// Finding the message file, reading its index and looking up texts by code.
#include "err/errmsg.h"

#include <cstring>
#include <new>

#include "console/con.h"
#include "format/le.h"

static constexpr const char *ERRMSG_NOFILE = "unknown: no error message file";
static constexpr const char *ERRMSG_NOTFOUND = "error not found";
static constexpr size_t ERRMSG_ENTSIZE = 6;

std::FILE *errmsgopen(const char *progpath)
{
    if (!progpath)
        return conopenread(ERRMSG_NAME);

    // The directory part runs to the last separator; with none the name stands
    // alone. A directory that leaves no room for the name is refused rather
    // than cut into some other directory.
    size_t dirlen = 0;
    for (size_t i = 0; progpath[i]; ++i)
        if (progpath[i] == '/' || progpath[i] == '\\' || progpath[i] == ':')
            dirlen = i + 1;
    size_t namelen = std::strlen(ERRMSG_NAME);
    char buf[ERRMSG_PATHMAX];
    if (dirlen + namelen + 1 > sizeof buf)
        return nullptr;
    std::memcpy(buf, progpath, dirlen);
    std::memcpy(buf + dirlen, ERRMSG_NAME, namelen + 1);
    // Only a regular file: a FIFO would hang the start-up.
    return conopenread(buf);
}

// Drops the message file and the index: afterwards there is no message file.
static void errmsgforget(errcx *ec)
{
    ec->errcxmsgf = nullptr;
    ec->errcxmown.reset();
    ec->errcxmborrowed = false;
    ec->errcxmidx.clear();
    ec->errcxmidx.shrink_to_fit();
    ec->errcxmcnt = 0;
    ec->errcxmbase = 0;
}

// Bytes from the current position to the end of fp, or -1 when the file
// cannot tell (then the count is bounded only by its own 16 bits).
static long errmsgremain(std::FILE *fp)
{
    long here = std::ftell(fp);
    if (here < 0 || std::fseek(fp, 0, SEEK_END) != 0)
        return -1;
    long end = std::ftell(fp);
    if (std::fseek(fp, here, SEEK_SET) != 0 || end < here)
        return -1;
    return end - here;
}

// Reads the count and the entries; false when the index is damaged.
static bool errmsgreadidx(std::FILE *fp, std::vector<errmsgent> *idx)
{
    long remain = errmsgremain(fp);
    uint8_t cw[2];
    if (std::fread(cw, 1, sizeof cw, fp) != sizeof cw)
        return false;
    uint16_t n = lerd16(cw);
    // A count that the file cannot hold is damage, not a reason to allocate.
    if (remain >= 0 && static_cast<unsigned long>(n) * ERRMSG_ENTSIZE > static_cast<unsigned long>(remain) - 2)
        return false;
    std::vector<uint8_t> raw(static_cast<size_t>(n) * ERRMSG_ENTSIZE);
    if (n && std::fread(raw.data(), 1, raw.size(), fp) != raw.size())
        return false;
    idx->resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *e = raw.data() + i * ERRMSG_ENTSIZE;
        (*idx)[i].errmsgcode = lerd16(e);
        (*idx)[i].errmsgpos = lerd32(e + 2);
    }
    return true;
}

void errmsgload(errcx *ec, std::FILE *fp, errmsgown own, uint32_t base)
{
    // The context takes an owned file at once, so that it is closed on every
    // path below, the early returns and a raise included.
    std::unique_ptr<std::FILE, errfileclose> taken(own == errmsgown::owned ? fp : nullptr);

    // A loaded message file stays in use: a game's ERRMSG section does not
    // replace the file found at start-up, and no file at all changes nothing.
    if (ec->errcxmsgf) {
        if (taken.get() == ec->errcxmsgf)
            taken.release();
        return;
    }
    if (!fp) {
        errmsgforget(ec);
        return;
    }

    std::vector<errmsgent> idx;
    try {
        if (!errmsgreadidx(fp, &idx))
            idx.clear();
    } catch (const std::bad_alloc &) {
        errsig(ec, ERR_NOMEM);
    }
    ec->errcxmidx = std::move(idx);
    ec->errcxmcnt = static_cast<uint16_t>(ec->errcxmidx.size());
    ec->errcxmbase = base;
    ec->errcxmsgf = fp;
    ec->errcxmown = std::move(taken);
    ec->errcxmborrowed = !ec->errcxmown;
}

static void errmsgput(char *buf, size_t size, const char *text)
{
    size_t n = std::strlen(text);
    if (n > size - 1)
        n = size - 1;
    std::memcpy(buf, text, n);
    buf[n] = '\0';
}

// Binary search as the file format defines it; the range shrinks at every
// step, so a damaged (unsorted) index ends the search too. Returns the entry
// or -1.
static long errmsgsearch(const errcx *ec, uint16_t code)
{
    long low = 0;
    long high = static_cast<long>(ec->errcxmidx.size()) - 1;
    while (low <= high) {
        long mid = low + (high - low) / 2;
        uint16_t c = ec->errcxmidx[static_cast<size_t>(mid)].errmsgcode;
        if (c == code)
            return mid;
        if (c < code)
            low = mid == low ? mid + 1 : mid;
        else
            high = mid == high ? mid - 1 : mid;
    }
    return -1;
}

void errmsgfind(errcx *ec, char *buf, size_t size, int code)
{
    if (size == 0)
        return;
    if (!ec->errcxmsgf) {
        errmsgput(buf, size, ERRMSG_NOFILE);
        return;
    }
    // Codes are 16-bit: a negative one stands for the same 16 bits.
    long at = code >= -32768 && code <= 65535 ? errmsgsearch(ec, static_cast<uint16_t>(code)) : -1;
    if (at < 0) {
        errmsgput(buf, size, ERRMSG_NOTFOUND);
        return;
    }

    std::FILE *fp = ec->errcxmsgf;
    // The game file may be the message file: its position is the loader's.
    long here = std::ftell(fp);
    uint64_t pos = static_cast<uint64_t>(ec->errcxmidx[static_cast<size_t>(at)].errmsgpos) + ec->errcxmbase;
    int cap = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    bool ok = pos <= 0x7FFFFFFF && std::fseek(fp, static_cast<long>(pos), SEEK_SET) == 0 &&
              std::fgets(buf, cap, fp) != nullptr;
    if (here >= 0)
        std::fseek(fp, here, SEEK_SET);
    if (!ok) {
        // A position past the end of the file reads nothing.
        errmsgput(buf, size, ERRMSG_NOTFOUND);
        return;
    }
    size_t n = std::strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
        buf[--n] = '\0';
}

void errmsgdetach(errcx *ec, std::FILE *fp)
{
    if (fp && ec->errcxmsgf == fp)
        errmsgforget(ec);
}

void errmsgclose(errcx *ec)
{
    errmsgforget(ec);
}
