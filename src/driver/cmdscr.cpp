// The command reader, command scripts and the command record.
#include "driver/cmdscr.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "console/con.h"
#include "driver/vqdsig.h"
#include "err/err.h"
#include "output/fmt.h"

namespace {

// Bytes read beyond the caller's buffer to see whether a line fits it.
constexpr size_t CMD_LINEROOM = 4;

// Turns the formatter's transcript switch back on however the read ends.
struct scrtranson {
    fmtcx *fmt;
    ~scrtranson() { fmttrans(fmt, 1); }
};

// A script line that goes on this long without a line end is not a line of
// text: the script ends there (an endless source such as /dev/zero would
// otherwise be read for ever).
constexpr size_t SCR_LINELIMIT = size_t{1} << 20;

enum class scrrest { line, eof, nottext };

// Reads the rest of a line into buf: at most size - 1 bytes, up to and
// including its line end; NUL bytes are dropped, and so is the part of a
// line that does not fit (it is never taken as a line of its own, which
// could make a command of it). eof when the file had nothing more to give.
scrrest scrreadrest(std::FILE *f, char *buf, size_t size)
{
    size_t n = 0, seen = 0;
    int c;
    while ((c = std::getc(f)) != EOF) {
        if (++seen > SCR_LINELIMIT) {
            buf[n] = '\0';
            return scrrest::nottext;
        }
        if (c == 0)
            continue;
        if (n + 1 < size)
            buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    return seen > 0 ? scrrest::line : scrrest::eof;
}

// Has everything written to f reached its file? Flushed first, so that a
// full disk shows now rather than when the file is closed.
bool scrwritten(std::FILE *f)
{
    return std::fflush(f) == 0 && !std::ferror(f);
}

// The most characters a line read takes, told to the console while the
// line is read (a question asked while a command is read sets its own).
struct scrlinechars {
    concx *con;
    size_t outer;
    scrlinechars(concx *c, size_t chars) : con(c), outer(c ? c->conlinechars : 0)
    {
        if (con)
            con->conlinechars = chars;
    }
    ~scrlinechars()
    {
        if (con)
            con->conlinechars = outer;
    }
    scrlinechars(const scrlinechars &) = delete;
    scrlinechars &operator=(const scrlinechars &) = delete;
};

void scrsync(scrcx *cx)
{
    cx->scrcxfmt->fmtcxscript = cx->scrcxfile != nullptr;
    cx->scrcxfmt->fmtcxquiet = cx->scrcxfile != nullptr && cx->scrcxsilent;
}

} // namespace

void scrinit(scrcx *cx, fmtcx *fmt, concx *con)
{
    cx->scrcxfmt = fmt;
    cx->scrcxcon = con;
    scrsync(cx);
}

int cmdgetline(scrcx *cx, const char *prompt, char *buf, size_t size)
{
    if (size == 0)
        return 1;
    buf[0] = '\0';
    fmtcx *fmt = cx->scrcxfmt;
    // The line comes in UTF-8 and the game takes it in code-page 437, one
    // byte a character: it is read with room for the caller's characters at
    // four bytes each and one more character (a console that cuts a long
    // line cuts between UTF-8 characters); a line that still reaches past
    // size - 1 bytes once converted did not fit, and is refused whole. The
    // readers' buffers all fit the one on the stack.
    char small[1024];
    std::vector<char> big;
    std::span<char> line;
    size_t want = 4 * size + CMD_LINEROOM;
    if (want <= sizeof small) {
        line = std::span<char>(small, want);
    } else {
        big.resize(want);
        line = big;
    }

    // Text the game left on the line is game text: it reaches the transcript
    // before the switch goes off.
    fmtflush(fmt, 0);
    scrcheckout(cx);

    // The prompt reaches the transcript as the screen shows it (a prompt of
    // more than one line, with its escapes read).
    if (prompt) {
        fmtputs(fmt, prompt);
        fmtflush(fmt, 0);
    }

    bool got;
    {
        scrlinechars chars{cx->scrcxcon, size - 1};
        fmttrans(fmt, 0);
        scrtranson on{fmt};
        fmtflush(fmt, 0);
        fmtmorereset(fmt);

        if (cx->scrcxfile) {
            bool silent = cx->scrcxsilent;
            got = scrgetline(cx, line.data(), line.size()) != nullptr;
            if (!got) {
                // The script has ended and is closed: the keyboard takes over.
                if (silent && prompt)
                    fmtputs(fmt, prompt);
                fmtflush(fmt, 0);
                fmtmorereset(fmt);
                got = conreadline(cx->scrcxcon, line.data(), line.size());
            }
        } else {
            got = conreadline(cx->scrcxcon, line.data(), line.size());
        }
    }

    // A signal or a failed output ends the run here, before the line is used.
    vqdsigcheck(cx->scrcxcon);
    if (!got)
        return 1;
    line.back() = '\0';
    size_t n = conutf8to437(line.data(), std::strlen(line.data()));
    line[n] = '\0';
    if (n >= size) {
        // Its start alone could be another command (a cut inside a word, or
        // the objects lost after a run of spaces): nothing of it is used.
        char msg[128];
        std::snprintf(msg, sizeof msg,
                      "That line is too long (%zu characters at most), so it was not used.", size - 1);
        fmtputlit(fmt, msg);
        fmtendline(fmt);
        return CMD_LINELONG;
    }
    std::memcpy(buf, line.data(), n + 1);
    if (fmt->fmtcxlog) {
        con437put(fmt->fmtcxlog.get(), buf, n);
        std::fputc('\n', fmt->fmtcxlog.get());
    }
    if (cx->scrcxrec) {
        std::fputc('>', cx->scrcxrec.get());
        con437put(cx->scrcxrec.get(), buf, n);
        std::fputc('\n', cx->scrcxrec.get());
    }
    return 0;
}

int cmdgetanswer(scrcx *cx, const char *prompt, char *buf, size_t size)
{
    int r;
    while ((r = cmdgetline(cx, prompt, buf, size)) == CMD_LINELONG) {
    }
    return r;
}

int cmdreadfn(void *cx, const char *prompt, char *buf, size_t size)
{
    return cmdgetanswer(static_cast<scrcx *>(cx), prompt, buf, size);
}

void scrcheckout(scrcx *cx)
{
    fmtcx *fmt = cx->scrcxfmt;
    if (fmt->fmtcxlog && !scrwritten(fmt->fmtcxlog.get())) {
        std::string name = fmt->fmtcxlogname;
        fmtlogclose(fmt);
        if (cx->scrcxerr)
            errreport1s(cx->scrcxerr, ERR_OUTFILE, name.c_str());
    }
    if (cx->scrcxrec && !scrwritten(cx->scrcxrec.get())) {
        cx->scrcxrec.reset();
        if (cx->scrcxerr)
            errreport1s(cx->scrcxerr, ERR_OUTFILE, cx->scrcxrecname.c_str());
    }
    // The end of a FIFO's reader is noted as the story's would be: forgotten
    // here unless the story has ended too.
    vqdsigcheck(cx->scrcxcon);
}

int cmdaskfile(scrcx *cx, const char *prompt, char *buf, size_t size)
{
    if (size == 0 || cx->scrcxfile)
        return CON_ASKLINE;
    buf[0] = '\0';
    fmtcx *fmt = cx->scrcxfmt;
    fmtflush(fmt, 0);
    fmtmorereset(fmt);
    int r = conaskfile(cx->scrcxcon, prompt, buf, size);
    vqdsigcheck(cx->scrcxcon);
    if (r != CON_ASKOK) {
        buf[0] = '\0';
        return r;
    }
    if (fmt->fmtcxlog) {
        // The prompt as a text window would show it (escapes read), to the
        // transcript only: the selector asked instead.
        fmt->fmtcxquiet = true;
        fmtputs(fmt, prompt);
        fmtflush(fmt, 0);
        scrsync(cx);
        std::fprintf(fmt->fmtcxlog.get(), "%s\n", buf);
    }
    if (cx->scrcxrec)
        std::fprintf(cx->scrcxrec.get(), ">%s\n", buf);
    return CON_ASKOK;
}

int scropen(scrcx *cx, const char *name, bool silent)
{
    if (cx->scrcxfile)
        return 1;
    cx->scrcxfile.reset(std::fopen(name, "r"));
    if (!cx->scrcxfile)
        return 1;
    cx->scrcxsilent = silent;
    scrsync(cx);
    return 0;
}

void scrclose(scrcx *cx)
{
    if (!cx->scrcxfile)
        return;
    cx->scrcxfile.reset();
    cx->scrcxsilent = false;
    scrsync(cx);
}

char *scrgetline(scrcx *cx, char *buf, size_t size)
{
    if (!cx->scrcxfile || size == 0)
        return nullptr;
    if (cx->scrcxstat)
        cx->scrcxstat(cx->scrcxstatctx);
    // The status line's methods might have closed the script.
    if (!cx->scrcxfile)
        return nullptr;

    std::FILE *f = cx->scrcxfile.get();
    for (;;) {
        // A script without commands can be endless (a FIFO fed by a
        // program): a signal ends the run between its lines.
        vqdsigcheck(cx->scrcxcon);
        int c;
        while ((c = std::getc(f)) == '\n')
            if (vqdsigpending() != 0)
                vqdsigcheck(cx->scrcxcon);
        if (c == EOF || scrreadrest(f, buf, size) != scrrest::line) {
            buf[0] = '\0';
            scrclose(cx);
            return nullptr;
        }
        if (c != '>')
            continue;
        // One line end goes; a carriage return before it too (a script
        // written on a system with two-byte line ends).
        size_t n = std::strlen(buf);
        if (n > 0 && buf[n - 1] == '\n')
            buf[--n] = '\0';
        if (n > 0 && buf[n - 1] == '\r')
            buf[--n] = '\0';
        // Echoed as typed: the command's backslashes and percent signs are
        // not formatter escapes.
        if (!cx->scrcxsilent)
            fmtputlit(cx->scrcxfmt, buf);
        fmtflush(cx->scrcxfmt, 1);
        return buf;
    }
}
