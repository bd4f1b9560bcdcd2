// The program file: its own path, its image's end, the game bound after it.
#include "format/exe.h"

#include <climits>
#include <elf.h>
#include <unistd.h>

#include "format/le.h"

// Finds a game appended to an executable. boundgame asks boundimageend where the program image
// stops, which for ELF means walking the headers in boundelfend, then checks the length word
// stored there before handing over the open file. exeprogpath supplies a path for that search when
// the running program is itself the carrier. Failures come back as an empty string, -1 or a null
// handle.
std::string exeprogpath()
{
    char buf[PATH_MAX];
    // readlink adds no terminator, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    return buf;
}

// ELF: the furthest end of the headers, the section-header table and every
// section and segment that occupies file space.
static int64_t boundelfend(std::FILE *f, const uint8_t *id)
{
    bool is64 = id[EI_CLASS] == ELFCLASS64;
    if (!is64 && id[EI_CLASS] != ELFCLASS32)
        return -1;
    if (id[EI_DATA] != ELFDATA2LSB)
        return -1;
    uint8_t h[64];
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(h, 1, is64 ? 64 : 52, f) != (is64 ? 64u : 52u))
        return -1;
    auto rd64 = [](const uint8_t *p) { return static_cast<uint64_t>(lerd32(p)) | (static_cast<uint64_t>(lerd32(p + 4)) << 32); };
    uint64_t phoff = is64 ? rd64(h + 32) : lerd32(h + 28);
    uint64_t shoff = is64 ? rd64(h + 40) : lerd32(h + 32);
    uint16_t phentsize = lerd16(h + (is64 ? 54 : 42));
    uint16_t phnum = lerd16(h + (is64 ? 56 : 44));
    uint16_t shentsize = lerd16(h + (is64 ? 58 : 46));
    uint16_t shnum = lerd16(h + (is64 ? 60 : 48));
    // The end starts at the header's own size and only ever grows, so the tables and sections may
    // lie in any order in the file.
    uint64_t end = is64 ? 64 : 52;
    auto upd = [&](uint64_t e) { if (e > end) end = e; };
    upd(phoff + static_cast<uint64_t>(phentsize) * phnum);
    upd(shoff + static_cast<uint64_t>(shentsize) * shnum);

    uint8_t e[64];
    // Entries declared smaller than the fields read below are not walked; the table's own extent
    // has already been counted.
    for (uint16_t k = 0; k < phnum && phentsize >= (is64 ? 56 : 32); ++k) {
        if (std::fseek(f, static_cast<long>(phoff + static_cast<uint64_t>(k) * phentsize), SEEK_SET) != 0 ||
            std::fread(e, 1, is64 ? 56 : 32, f) != (is64 ? 56u : 32u))
            return -1;
        uint64_t off = is64 ? rd64(e + 8) : lerd32(e + 4);
        uint64_t filesz = is64 ? rd64(e + 32) : lerd32(e + 16);
        upd(off + filesz);
    }
    for (uint16_t k = 0; k < shnum && shentsize >= (is64 ? 64 : 40); ++k) {
        if (std::fseek(f, static_cast<long>(shoff + static_cast<uint64_t>(k) * shentsize), SEEK_SET) != 0 ||
            std::fread(e, 1, is64 ? 64 : 40, f) != (is64 ? 64u : 40u))
            return -1;
        uint32_t type = lerd32(e + 4);
        uint64_t off = is64 ? rd64(e + 24) : lerd32(e + 16);
        uint64_t size = is64 ? rd64(e + 32) : lerd32(e + 20);
        // A NOBITS section such as .bss has a size but no bytes in the file; counting it could put
        // the end past the bound game.
        if (type != SHT_NOBITS)
            upd(off + size);
    }
    if (end > static_cast<uint64_t>(INT32_MAX))
        return -1;
    return static_cast<int64_t>(end);
}

int64_t boundimageend(std::FILE *f)
{
    uint8_t h[16];
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(h, 1, 6, f) != 6)
        return -1;
    if (h[0] == 0x7f && h[1] == 'E' && h[2] == 'L' && h[3] == 'F') {
        // Continues from the six bytes already read to complete the 16-byte ELF identification,
        // which holds the class and byte order.
        if (std::fread(h + 6, 1, 10, f) != 10)
            return -1;
        return boundelfend(f, h);
    }
    // Any other program: the page arithmetic of the old executable header.
    // A last-page count of 0 is used as it stands.
    uint16_t lastpage = lerd16(h + 2);
    uint16_t pages = lerd16(h + 4);
    // The last page is counted by its used bytes: 3 pages with 100 in the last give 2 * 512 + 100
    // = 1124.
    return (static_cast<int64_t>(pages) - 1) * 512 + lastpage;
}

exefile boundgame(const std::string &progpath, long *gamestart)
{
    exefile f(std::fopen(progpath.c_str(), "rb"));
    if (!f)
        return nullptr;
    int64_t end = boundimageend(f.get());
    if (end < 0)
        return nullptr;
    uint8_t lw[4];
    if (std::fseek(f.get(), static_cast<long>(end), SEEK_SET) != 0 || std::fread(lw, 1, 4, f.get()) != 4)
        return nullptr;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return nullptr;
    long len = std::ftell(f.get());
    // The word must equal the whole file's length, which tells a bound game from other trailing
    // data. With an image end of 1000, the word fills 1000 to 1003 and the game starts at 1004.
    if (len < 0 || static_cast<uint32_t>(len) != lerd32(lw))
        return nullptr;
    long start = static_cast<long>(end) + 4;
    if (std::fseek(f.get(), start, SEEK_SET) != 0)
        return nullptr;
    if (gamestart)
        *gamestart = start;
    return f;
}
