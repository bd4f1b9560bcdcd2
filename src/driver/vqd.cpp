// Start-up: configuration merging, the top level, the options and the search
// for a game bound to the executable.
#include "driver/vqd.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <elf.h>
#include <unistd.h>

#include "driver/vqdrun.h"
#include "err/errmsg.h"
#include "format/le.h"

std::string vqdprogpath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    return buf;
}

// The directory part of a path, with its final separator ("" when it has none).
static std::string vqddirof(const std::string &path)
{
    size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::vector<std::string> os0cfgwords(const std::string &text)
{
    std::vector<std::string> words;
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        if (c == '"') {
            // A quoted word runs to the next quote or the end of the line; an
            // unbalanced quote simply ends the word at the line end.
            size_t start = ++i;
            while (i < n && text[i] != '"' && text[i] != '\n')
                ++i;
            size_t end = i;
            if (end > start && text[end - 1] == '\r' && (i >= n || text[i] == '\n'))
                --end;
            words.emplace_back(text, start, end - start);
            if (i < n && text[i] == '"')
                ++i;
            continue;
        }
        size_t start = i;
        while (i < n && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        words.emplace_back(text, start, i - start);
    }
    return words;
}

static bool os0readfile(const std::string &name, std::string *out)
{
    vqdfile f(std::fopen(name.c_str(), "rb"));
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        out->append(buf, n);
    // A directory or an unreadable file opens but reads nothing usable.
    return !std::ferror(f.get());
}

std::vector<std::string> os0mergecfg(const std::vector<std::string> &args, const std::string &progpath,
                                     const char *cfgname)
{
    std::string text;
    bool found = os0readfile(cfgname, &text);
    if (!found && !progpath.empty())
        found = os0readfile(vqddirof(progpath) + cfgname, &text);

    std::vector<std::string> merged;
    merged.push_back(args.empty() ? std::string() : args[0]);
    // No option of this program takes its argument as a separate word ahead
    // of the configuration's words, so nothing moves before them.
    if (found)
        for (auto &w : os0cfgwords(text))
            merged.push_back(std::move(w));
    for (size_t i = 1; i < args.size(); ++i)
        merged.push_back(args[i]);
    return merged;
}

void errshow(void *ctx, const char *facil, int code, int argc, const errarg *argv)
{
    auto *top = static_cast<vqdtopcx *>(ctx);
    char msg[128];
    char text[128];
    conprint(&top->con, "\n[%s-%d: ", facil, code);
    errmsgfind(&top->ec, msg, sizeof msg, code);
    // The expansion may fill the buffer without a terminator: the shown text
    // is cut at 127 characters.
    errexpand(text, sizeof text - 1, msg, argc, argv);
    text[sizeof text - 1] = '\0';
    conprint(&top->con, "%s]\n", text);
    // Raised in game code compiled with source positions: where.
    const errcx &ec = top->ec;
    if (ec.errcxsrcline != 0) {
        if (ec.errcxsrcname[0])
            conprint(&top->con, "at %s:%lu\n", ec.errcxsrcname, static_cast<unsigned long>(ec.errcxsrcline));
        else
            conprint(&top->con, "at line %lu\n", static_cast<unsigned long>(ec.errcxsrcline));
    }
}

void vqdhelp(vqdtopcx *top)
{
    char buf[128];
    for (int code = ERR_USAGE0; code <= ERR_USAGE15; ++code) {
        errmsgfind(&top->ec, buf, sizeof buf, code);
        conprint(&top->con, "%s\n", buf);
    }
    errsig(&top->ec, ERR_USAGEDONE);
}

int32_t cmdnum(const std::string &s)
{
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        neg = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > INT32_MAX)
            v = static_cast<int64_t>(INT32_MAX) + 1; // saturates; the sign decides below
    }
    if (neg)
        v = -v;
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return static_cast<int32_t>(v);
}

// A 16-bit setting: values outside 0..65535 are held at the nearest bound
// rather than wrapped into an unrelated small size.
static uint16_t cmdnum16(const std::string &s)
{
    int32_t v = cmdnum(s);
    return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

bool cmdflagopt(vqdtopcx *top, bool cur, const std::string &word, size_t lastpos)
{
    size_t next = lastpos + 1;
    if (next >= word.size())
        return !cur;
    if (next + 1 == word.size()) {
        if (word[next] == '+')
            return true;
        if (word[next] == '-')
            return false;
    }
    vqdhelp(top);
}

std::string cmdoptval(vqdtopcx *top, const std::vector<std::string> &words, size_t *idx, size_t lastpos)
{
    const std::string &w = words[*idx];
    if (lastpos + 1 < w.size())
        return w.substr(lastpos + 1);
    if (*idx + 1 >= words.size() || words[*idx + 1].empty())
        vqdhelp(top);
    ++*idx;
    return words[*idx];
}

// A file name option: refused with the usage text when it would not fit the
// 128-byte name buffers, rather than cut.
static std::string cmdnameval(vqdtopcx *top, const std::vector<std::string> &words, size_t *idx, size_t lastpos)
{
    std::string v = cmdoptval(top, words, idx, lastpos);
    if (v.size() >= VQD_NAMEMAX)
        vqdhelp(top);
    return v;
}

void vqdparse(vqdtopcx *top, const std::vector<std::string> &words, vqdsettings *set)
{
    size_t i = 1;
    for (; i < words.size() && !words[i].empty() && words[i][0] == '-'; ++i) {
        const std::string &w = words[i];
        char c2 = w.size() > 1 ? w[1] : '\0';
        char c3 = w.size() > 2 ? w[2] : '\0';
        switch (c2) {
        case 'i':
            set->script = cmdnameval(top, words, &i, 1);
            break;
        case 'l':
            set->transcriptname = cmdnameval(top, words, &i, 1);
            break;
        case 'o':
            set->recordname = cmdnameval(top, words, &i, 1);
            break;
        case 'm':
            if (c3 == 'h')
                set->heapsize = cmdnum16(cmdoptval(top, words, &i, 2));
            else if (c3 == 's')
                set->stacksize = cmdnum16(cmdoptval(top, words, &i, 2));
            else
                set->memlimit = cmdnum(cmdoptval(top, words, &i, 1));
            break;
        case 'p':
            set->pause = cmdflagopt(top, set->pause, w, 1);
            break;
        case 't':
            if (c3 == 'f')
                set->swapname = cmdnameval(top, words, &i, 2);
            else if (c3 == 's')
                set->swaplimit = cmdnum(cmdoptval(top, words, &i, 2));
            else if (c3 == 'p')
                set->preload = cmdflagopt(top, set->preload, w, 2);
            else
                set->swapon = cmdflagopt(top, set->swapon, w, 1);
            break;
        case 'u':
            set->undosize = cmdnum16(cmdoptval(top, words, &i, 1));
            break;
        default:
            vqdhelp(top);
        }
    }

    if (i == words.size()) {
        // No file named: the game must be bound to the program.
        long start = 0;
        vqdfile f = boundgame(top->progpath.empty() ? "VQX" : top->progpath, &start);
        if (!f)
            vqdhelp(top);
        if (std::fseek(f.get(), 0, SEEK_END) != 0 || std::ftell(f.get()) == start)
            vqdhelp(top);
        set->gamename.clear();
        return;
    }
    if (i + 1 != words.size())
        vqdhelp(top);
    char name[VQD_NAMEMAX];
    if (words[i].size() >= sizeof name)
        vqdhelp(top);
    std::strcpy(name, words[i].c_str());
    if (!conaddext(name, sizeof name, "gam"))
        vqdhelp(top);
    set->gamename = name;
}

int vqdtop(vqdtopcx *top, const std::vector<std::string> &words)
{
    top->ec.errcxdisp = errshow;
    top->ec.errcxdctx = top;
    // No frame catches errors yet: a message index that cannot be allocated
    // leaves the run without message texts.
    try {
        errmsgload(&top->ec, errmsgopen(top->progpath.empty() ? nullptr : top->progpath.c_str()));
    } catch (const errframe &) {
    }

    conprint(&top->con, "vq: the VELK Run-time v2.0.13   ");
    conprint(&top->con, "\nA player for VELK games: type commands, read the story.\n");

    try {
        vqdsettings set;
        vqdparse(top, words, &set);
        // A command record that cannot be created is simply not written; the
        // transcript is opened by the formatter, which writes it.
        if (!set.recordname.empty())
            set.record.reset(std::fopen(set.recordname.c_str(), "w"));
        vqdrun(top, &set);
    } catch (const errframe &fr) {
        if (fr.errfcode != ERR_USAGEDONE)
            errshowframe(&top->ec, fr);
        conend(&top->con);
        return 1;
    }
    conflush(&top->con);
    return 0;
}

int vqdmain(int argc, char **argv)
{
    auto top = std::make_unique<vqdtopcx>();
    argc = coninit(&top->con, argc, argv);
    top->progpath = vqdprogpath();

    std::vector<std::string> args(argv, argv + argc);
    if (args.empty())
        args.emplace_back();
    // Word 0 is the program's real path, so that files beside it are found
    // wherever vq is started from.
    if (!top->progpath.empty())
        args[0] = top->progpath;
    return vqdtop(top.get(), os0mergecfg(args, top->progpath, "config.vq"));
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
    uint64_t end = is64 ? 64 : 52;
    auto upd = [&](uint64_t e) { if (e > end) end = e; };
    upd(phoff + static_cast<uint64_t>(phentsize) * phnum);
    upd(shoff + static_cast<uint64_t>(shentsize) * shnum);

    uint8_t e[64];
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
        if (std::fread(h + 6, 1, 10, f) != 10)
            return -1;
        return boundelfend(f, h);
    }
    // Any other program: the page arithmetic of the old executable header.
    // A last-page count of 0 is used as it stands.
    uint16_t lastpage = lerd16(h + 2);
    uint16_t pages = lerd16(h + 4);
    return (static_cast<int64_t>(pages) - 1) * 512 + lastpage;
}

vqdfile boundgame(const std::string &progpath, long *gamestart)
{
    vqdfile f(std::fopen(progpath.c_str(), "rb"));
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
    if (len < 0 || static_cast<uint32_t>(len) != lerd32(lw))
        return nullptr;
    long start = static_cast<long>(end) + 4;
    if (std::fseek(f.get(), start, SEEK_SET) != 0)
        return nullptr;
    if (gamestart)
        *gamestart = start;
    return f;
}
