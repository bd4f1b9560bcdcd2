// Start-up: configuration merging, the top level and the options.
#include "driver/vqd.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <elf.h>
#include <exception>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "driver/vqdrun.h"
#include "driver/vqdsig.h"
#include "err/errmsg.h"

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
    // Only a regular file: a FIFO would hang the start-up.
    vqdfile f(conopenread(name.c_str()));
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
                                     const char *cfgname, std::string *foundname)
{
    std::string text;
    std::string name = cfgname;
    bool found = os0readfile(name, &text);
    if (!found && !progpath.empty()) {
        name = vqddirof(progpath) + cfgname;
        found = os0readfile(name, &text);
    }
    if (foundname)
        *foundname = found ? name : std::string();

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
    conprint(&top->con, "\n");
    conalert(&top->con, true);
    conprint(&top->con, "[%s-%d: ", facil, code);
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
    conalert(&top->con, false);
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

int32_t cmdnum(const std::string &s, bool *ok)
{
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        neg = s[i++] == '-';
    int64_t v = 0;
    size_t digits = i;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > INT32_MAX)
            v = static_cast<int64_t>(INT32_MAX) + 1; // saturates; the sign decides below
    }
    if (ok)
        *ok = i > digits && i == s.size();
    if (neg)
        v = -v;
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    return static_cast<int32_t>(v);
}

// A number option's value: a word that is not a number ("abc", "64k") is a
// misuse, shown with the usage text rather than taken as 0.
static int32_t cmdnumval(vqdtopcx *top, const std::string &s)
{
    bool ok;
    int32_t v = cmdnum(s, &ok);
    if (!ok)
        vqdhelp(top);
    return v;
}

// A 16-bit setting: values outside 0..65535 are held at the nearest bound
// rather than wrapped into an unrelated small size.
static uint16_t cmdnum16(vqdtopcx *top, const std::string &s)
{
    int32_t v = cmdnumval(top, s);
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
    // A NUL byte can only come from the configuration file; a name or a
    // number cut short at it would be silently another one.
    for (const std::string &w : words)
        if (w.find('\0') != std::string::npos)
            vqdhelp(top);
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
                set->heapsize = cmdnum16(top, cmdoptval(top, words, &i, 2));
            else if (c3 == 's')
                set->stacksize = cmdnum16(top, cmdoptval(top, words, &i, 2));
            else
                set->memlimit = cmdnumval(top, cmdoptval(top, words, &i, 1));
            break;
        case 'p':
            set->pause = cmdflagopt(top, set->pause, w, 1);
            break;
        case 't':
            if (c3 == 'f') {
                set->swapname = cmdnameval(top, words, &i, 2);
                set->swapnamed = true;
            }
            else if (c3 == 's')
                set->swaplimit = cmdnumval(top, cmdoptval(top, words, &i, 2));
            else if (c3 == 'p')
                set->preload = cmdflagopt(top, set->preload, w, 2);
            else
                set->swapon = cmdflagopt(top, set->swapon, w, 1);
            break;
        case 'u':
            set->undosize = cmdnum16(top, cmdoptval(top, words, &i, 1));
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
        vqdrun(top, &set);
        // The story's last lines must have reached their reader too.
        conflush(&top->con);
        vqdsigcheck(&top->con);
    } catch (const errframe &fr) {
        if (fr.errfcode != ERR_USAGEDONE)
            errshowframe(&top->ec, fr);
        conend(&top->con);
        return 1;
    } catch (const vqdstop &st) {
        return vqdstopped(top, st);
    } catch (const std::bad_alloc &) {
        // Memory the run-time's own tables could not get: the run has
        // unwound through its guards (the swap file is deleted) and ends as
        // for the cache's own lack of memory.
        errframe fr;
        fr.errfcode = ERR_NOMEM;
        errshowframe(&top->ec, fr);
        conend(&top->con);
        return 1;
    } catch (const std::exception &e) {
        conend(&top->con);
        std::fprintf(stderr, "vq: internal error: %s\n", e.what());
        return 1;
    } catch (...) {
        conend(&top->con);
        std::fprintf(stderr, "vq: internal error: an exception of no known kind\n");
        return 1;
    }
    return 0;
}

int vqdstopped(vqdtopcx *top, const vqdstop &st)
{
    // Everything the run held is released by now: the terminal is the last.
    conend(&top->con);
    if (st.vqdsig == SIGPIPE)
        return 0; // the reader of the story has all it wanted
    if (st.vqdsig != 0)
        vqdsigexit(st.vqdsig);
    char msg[128];
    errmsgfind(&top->ec, msg, sizeof msg, ERR_WRITE);
    std::fprintf(stderr, "[%s-%d: %s]\n", ERR_VELK, ERR_WRITE, msg);
    return 1;
}

// Descriptors 0, 1 and 2 that are closed are opened on the null device, so
// that no file the run opens later takes their place and receives the story
// or is read as the keyboard.
static void vqdstdfds()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int n = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (n >= 0 && n != fd) {
            ::dup2(n, fd);
            ::close(n);
        }
    }
}

int vqdmain(int argc, char **argv)
{
    vqdstdfds();
    vqdsiginit();
    auto top = std::make_unique<vqdtopcx>();
    // A wait for a key that a signal interrupts ends only when the signal
    // asks the run to stop.
    top->con.constopfn = [] { return vqdsigpending() != 0; };
    argc = coninit(&top->con, argc, argv);
    // From here on every way out gives the terminal back, also those that
    // never reach the handlers below (std::terminate, a failed check).
    vqdsigcon(&top->con);
    top->progpath = exeprogpath();

    std::vector<std::string> args(argv, argv + argc);
    if (args.empty())
        args.emplace_back();
    // Word 0 is the program's real path, so that files beside it are found
    // wherever vq is started from.
    if (!top->progpath.empty())
        args[0] = top->progpath;
    int status = vqdtop(top.get(), os0mergecfg(args, top->progpath, "config.vq", &top->cfgpath));
    // However the run ended, the terminal is given back as it was found.
    conend(&top->con);
    vqdsigcon(nullptr);
    return status;
}
