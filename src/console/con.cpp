// The console interface and its plain realisation.
#include "console/con.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/conrem.h"
#include "console/con437.h"
#include "console/conscr.h"
#include "console/conwin.h"

// Gives null for bytes below 128, which stand for themselves in UTF-8 and have no table entry. The
// table starts at byte 128, hence the offset.
const char *concp437(unsigned char c)
{
    return c >= 128 ? CP437_UTF8[c - 128] : nullptr;
}

std::string con437utf8(const char *s, size_t n)
{
    std::string t;
    // Only a lower bound: a byte of 128 or more can grow into several, and the string then
    // enlarges itself.
    t.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 128)
            t.push_back(static_cast<char>(c));
        else
            t.append(CP437_UTF8[c - 128]);
    }
    return t;
}

void con437put(std::FILE *f, const char *s, size_t n)
{
    std::string t = con437utf8(s, n);
    std::fwrite(t.data(), 1, t.size(), f);
}

// Works in place because each pass writes one byte and consumes at least one, so o never passes i
// and no unread byte is overwritten. The two bytes C3 A9 (e acute), for example, shrink to the
// single byte 82 hex. The result is not zero-terminated here; the caller has to use the returned
// length.
size_t conutf8to437(char *s, size_t n)
{
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        uint32_t u;
        size_t len = utf8decode(reinterpret_cast<const unsigned char *>(s + i), n - i, &u);
        if (len == 0) {
            s[o++] = s[i++];
            continue;
        }
        int b = cp437of(u);
        s[o++] = static_cast<char>(b >= 0 ? b : '?');
        i += len;
    }
    return o;
}

namespace {

// Plain console: the text window is standard output as it comes; the status
// line is not shown; a command line is one line of standard input.
class conplain final : public conback {
public:
    conplain(std::FILE *in, std::FILE *out, bool interactive)
        : in_(in), out_(out), interactive_(interactive) {}

    void text(const char *s, size_t len) override
    {
        for (size_t i = 0; i < len; ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            // The in-band attribute codes have no meaning on a plain stream, so they are dropped
            // rather than written as control characters.
            if (c == CON_NORMAL || c == CON_HILITE)
                continue;
            if (c >= 128)
                std::fputs(CP437_UTF8[c - 128], out_);
            else
                std::fputc(c, out_);
        }
    }
    void status(const char *, size_t) override {}
    void rightstatus(const char *) override {}

    int key() override
    {
        // Flushed before blocking, so that a prompt without a line end is visible while the player
        // is being waited for.
        std::fflush(out_);
        int c = std::fgetc(in_);
        return c == EOF ? CON_EOF : c;
    }

    bool readline(char *buf, size_t size) override
    {
        std::fflush(out_);
        size_t n = 0;
        int c;
        // Tells an empty line from the end of input: a lone line end returns true with an empty
        // buffer. A last line that lacks its line end is still delivered, and only the next call
        // returns false.
        bool any = false;
        while ((c = std::fgetc(in_)) != EOF) {
            any = true;
            if (c == '\n')
                break;
            // A line longer than the buffer keeps its start; the rest of the
            // line is read and dropped, never taken as the next command.
            if (n + 1 < size)
                buf[n++] = static_cast<char>(c);
        }
        if (size)
            buf[n] = '\0';
        if (!any)
            return false;
        // Lets input with CR LF line ends work: "look\r\n" arrives as "look". With a size of 0, n
        // is 0 and the buffer is not touched.
        if (n > 0 && buf[n - 1] == '\r')
            buf[--n] = '\0';
        // A terminal echoes the typed line end; on a pipe we write it, so that
        // the next prompt always starts a line of its own.
        if (!interactive_)
            std::fputc('\n', out_);
        return true;
    }

    void flush() override { std::fflush(out_); }
    // The stream's error flag stays set once raised. Since output is buffered, a failed write may
    // show up here only after a flush.
    bool failed() const override { return std::ferror(out_) != 0; }

private:
    // Both streams are borrowed: this class never closes them.
    std::FILE *in_;
    std::FILE *out_;
    bool interactive_;
};

} // namespace

bool conuseplain()
{
    // An empty TERM counts as unset.
    const char *term = std::getenv("TERM");
    return !isatty(0) || !isatty(1) || !term || !*term || std::strcmp(term, "dumb") == 0;
}

std::unique_ptr<conback> conplainnew(std::FILE *in, std::FILE *out, bool interactive)
{
    return std::make_unique<conplain>(in, out, interactive);
}

// The tests run left to right and stop at the first mismatch, so a word shorter than two
// characters is never read past its terminator.
static bool conisbword(const char *w)
{
    return (w[0] == '-' || w[0] == '/') && (w[1] == 'b' || w[1] == 'B') && w[2] == '\0';
}

// "--json" (*fixed false) or "--json=COLSxROWS" (*fixed true, with the size
// in m); false for any other word.
static bool conisjson(const char *w, bool *fixed, conremmetrics *m)
{
    // Compares the prefix only; the character after it decides. "--json=100x30" reads 100 up to
    // the "x", then 30 up to the terminator, giving width 100 and height 30. "--json=100" has no
    // "x" and "--jsonx" no "=", so both are refused. m is written only when both numbers pass, so
    // it must not be read unless the result is true and *fixed is set.
    if (std::strncmp(w, "--json", 6) != 0)
        return false;
    *fixed = w[6] == '=';
    if (w[6] == '\0')
        return true;
    if (!*fixed)
        return false;
    char *end;
    long cols = std::strtol(w + 7, &end, 10);
    if (end == w + 7 || (*end != 'x' && *end != 'X'))
        return false;
    const char *r = end + 1;
    long rows = std::strtol(r, &end, 10);
    if (end == r || *end != '\0' || cols < 1 || rows < 1 || cols > CON_REMCOLSMAX || rows > CON_REMCOLSMAX)
        return false;
    m->width = static_cast<double>(cols);
    m->height = static_cast<double>(rows);
    return true;
}

int coninit(concx *cx, int argc, char **argv)
{
    // argv[0] is never considered, so the count stays at least 1 when it started so.
    while (argc > 1 && conisbword(argv[argc - 1]))
        --argc;
    for (int i = 1; i < argc;) {
        bool fixed;
        conremmetrics m;
        if (!conisjson(argv[i], &fixed, &m)) {
            ++i;
            continue;
        }
        // Closes the gap by shifting the later words down. i stays put because the next word now
        // sits in this slot. The old last slot keeps its pointer, so callers must go by the
        // returned count.
        for (int k = i; k + 1 < argc; ++k)
            argv[k] = argv[k + 1];
        --argc;
        // The first such word decides; later ones are removed without effect, as they are when the
        // caller has already set a console.
        if (!cx->conback_)
            cx->conback_ = conremnew(cx, conremstdio(), fixed ? &m : nullptr);
    }
    if (!cx->conback_ && !conuseplain())
        if (std::unique_ptr<conscr> scr = concursesnew())
            cx->conback_ = conwinnew(cx, std::move(scr));
    if (!cx->conback_)
        cx->conback_ = conplainnew(stdin, stdout, isatty(0) != 0);
    // The plain console: lines of 80 characters, no paging; a screen takes
    // its own size.
    cx->conlinewidth = 80;
    cx->conpagelen = 0;
    cx->conback_->start();
    constatmode(cx, 1);
    conprint(cx, "VELK");
    constatmode(cx, 0);
    conscore(cx, 0, 0);
    return argc;
}

// Routes output by status mode. In mode 1, "\nCellar\n" reaches the status line as "Cellar", and
// the mode moves to 2, where further output is discarded until constatmode sets another mode. Even
// an empty text uses up the one status line.
static void conwrite(concx *cx, const char *s, size_t len)
{
    switch (cx->constatmode) {
    case 0:
        cx->conback_->reviewadd(s, len);
        cx->conback_->text(s, len);
        break;
    case 1: {
        // Leading line ends are skipped and one trailing line end dropped.
        while (len && *s == '\n') {
            ++s;
            --len;
        }
        if (len && s[len - 1] == '\n')
            --len;
        cx->conback_->status(s, len);
        cx->constatmode = 2;
        break;
    }
    default:
        break;
    }
}

void conprint(concx *cx, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // vsnprintf returns the length the full text would have had, so a 300-character result is cut
    // to the 255 characters that the buffer holds beside its terminator.
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    conwrite(cx, buf, len);
}

// Takes no detour through conprint's buffer, so text of any length passes whole and percent signs
// are not interpreted.
void conputs(concx *cx, const char *s)
{
    conwrite(cx, s, std::strlen(s));
}

void constatmode(concx *cx, int mode)
{
    cx->constatmode = mode;
}

void conscore(concx *cx, int score, int turns)
{
    // A turn count of -1 shows no score but redraws the last right-hand text, which conrightstat
    // does when given null.
    if (turns == -1) {
        conrightstat(cx, nullptr);
        return;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%d/%d", score, turns);
    conrightstat(cx, buf);
}

void conrightstat(concx *cx, const char *text)
{
    if (text) {
        // strncpy writes no terminator when the text fills the space, so the next line sets one;
        // longer text is cut to 80 characters.
        std::strncpy(cx->conrstat, text, sizeof cx->conrstat - 1);
        cx->conrstat[sizeof cx->conrstat - 1] = '\0';
    }
    cx->conback_->rightstatus(cx->conrstat);
}

// Splits an editing code over two calls. For the up arrow, key() gives 0x101: this call stores 1
// and returns 0, and the next returns 1 without touching the keyboard. Zero in conpendkey means
// nothing is pending, so codes must not be zero. CON_EOF is negative and passes straight through.
int conkey(concx *cx)
{
    if (cx->conpendkey) {
        int k = cx->conpendkey;
        cx->conpendkey = 0;
        return k;
    }
    int k = cx->conback_->key();
    if (k >= CONK_CODE) {
        cx->conpendkey = k - CONK_CODE;
        return 0;
    }
    return k;
}

void conwaitkey(concx *cx)
{
    int k = conkey(cx);
    // Takes the second half of an editing key too; left pending, it would be mistaken for a key of
    // its own by the next conkey.
    if (k == 0)
        conkey(cx);
}

bool conreadline(concx *cx, char *buf, size_t size)
{
    return cx->conback_->readline(buf, size);
}

void conreviewadd(concx *cx, const char *text)
{
    // The plain console keeps no review buffer: review mode needs the screen.
    cx->conback_->reviewadd(text, std::strlen(text));
}

int conaskfile(concx *cx, const char *prompt, char *buf, size_t size)
{
    return cx->conback_->askfile(prompt, buf, size);
}

void conflush(concx *cx)
{
    cx->conback_->flush();
}

void conpoll(concx *cx)
{
    cx->conback_->poll();
}

void conmore(concx *cx, const char *prompt)
{
    // Outside the text window the prompt follows the usual routing: it becomes the status line in
    // mode 1 and is dropped in mode 2.
    if (cx->constatmode != 0) {
        conputs(cx, prompt);
        return;
    }
    size_t len = std::strlen(prompt);
    cx->conback_->reviewadd(prompt, len);
    cx->conback_->more(prompt, len);
}

void conalert(concx *cx, bool on)
{
    cx->conback_->alert(on);
}

bool conoutfailed(concx *cx)
{
    return cx->conback_->failed();
}

void conend(concx *cx)
{
    if (!cx->conback_)
        return;
    // Flushed first, so that pending output is shown before the terminal is given back.
    conflush(cx);
    cx->conback_->end();
}

void confiletype(concx *, const char *, int) {}

void *conloadext(concx *, const char *)
{
    return nullptr;
}

int concallext(concx *, void *, void *)
{
    return 0;
}

void contime(concx *, uint32_t *out)
{
    *out = static_cast<uint32_t>(std::time(nullptr));
}

std::FILE *conopenread(const char *name)
{
    // Non-blocking, so that opening a FIFO that nobody writes to returns at
    // once; the descriptor is then checked and made blocking again.
    int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    int fl = ::fcntl(fd, F_GETFL);
    // Examines the open descriptor rather than the name, so the answer holds for the very file
    // that will be read, even if the name is meanwhile given to another.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        ::close(fd);
        // Set after close, which may change errno itself.
        errno = ENXIO;
        return nullptr;
    }
    std::FILE *f = ::fdopen(fd, "rb");
    // On success the stream owns the descriptor and fclose releases it; on failure it still
    // belongs to this function.
    if (!f)
        ::close(fd);
    return f;
}

// Points into name itself, just past the last slash, backslash or colon. A name ending in a
// separator gives the empty string at its end.
static const char *conlastcomp(const char *name)
{
    const char *p = name;
    for (const char *q = name; *q; ++q)
        if (*q == '/' || *q == '\\' || *q == ':')
            p = q + 1;
    return p;
}

conask conaskpurpose(const char *prompt)
{
    if (!std::strstr(prompt, "save") && !std::strstr(prompt, "write"))
        return conask::read;
    std::string low(prompt);
    for (char &c : low)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return low.find("script") != std::string::npos ? conask::transcript : conask::save;
}

bool conaddext(char *name, size_t size, const char *ext)
{
    // Only the last component counts: "v1.2/game" still gets its extension, while a name that
    // merely starts with a dot is left alone.
    if (std::strchr(conlastcomp(name), '.'))
        return true;
    // The sum covers the name, the dot, the extension and the terminator: "game" with "sav" needs
    // 4 + 1 + 3 + 1 = 9 bytes.
    size_t len = std::strlen(name);
    if (len + 1 + std::strlen(ext) + 1 > size)
        return false;
    name[len] = '.';
    std::strcpy(name + len + 1, ext);
    return true;
}

// Cuts one extension only: "a.b/game.old.sav" becomes "a.b/game.old". Dots in directory names are
// not touched, and a last component of ".sav" ends up empty.
void constripext(char *name)
{
    char *last = const_cast<char *>(conlastcomp(name));
    if (char *dot = std::strrchr(last, '.'))
        *dot = '\0';
}
