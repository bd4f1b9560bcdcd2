// Raising, re-raising and reporting numbered errors; template expansion.
#include "err/err.h"

#include <cstdlib>
#include <cstring>

void errargnum(errcx *ec, int i, int value)
{
    if (i >= 0 && i < ERR_MAXARGS) {
        ec->errcxpend.errfargv[i].errargint = static_cast<int16_t>(value);
        ec->errcxpend.errfargv[i].errargstr = nullptr;
    }
}

void errargstr(errcx *ec, int i, const char *text)
{
    if (i >= 0 && i < ERR_MAXARGS) {
        ec->errcxpend.errfargv[i].errargint = 0;
        ec->errcxpend.errfargv[i].errargstr = text;
    }
}

void errargcnt(errcx *ec, int count)
{
    if (count < 0)
        count = 0;
    if (count > ERR_MAXARGS)
        count = ERR_MAXARGS;
    ec->errcxpend.errfargc = static_cast<int16_t>(count);
}

static void errsetfacil(errframe &fr, const char *facil)
{
    // At most six characters; the rest, and the seventh, are terminators.
    std::memset(fr.errffacil, 0, sizeof fr.errffacil);
    for (int i = 0; i < 6 && facil && facil[i]; ++i)
        fr.errffacil[i] = facil[i];
}

void errthrow(errcx *ec, const char *facil, int code)
{
    ec->errcxpend.errfargc = 0;
    errthrowargs(ec, code, facil);
}

// Raise with the pending arguments, leaving the source position as it is.
[[noreturn]] static void errraise(errcx *ec, int code, const char *facil)
{
    errframe fr = ec->errcxpend;
    if (fr.errfargc < 0 || fr.errfargc > ERR_MAXARGS)
        fr.errfargc = fr.errfargc < 0 ? 0 : ERR_MAXARGS;
    fr.errfcode = static_cast<int16_t>(code);
    errsetfacil(fr, facil);
    ec->errcxsused = 0;
    ec->errcxpend.errfargc = 0;
    throw fr;
}

void errthrowargs(errcx *ec, int code, const char *facil)
{
    ec->errcxsrcline = 0;
    ec->errcxsrcname[0] = '\0';
    errraise(ec, code, facil);
}

void errrethrow(errcx *ec, const errframe &caught)
{
    // The caught frame may be the one being filled (a handler passing on the
    // pending arguments): copy through a local so nothing is read after it
    // was overwritten.
    errframe fr = caught;
    errargcnt(ec, fr.errfargc);
    for (int i = 0; i < ec->errcxpend.errfargc; ++i)
        ec->errcxpend.errfargv[i] = fr.errfargv[i];
    errraise(ec, fr.errfcode, fr.errffacil);
}

void errsig(errcx *ec, errcode code)
{
    errthrow(ec, ERR_VELK, code);
}

void errsig1n(errcx *ec, errcode code, int arg)
{
    errargnum(ec, 0, arg);
    errargcnt(ec, 1);
    errthrowargs(ec, code, ERR_VELK);
}

void errsig1s(errcx *ec, errcode code, const char *arg)
{
    errargstr(ec, 0, arg);
    errargcnt(ec, 1);
    errthrowargs(ec, code, ERR_VELK);
}

const char *errkeepstr(errcx *ec, const char *text, uint16_t len)
{
    // Callers keep the copies of one error within the area; a text that would
    // not fit is cut rather than written past the end, and the last copy then
    // shares the area's final byte as its terminator.
    size_t used = ec->errcxsused < ERR_SAREA ? ec->errcxsused : ERR_SAREA - 1;
    size_t room = ERR_SAREA - 1 - used;
    size_t n = len < room ? len : room;
    char *dst = ec->errcxsarea + used;
    if (n)
        std::memmove(dst, text, n);
    dst[n] = '\0';
    ec->errcxsused = static_cast<uint16_t>(used + n + 1);
    return dst;
}

void errreport(errcx *ec, int code, const char *facil)
{
    ec->errcxsused = 0;
    ec->errcxsrcline = 0;
    ec->errcxsrcname[0] = '\0';
    if (ec->errcxdisp)
        ec->errcxdisp(ec->errcxdctx, facil, code, ec->errcxpend.errfargc, ec->errcxpend.errfargv);
}

void errreport0(errcx *ec, int code, const char *facil)
{
    ec->errcxpend.errfargc = 0;
    errreport(ec, code, facil);
}

void errreport1s(errcx *ec, errcode code, const char *text)
{
    size_t len = std::strlen(text);
    errargstr(ec, 0, errkeepstr(ec, text, static_cast<uint16_t>(len < UINT16_MAX ? len : UINT16_MAX)));
    errargcnt(ec, 1);
    errreport(ec, code, ERR_VELK);
}

void errshowframe(errcx *ec, const errframe &fr)
{
    if (ec->errcxdisp)
        ec->errcxdisp(ec->errcxdctx, fr.errffacil, fr.errfcode, fr.errfargc, fr.errfargv);
}

uint16_t errexpand(char *out, uint16_t outsize, const char *tpl, int argc, const errarg *argv)
{
    size_t room = outsize;
    size_t total = 0;
    int argi = 0;
    char numbuf[16];

    auto put = [&](const char *chunk, size_t len) {
        total += len;
        if (room == 0)
            return;
        size_t n = len <= room ? len : room;
        std::memcpy(out, chunk, n);
        out += n;
        room -= n;
    };

    for (const char *p = tpl; *p;) {
        if (*p == '%') {
            char c = p[1];
            if (c == '\0') {
                // A lone percent sign at the end produces nothing.
                ++p;
                continue;
            }
            p += 2;
            if (argi >= argc)
                continue;
            if (c == 'd') {
                int len = std::snprintf(numbuf, sizeof numbuf, "%d", argv[argi].errargint);
                put(numbuf, static_cast<size_t>(len));
                ++argi;
            } else if (c == 's') {
                const char *s = argv[argi].errargstr ? argv[argi].errargstr : "";
                put(s, std::strlen(s));
                ++argi;
            } else if (c == '%') {
                put("%", 1);
                ++argi;
            }
        } else if (*p == '\\') {
            if (p[1] == '\0') {
                // A lone backslash at the end produces nothing.
                ++p;
                continue;
            }
            put(p + 1, 1);
            p += 2;
        } else {
            put(p, 1);
            ++p;
        }
    }
    if (room > 0)
        *out = '\0';
    // Texts of the message file and the kept arguments are far shorter; the
    // length only saturates for a pathological caller.
    return static_cast<uint16_t>(total < 0xFFFF ? total : 0xFFFF);
}

namespace {
void (*errfatalfn)() = nullptr;
}

void errsetfatal(void (*fn)())
{
    errfatalfn = fn;
}

void errassertfail(const char *cond, const char *module, int line)
{
    // What was written before the failure goes out first, so that the line
    // stands after it.
    std::fflush(stdout);
    if (void (*fn)() = errfatalfn) {
        errfatalfn = nullptr;
        fn();
    }
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", cond, module, line);
    std::fflush(stderr);
    std::abort();
}
