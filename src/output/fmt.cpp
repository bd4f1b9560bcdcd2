// The output formatter: escapes, format references, spacing, word wrap,
// "[More]" paging and the transcript.
#include "output/fmt.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>

#include "console/con.h"
#include "format/cp437.h"
#include "format/le.h"

namespace {

bool fmtisws(unsigned char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

bool fmtiscode(unsigned char c)
{
    return c == static_cast<unsigned char>(CON_NORMAL) || c == static_cast<unsigned char>(CON_HILITE);
}

// Bytes that take a column on the screen.
bool fmtiscol(unsigned char c)
{
    return c >= 26;
}

bool fmtisupper(unsigned char c)
{
    return cp437upper(c);
}

bool fmtislower(unsigned char c)
{
    return cp437lower(c);
}

// The console's line width, kept inside what the line buffer can hold: a line
// holds at most width - 1 characters.
int fmtwidth(const fmtcx *cx)
{
    if (cx->fmtcxcon && cx->fmtcxcon->conwraps)
        return static_cast<int>(FMT_LINESIZE);
    int w = cx->fmtcxcon ? cx->fmtcxcon->conlinewidth : 80;
    return std::clamp(w, 2, static_cast<int>(FMT_LINESIZE));
}

// The console wraps: a full line buffer is sent on without a line end.
bool fmtnowrap(const fmtcx *cx)
{
    return cx->fmtcxcon && cx->fmtcxcon->conwraps;
}

// Room for one more byte and the terminator.
bool fmtroom(const fmtcx *cx)
{
    return cx->fmtcxlen + 1u < FMT_LINESIZE;
}

void fmtappend(fmtcx *cx, unsigned char c)
{
    cx->fmtcxline[cx->fmtcxlen++] = static_cast<char>(c);
    cx->fmtcxline[cx->fmtcxlen] = '\0';
    if (fmtiscol(c))
        ++cx->fmtcxcol;
}

// Index of the last byte of the line that is not an in-band code, or -1.
int fmtlastchar(const fmtcx *cx)
{
    int i = cx->fmtcxlen - 1;
    while (i >= 0 && fmtiscode(static_cast<unsigned char>(cx->fmtcxline[i])))
        --i;
    return i;
}

// The line ends a sentence: its last character is '.', '?', '!' or ':',
// possibly followed by closing quotes and brackets.
// The first n bytes of s end a sentence; before is the answer for text made
// only of closers and codes.
bool fmtendsentence(const char *s, int n, bool before)
{
    for (int i = n - 1; i >= 0; --i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (fmtiscode(c))
            continue;
        if (c == '"' || c == '\'' || c == ')' || c == ']' || c == '}')
            continue;
        return c == '.' || c == '?' || c == '!' || c == ':';
    }
    return before;
}

bool fmtsentend(const fmtcx *cx)
{
    return fmtendsentence(cx->fmtcxline, cx->fmtcxlen, cx->fmtcxcontend);
}

void fmtemit(fmtcx *cx, bool count, const char *s, size_t n, bool newline);

// For a console that wraps: sends the first n bytes of the line as a piece
// of the paragraph, without a line end and uncounted, and keeps the rest as
// the start of the line buffer.
void fmtsendpiece(fmtcx *cx, size_t n)
{
    char piece[FMT_LINESIZE];
    for (size_t k = 0; k < n; ++k) {
        char c = cx->fmtcxline[k];
        piece[k] = c == FMT_QSPACE ? ' ' : c;
        if (!fmtiscode(static_cast<unsigned char>(c)))
            cx->fmtcxcont = piece[k];
    }
    piece[n] = '\0';
    cx->fmtcxcontend = fmtendsentence(piece, static_cast<int>(n), cx->fmtcxcontend);
    fmtemit(cx, false, piece, n, false);
    size_t rest = cx->fmtcxlen - n;
    std::memmove(cx->fmtcxline, cx->fmtcxline + n, rest);
    cx->fmtcxline[rest] = '\0';
    cx->fmtcxlen = static_cast<uint16_t>(rest);
    cx->fmtcxcol = 0;
    for (size_t k = 0; k < rest; ++k)
        if (fmtiscol(static_cast<unsigned char>(cx->fmtcxline[k])))
            ++cx->fmtcxcol;
}

// The line is full: send it up to its last space or hyphen and keep the text
// after the break as the start of the next line. Without a break point the
// whole line is sent. Afterwards there is room for at least one more byte and
// one more column. For a console that wraps, the part sent keeps its space
// and has no line end: the paragraph goes on.
void fmtbreak(fmtcx *cx)
{
    int i = cx->fmtcxlen - 1;
    while (i >= 0 && cx->fmtcxline[i] != ' ' && cx->fmtcxline[i] != '-')
        --i;
    if (fmtnowrap(cx)) {
        // The spaces at the break stay in the buffer, so that a paragraph
        // ending there is trimmed as any other; a hyphen goes with its word.
        size_t n = i < 0 ? 0 : static_cast<size_t>(i) + 1;
        while (n > 0 && cx->fmtcxline[n - 1] == ' ')
            --n;
        fmtsendpiece(cx, n > 0 ? n : cx->fmtcxlen);
        return;
    }
    if (i < 0) {
        fmtendline(cx);
        return;
    }
    // A hyphen stays on the line it ends; a space is dropped.
    size_t cut = cx->fmtcxline[i] == '-' ? static_cast<size_t>(i) + 1 : static_cast<size_t>(i);
    size_t rest = static_cast<size_t>(i) + 1;
    size_t n = cx->fmtcxlen - rest;
    std::memcpy(cx->fmtcxbrk, cx->fmtcxline + rest, n);
    cx->fmtcxlen = static_cast<uint16_t>(cut);
    cx->fmtcxline[cut] = '\0';
    fmtendline(cx);
    std::memcpy(cx->fmtcxline, cx->fmtcxbrk, n);
    cx->fmtcxline[n] = '\0';
    cx->fmtcxlen = static_cast<uint16_t>(n);
    cx->fmtcxcol = 0;
    for (size_t k = 0; k < n; ++k)
        if (fmtiscol(static_cast<unsigned char>(cx->fmtcxline[k])))
            ++cx->fmtcxcol;
}

// Places an in-band attribute code: no column, but a byte of the line.
void fmtputcode(fmtcx *cx, char code)
{
    if (!fmtroom(cx))
        fmtbreak(cx);
    fmtappend(cx, static_cast<unsigned char>(code));
}

// Writes text to the transcript, in UTF-8, without the in-band attribute
// codes.
void fmtlogtext(std::FILE *f, const char *s, size_t n)
{
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (fmtiscode(static_cast<unsigned char>(s[i]))) {
            con437put(f, s + start, i - start);
            start = i + 1;
        }
    }
    con437put(f, s + start, n - start);
}

// Waits on "[More]" for Return, line feed or space; other keys are ignored.
// The end of input counts as a space, so that nothing waits for ever.
void fmtmore(fmtcx *cx)
{
    concx *con = cx->fmtcxcon;
    conmore(con, "[More]");
    int k;
    for (;;) {
        k = conkey(con);
        if (k == 0) {
            // An editing code follows; its value may equal Return's.
            conkey(con);
            continue;
        }
        if (k == '\r' || k == '\n' || k == ' ' || k == CON_EOF)
            break;
    }
    conputs(con, "\r      \r");
    if (k != '\r' && k != '\n')
        cx->fmtcxlines = 0;
}

// The one place text leaves the formatter: to the screen (unless a silent
// script plays), with the page count for counted lines, and to the transcript
// while the transcript switch is on. The text is zero-terminated, n bytes.
void fmtemit(fmtcx *cx, bool count, const char *s, size_t n, bool newline)
{
    if (cx->fmtcxcon && !cx->fmtcxquiet) {
        if (!cx->fmtcxscript && cx->fmtcxtrans && count) {
            int page = cx->fmtcxcon->conpagelen;
            bool full = page > 0 && cx->fmtcxlines >= page;
            if (cx->fmtcxlines < INT32_MAX)
                ++cx->fmtcxlines;
            if (full)
                fmtmore(cx);
        }
        conputs(cx->fmtcxcon, s);
        if (newline)
            conputs(cx->fmtcxcon, "\n");
    }
    if (cx->fmtcxlog && cx->fmtcxtrans) {
        fmtlogtext(cx->fmtcxlog.get(), s, n);
        if (newline)
            std::fputc('\n', cx->fmtcxlog.get());
    }
}

// A complete format reference: the name's n bytes (1 .. FMT_REFMAX).
void fmtref(fmtcx *cx, char *name, size_t n)
{
    char first = name[0];
    bool cap = fmtisupper(static_cast<unsigned char>(first));
    if (cap)
        name[0] = static_cast<char>(cp437tolower(static_cast<uint8_t>(first)));

    const uint8_t *p = cx->fmtcxtab.data();
    const uint8_t *end = p + cx->fmtcxtab.size();
    while (end - p >= 4) {
        propid prop = lerd16(p);
        uint16_t len = lerd16(p + 2);
        // A length that cannot be right ends the table.
        if (len < 2 || len > end - (p + 2))
            break;
        if (len - 2u == n && std::memcmp(p + 4, name, n) == 0) {
            if (!cx->fmtcxcall || cx->fmtcxactor == MCMON_NONE)
                break;
            if (cap)
                cx->fmtcxcap = true;
            cx->fmtcxcall(cx->fmtcxcallctx, cx->fmtcxactor, prop);
            return;
        }
        p += 2 + len;
    }

    name[0] = first;
    fmtputc(cx, '%');
    for (size_t i = 0; i < n; ++i)
        fmtputc(cx, static_cast<unsigned char>(name[i]));
    fmtputc(cx, '%');
}

void fmtrefliteral(fmtcx *cx, const char *name, size_t n)
{
    fmtputc(cx, '%');
    for (size_t i = 0; i < n; ++i)
        fmtputc(cx, static_cast<unsigned char>(name[i]));
}

} // namespace

void fmtinit(fmtcx *cx, concx *con)
{
    cx->fmtcxcon = con;
}

int fmtputs(fmtcx *cx, const char *s)
{
    return fmtputsn(cx, s, std::strlen(s));
}

int fmtputsn(fmtcx *cx, const char *s, size_t n)
{
    if (n > 0)
        cx->fmtcxprinted = true;
    if (!cx->fmtcxvisible)
        return 0;

    // The reference being collected lives in this frame: a format method
    // prints through here again before the outer text is finished.
    char name[FMT_NAMESIZE];
    size_t namelen = 0;
    bool inref = false;

    size_t i = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0) {
            ++i;
            continue;
        }
        if (inref) {
            if (c == '\\' || namelen >= FMT_REFMAX) {
                // Not a reference after all: the text so far is plain, and
                // this character is looked at again as ordinary text.
                fmtrefliteral(cx, name, namelen);
                inref = false;
                continue;
            }
            ++i;
            if (c == '%') {
                inref = false;
                if (namelen == 0)
                    fmtputc(cx, '%');
                else
                    fmtref(cx, name, namelen);
                continue;
            }
            name[namelen++] = static_cast<char>(c);
            continue;
        }

        ++i;
        if (c == '%') {
            inref = true;
            namelen = 0;
            continue;
        }
        if (c != '\\') {
            fmtputc(cx, c);
            continue;
        }
        // A backslash at the very end is dropped.
        if (i >= n)
            break;
        unsigned char e = static_cast<unsigned char>(s[i++]);
        switch (e) {
        case 'n':
            fmtendline(cx);
            break;
        case 'b':
            fmtblank(cx);
            break;
        case 't':
            fmttab(cx);
            break;
        case ' ':
            fmtputc(cx, FMT_QSPACE);
            break;
        case '^':
            fmtcapnext(cx);
            break;
        case '(':
            fmtputcode(cx, CON_HILITE);
            break;
        case ')':
            fmtputcode(cx, CON_NORMAL);
            break;
        case 0:
            break;
        default:
            fmtputc(cx, e);
            break;
        }
    }
    if (inref)
        fmtrefliteral(cx, name, namelen);
    return 0;
}

void fmtputlit(fmtcx *cx, const char *s)
{
    if (*s)
        cx->fmtcxprinted = true;
    if (!cx->fmtcxvisible)
        return;
    for (; *s; ++s)
        fmtputc(cx, static_cast<unsigned char>(*s));
}

void outlenstr(fmtcx *cx, const uint8_t *lstr, size_t avail)
{
    // The whole text goes to fmtputsn at once, so that a reference or an
    // escape is never split between two pieces.
    if (avail < 2)
        return;
    uint16_t len = lerd16(lstr);
    if (len <= 2)
        return;
    size_t n = std::min<size_t>(len - 2u, avail - 2);
    fmtputsn(cx, reinterpret_cast<const char *>(lstr + 2), n);
}

void fmtputc(fmtcx *cx, int ch)
{
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0)
        return;
    bool quoted = c == static_cast<unsigned char>(FMT_QSPACE);
    if (!quoted && fmtisws(c))
        c = ' ';
    if (cx->fmtcxcap && (fmtislower(c) || fmtisupper(c))) {
        c = cp437toupper(c);
        cx->fmtcxcap = false;
    }

    int w = fmtwidth(cx);
    if (cx->fmtcxcol + 1 < w && fmtroom(cx)) {
        if (c == ' ') {
            // After a piece already sent, the paragraph's last byte is the
            // one before the line buffer.
            int last = fmtlastchar(cx);
            char prev = last >= 0 ? cx->fmtcxline[last] : cx->fmtcxcont;
            if (cx->fmtcxcol == 0 && (cx->fmtcxcont == 0 || cx->fmtcxcont == ' '))
                return;
            if (prev == ' ' || prev == FMT_QSPACE)
                return;
            bool twice = fmtsentend(cx);
            fmtappend(cx, ' ');
            // A paragraph sent in pieces keeps both spaces after a sentence
            // even where the line buffer fills between them.
            if (twice && !(cx->fmtcxcol + 1 < w && fmtroom(cx)) && fmtnowrap(cx))
                fmtsendpiece(cx, cx->fmtcxlen - 1u);
            if (twice && cx->fmtcxcol + 1 < w && fmtroom(cx))
                fmtappend(cx, ' ');
            return;
        }
        fmtappend(cx, c);
        return;
    }

    // The line is full.
    if (fmtnowrap(cx) && (c == ' ' || quoted)) {
        int last = fmtlastchar(cx);
        char prev = last >= 0 ? cx->fmtcxline[last] : cx->fmtcxcont;
        if (!quoted && (prev == ' ' || prev == FMT_QSPACE))
            return;
        bool twice = !quoted && fmtsentend(cx);
        size_t n = cx->fmtcxlen;
        while (n > 0 && cx->fmtcxline[n - 1] == ' ')
            --n;
        fmtsendpiece(cx, n > 0 ? n : cx->fmtcxlen);
        fmtappend(cx, quoted ? FMT_QSPACE : ' ');
        if (twice)
            fmtappend(cx, ' ');
        return;
    }
    if (c == ' ' || quoted) {
        fmtendline(cx);
        return;
    }
    fmtbreak(cx);
    fmtappend(cx, c);
}

void fmttab(fmtcx *cx)
{
    // Stops at columns 3, 7, ..., 75; past the last one, pad to FMT_TABEND.
    // The padding never runs past the end of the line.
    int col = cx->fmtcxcol;
    int stop;
    if (col < 75)
        stop = (col | 3) == col ? col + 4 : (col | 3);
    else
        stop = FMT_TABEND;
    stop = std::min(stop, fmtwidth(cx) - 1);
    while (cx->fmtcxcol < stop && fmtroom(cx))
        fmtappend(cx, ' ');
}

void fmtflush(fmtcx *cx, int mode)
{
    // Cut trailing white space; in-band codes among it are kept, in order.
    size_t s = cx->fmtcxlen;
    while (s > 0) {
        unsigned char c = static_cast<unsigned char>(cx->fmtcxline[s - 1]);
        if (!fmtisws(c) && !fmtiscode(c))
            break;
        --s;
    }
    size_t len = s;
    bool shown = false;
    for (size_t i = 0; i < s; ++i) {
        if (cx->fmtcxline[i] == FMT_QSPACE)
            cx->fmtcxline[i] = ' ';
        if (!fmtiscode(static_cast<unsigned char>(cx->fmtcxline[i])))
            shown = true;
    }
    for (size_t i = s; i < cx->fmtcxlen; ++i)
        if (fmtiscode(static_cast<unsigned char>(cx->fmtcxline[i])))
            cx->fmtcxline[len++] = cx->fmtcxline[i];
    cx->fmtcxline[len] = '\0';

    // A paragraph sent in pieces has been shown even when nothing is left.
    if (cx->fmtcxcont != 0)
        shown = true;
    if (len > 0 || (shown && mode == 1)) {
        // A line of nothing but attribute codes still reaches the console,
        // but as no line of its own.
        bool nl = mode == 1 && shown;
        fmtemit(cx, nl, cx->fmtcxline, len, nl);
    }
    cx->fmtcxcont = 0;
    cx->fmtcxcontend = false;
    cx->fmtcxlen = 0;
    cx->fmtcxcol = 0;
    cx->fmtcxline[0] = '\0';
}

void fmtendline(fmtcx *cx)
{
    fmtflush(cx, 1);
}

void fmtblank(fmtcx *cx)
{
    cx->fmtcxprinted = true;
    if (!cx->fmtcxvisible)
        return;
    fmtendline(cx);
    fmtemit(cx, true, "\n", 1, false);
}

void fmthide(fmtcx *cx)
{
    cx->fmtcxvisible = false;
    cx->fmtcxprinted = false;
}

int fmtunhide(fmtcx *cx)
{
    cx->fmtcxvisible = true;
    return cx->fmtcxprinted ? 1 : 0;
}

void fmtcapnext(fmtcx *cx)
{
    cx->fmtcxcap = true;
}

void fmtsetactor(fmtcx *cx, mcmon actor)
{
    cx->fmtcxactor = actor;
}

void fmtsetfmt(fmtcx *cx, void *callctx, const uint8_t *table, size_t size)
{
    cx->fmtcxcallctx = callctx;
    if (table && size)
        cx->fmtcxtab.assign(table, table + size);
    else
        cx->fmtcxtab.clear();
}

void fmttrans(fmtcx *cx, int on)
{
    cx->fmtcxtrans = on != 0;
}

void fmtmorereset(fmtcx *cx)
{
    cx->fmtcxlines = 0;
}

int fmtlogopen(fmtcx *cx, const char *name)
{
    // A name that does not fit is refused before the current transcript is
    // touched.
    if (!name || std::strlen(name) >= sizeof cx->fmtcxlogname)
        return 1;
    if (fmtlogclose(cx))
        return 1;
    std::strcpy(cx->fmtcxlogname, name);
    cx->fmtcxlog.reset(std::fopen(name, "w"));
    return cx->fmtcxlog ? 0 : 1;
}

int fmtlogclose(fmtcx *cx)
{
    if (!cx->fmtcxlog)
        return 0;
    int r = std::fclose(cx->fmtcxlog.release());
    cx->fmtcxlogname[0] = '\0';
    return r == 0 ? 0 : 1;
}

void fmtwrite(fmtcx *cx, bool count, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    if (static_cast<size_t>(n) < sizeof buf) {
        va_end(ap2);
        fmtemit(cx, count, buf, static_cast<size_t>(n), false);
        return;
    }
    // Longer than the buffer: formatted again at its full length.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap2);
    va_end(ap2);
    fmtemit(cx, count, big.c_str(), static_cast<size_t>(n), false);
}
