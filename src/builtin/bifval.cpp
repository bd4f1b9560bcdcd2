// The built-ins for values, strings and lists: printing, taking lists apart,
// measuring, searching and cutting, conversions, case, random numbers, the
// running function's arguments, types, the date and list intersection.
//
// Heap values on the stack were built by the run-time or checked when they
// entered it, so their lengths and elements can be trusted; every walk still
// stays within the length word of the value it walks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "builtin/bifpriv.h"
#include "console/con.h"
#include "format/cp437.h"
#include "format/le.h"
#include "output/fmt.h"

void bifpushelemat(runcx *rc, int k, uint32_t off)
{
    const uint8_t *e = runref(rc, bifpopped(rc, k)) + off;
    uint8_t type = e[0];
    // Other types carry their value in the few bytes after the type byte, so they are pushed
    // straight from the element: no heap room is needed and e cannot go stale.
    if (type != DT_SSTRING && type != DT_LIST) {
        runstkpushstored(rc, type, e + 1);
        return;
    }
    // The length word counts its own two bytes, so len bytes starting at it are the whole value:
    // the string ab has the length 4, and 4 bytes are copied.
    uint16_t len = lerd16(e + 1);
    uint32_t to = runheapalloc(rc, len, k + 1);
    e = runref(rc, bifpopped(rc, k)) + off;
    std::memmove(rc->runcxheap + to, e + 1, len);
    bifpushref(rc, type, to);
}

namespace {

// The set is fixed, unlike that of isspace, which depends on the C locale.
bool bifisspace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The clock for both randomize and gettime. A callback in the context takes precedence over the
// console, so one that returns fixed values makes both repeatable.
uint32_t bifclock(bifcx *ctx)
{
    if (ctx->bifcxclock)
        return ctx->bifcxclock(ctx->bifcxclockcx);
    uint32_t secs = 0;
    contime(ctx->bifcxcon, &secs);
    return secs;
}

// Prints a string that lies in the heap. A format reference in it calls game
// code, which may compact the heap under the text: such a text is printed
// from a copy. Texts without one never leave the formatter.
void bifsaystr(runcx *rc, const valslot *s)
{
    fmtcx *out = rc->runcxout;
    const uint8_t *p = runref(rc, s);
    if (!out)
        return;
    // n is the text alone, without the two bytes of the length word.
    size_t n = lerd16(p) - 2u;
    const char *text = reinterpret_cast<const char *>(p + 2);
    if (!std::memchr(text, '%', n)) {
        // The second number is the distance from the string to the heap top, which bounds the read
        // by the used part of the heap and not by the string's own length.
        outlenstr(out, p, static_cast<size_t>(rc->runcxhp - p));
        return;
    }
    char small[256];
    // Owns the copy of a text longer than 256 bytes. Errors unwind as C++ exceptions, so the copy
    // is freed even when game code called by the formatter raises one.
    std::unique_ptr<char[]> big;
    char *copy = small;
    if (n > sizeof small) {
        big.reset(new (std::nothrow) char[n]);
        if (!big)
            errsig(rc->runcxerr, ERR_NOMEM);
        copy = big.get();
    }
    std::memcpy(copy, text, n);
    fmtputsn(out, copy, n);
}


// Shared body of upper and lower. The change is made in a fresh copy, never in the argument, since
// other values may refer to the same heap string.
void bifcase(bifcx *ctx, int argc, bool up)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 1);
    if (runstktype(rc) != DT_SSTRING)
        errsig(ctx->bifcxerr, ERR_BIFTYPE);
    runstkpop(rc);
    uint16_t len = lerd16(runref(rc, bifpopped(rc, 0)));
    uint32_t to = runheapalloc(rc, len, 1);
    const uint8_t *src = runref(rc, bifpopped(rc, 0));
    uint8_t *dst = rc->runcxheap + to;
    std::memmove(dst, src, len);
    // Starts past the length word. Skipping the byte after a backslash keeps escapes intact: upper
    // turns a\nb into A\nB, where converting every letter would have made the different escape \N.
    for (uint16_t i = 2; i < len; ++i) {
        uint8_t c = dst[i];
        if (c == '\\') {
            ++i; // the escaped character stays as it is
            continue;
        }
        dst[i] = up ? cp437toupper(c) : cp437tolower(c);
    }
    bifpushref(rc, DT_SSTRING, to);
}

} // namespace

void bifsay(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    if (argc != 1 && argc != 2)
        errsig(ctx->bifcxerr, ERR_BIFARGC);
    switch (runstktype(rc)) {
    case DT_NUMBER: {
        long n = runstkpopnum(rc);
        // The longest 32-bit number, -2147483648, takes 11 characters and the terminator, so 16
        // bytes are enough.
        char buf[16];
        std::snprintf(buf, sizeof buf, "%ld", n);
        if (rc->runcxout)
            fmtputs(rc->runcxout, buf);
        break;
    }
    case DT_SSTRING: {
        valslot s = runstkpop(rc);
        bifsaystr(rc, &s);
        break;
    }
    // Nil prints nothing, but it still has to leave the stack.
    case DT_NIL:
        runstkdiscard(rc);
        break;
    // True and lists end here too: only numbers, strings and nil can be said.
    default:
        errsig1s(ctx->bifcxerr, ERR_BIFTYPE, "say");
    }
    // A second argument is accepted and left on the stack.
}

void bifcar(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 1);
    if (runstktype(rc) != DT_LIST)
        errsig(ctx->bifcxerr, ERR_BIFTYPE);
    runstkpop(rc);
    // An empty list is a bare length word holding 2; it has no first element, and the result is
    // nil.
    if (lerd16(runref(rc, bifpopped(rc, 0))) <= 2) {
        runstkpushnil(rc);
        return;
    }
    bifpushelemat(rc, 0, 2);
}

// Builds a new list from all but the first element. An empty list gives nil, while a list of one
// element gives an empty list, so game code can tell the two apart.
void bifcdr(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 1);
    if (runstktype(rc) != DT_LIST)
        errsig(ctx->bifcxerr, ERR_BIFTYPE);
    runstkpop(rc);
    const uint8_t *l = runref(rc, bifpopped(rc, 0));
    uint16_t len = lerd16(l);
    if (len <= 2) {
        runstkpushnil(rc);
        return;
    }
    uint16_t rest = static_cast<uint16_t>(len - 2);
    // valnext takes the first element's size off rest. For a list of two numbers, at 5 bytes each,
    // len is 12 and rest goes from 10 to 5; nlen is then 7, and the tail is copied from offset 12
    // - 5 = 7.
    valnext(l + 2, &rest);
    uint16_t nlen = static_cast<uint16_t>(rest + 2);
    uint32_t to = runheapalloc(rc, nlen, 1);
    // Making room may have moved the list, so its address is taken again; rest and len are plain
    // counts and still hold.
    l = runref(rc, bifpopped(rc, 0));
    uint8_t *d = rc->runcxheap + to;
    lewr16(d, nlen);
    std::memmove(d + 2, l + (len - rest), rest);
    bifpushref(rc, DT_LIST, to);
}

void biflength(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 1);
    uint8_t type = runstktype(rc);
    if (type != DT_SSTRING && type != DT_LIST)
        errsig1s(ctx->bifcxerr, ERR_BIFTYPE, "length");
    valslot s = runstkpop(rc);
    const uint8_t *p = runref(rc, &s);
    uint16_t len = lerd16(p);
    int32_t n = 0;
    // A string's length is its byte count, with a backslash escape counting as two. List elements
    // differ in size, so they can only be counted by walking them.
    if (type == DT_SSTRING) {
        n = len - 2;
    } else {
        uint16_t rem = static_cast<uint16_t>(len - 2);
        for (const uint8_t *e = p + 2; rem; e = valnext(e, &rem))
            ++n;
    }
    runstkpushnum(rc, n);
}

void bifrandomize(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 0);
    // The generator works modulo 16384, so only the seed's remainder by that number matters: clock
    // readings 16384 seconds apart start the same sequence.
    ctx->bifcxrnd = bifclock(ctx);
    ctx->bifcxrndset = true;
}

void bifrand(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 1);
    if (runstktype(rc) != DT_NUMBER)
        errsig(ctx->bifcxerr, ERR_BIFTYPE);
    uint32_t n = static_cast<uint32_t>(runstkpopnum(rc));
    // The state stays within 0..16383 and advances on each call, even for n = 0. From state 0,
    // rand(10) moves to 5 and returns 5 % 10 + 1 = 6; the next call moves to 5170 and returns 1.
    ctx->bifcxrnd = (ctx->bifcxrnd * 1033u + 5u) % 16384u;
    // The result lies in 1..n and never exceeds 16384, however large n is. Zero is caught first,
    // since the remainder by it is undefined. A negative n was read as a huge unsigned number, so
    // it returns the state plus 1.
    uint32_t r = n == 0 ? 0 : ctx->bifcxrnd % n + 1;
    runstkpushnum(rc, static_cast<int32_t>(r));
}

void bifsubstr(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    errcx *ec = ctx->bifcxerr;
    bifargc(ctx, argc, 3);
    if (runstktype(rc) != DT_SSTRING)
        errsig(ec, ERR_BIFTYPE);
    runstkpop(rc);
    if (runstktype(rc) != DT_NUMBER)
        errsig(ec, ERR_BIFTYPE);
    // Held in 64 bits, so that the sums with start and count below cannot overflow for any pair of
    // 32-bit numbers.
    int64_t start = runstkpopnum(rc);
    if (runstktype(rc) != DT_NUMBER)
        errsig(ec, ERR_BIFTYPE);
    int64_t count = runstkpopnum(rc);
    if (start <= 0 || count < 0)
        errsig1s(ec, ERR_BIFRANGE, "substr");

    // The string is the first of the three popped values.
    int64_t textlen = lerd16(runref(rc, bifpopped(rc, 2))) - 2;
    uint16_t n = 0;
    // A start past the end gives an empty string, not an error, and a count that is too large is
    // cut to what is left. For hello with start 4 and count 10, n is min(10, 5 - 4 + 1) = 2, and
    // the result is lo.
    if (start - 1 < textlen)
        n = static_cast<uint16_t>(std::min(count, textlen - start + 1));
    uint32_t to = runheapalloc(rc, static_cast<uint16_t>(n + 2), 3);
    const uint8_t *src = runref(rc, bifpopped(rc, 2));
    uint8_t *d = rc->runcxheap + to;
    lewr16(d, static_cast<uint16_t>(n + 2));
    std::memmove(d + 2, src + 2 + (start - 1), n);
    bifpushref(rc, DT_SSTRING, to);
}

void bifcvtstr(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 1);
    char buf[16];
    switch (runstktype(rc)) {
    case DT_NUMBER:
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(runstkpopnum(rc)));
        break;
    case DT_NIL:
        runstkdiscard(rc);
        std::strcpy(buf, "nil");
        break;
    case DT_TRUE:
        runstkdiscard(rc);
        std::strcpy(buf, "true");
        break;
    // Strings are refused as well; they are not passed through unchanged.
    default:
        errsig(ctx->bifcxerr, ERR_BIFTYPE);
    }
    runstkpushtext(rc, buf, static_cast<uint16_t>(std::strlen(buf)));
}

void bifcvtnum(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 1);
    const uint8_t *p = runstkpopstr(rc);
    uint16_t n = static_cast<uint16_t>(lerd16(p) - 2);
    const uint8_t *t = p + 2;
    // Only the exact, lower-case words count. With a space added, nil is parsed as a number below
    // and gives 0.
    if (n == 3 && std::memcmp(t, "nil", 3) == 0) {
        runstkpushnil(rc);
        return;
    }
    if (n == 4 && std::memcmp(t, "true", 4) == 0) {
        runstkpushtrue(rc);
        return;
    }
    uint16_t i = 0;
    while (i < n && bifisspace(t[i]))
        ++i;
    bool neg = false;
    if (i < n && t[i] == '-') {
        neg = true;
        ++i;
        // Spaces may also stand between the minus sign and the digits. A plus sign is not
        // recognised and ends the number before it begins, giving 0.
        while (i < n && bifisspace(t[i]))
            ++i;
    }
    uint32_t v = 0; // wraps as the game's 32-bit numbers do
    // Stops at the first byte that is no digit, without an error: 12abc gives 12, and a text with
    // no leading digits gives 0.
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i)
        v = v * 10u + static_cast<uint32_t>(t[i] - '0');
    if (neg)
        v = 0u - v;
    runstkpushnum(rc, static_cast<int32_t>(v));
}

void bifupper(bifcx *ctx, int argc)
{
    bifcase(ctx, argc, true);
}

void biflower(bifcx *ctx, int argc)
{
    bifcase(ctx, argc, false);
}

void bifcaps(bifcx *ctx, int argc)
{
    bifargc(ctx, argc, 0);
    if (ctx->bifcxrun->runcxout)
        fmtcapnext(ctx->bifcxrun->runcxout);
}

void biffind(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 2);
    uint8_t type = runstktype(rc);
    if (type == DT_SSTRING) {
        const uint8_t *a = runstkpopstr(rc);
        const uint8_t *b = runstkpopstr(rc);
        uint16_t la = static_cast<uint16_t>(lerd16(a) - 2);
        uint16_t lb = static_cast<uint16_t>(lerd16(b) - 2);
        // The sum is taken in 32 bits, so a search text longer than the searched one ends the loop
        // at once. Positions count from 1: nan in banana matches at pos 1 and gives 2 + 1 = 3 only
        // if pos were 2, so the bytes decide, and an empty search text matches at 1.
        for (uint32_t pos = 0; pos + lb <= la; ++pos) {
            if (std::memcmp(a + 2 + pos, b + 2, lb) == 0) {
                runstkpushnum(rc, static_cast<int32_t>(pos + 1));
                return;
            }
        }
        runstkpushnil(rc);
        return;
    }
    if (type != DT_LIST)
        errsig1s(ctx->bifcxerr, ERR_BIFTYPE, "find");
    const uint8_t *l = runstkpoplist(rc);
    valslot v = runstkpop(rc);
    uint16_t rem = static_cast<uint16_t>(lerd16(l) - 2);
    int32_t pos = 1;
    for (const uint8_t *e = l + 2; rem; e = valnext(e, &rem), ++pos) {
        if (valeqelem(e, &v, rc->runcxheap, true)) {
            runstkpushnum(rc, pos);
            return;
        }
    }
    runstkpushnil(rc);
}

void bifgetarg(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 1);
    if (runstktype(rc) != DT_NUMBER)
        errsig(ctx->bifcxerr, ERR_BIFTYPE);
    // Arguments are numbered from 1, so zero and negative numbers become a null pointer without a
    // frame lookup and end in the same range error.
    int32_t n = runstkpopnum(rc);
    // Beyond the running function's argument count, or outside any function,
    // is out of range as well.
    const valslot *a = n > 0 ? runframearg(rc, n) : nullptr;
    if (!a)
        errsig1s(ctx->bifcxerr, ERR_BIFRANGE, "getarg");
    valslot v = *a;
    runstkpush(rc, &v);
}

void bifdatatype(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 1);
    valslot v = runstkpop(rc);
    // The type byte itself is the result, so the DT_ values are visible to game code and cannot be
    // renumbered without changing what it sees.
    runstkpushnum(rc, v.valslottype);
}

void bifgettime(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 0);
    // The clock is read once, so the calendar fields and the raw seconds describe the same moment.
    uint32_t secs = bifclock(ctx);
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The C library counts years from 1900 and months, weekdays and days of the year from 0; here
    // the last three start at 1, so Sunday is 1 and the first of January is day 1.
    const int32_t vals[9] = {
        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday + 1, tm.tm_yday + 1,
        tm.tm_hour,        tm.tm_min,     tm.tm_sec,  static_cast<int32_t>(secs),
    };
    // The length word plus nine numbers of 5 bytes, a type byte and a 32-bit value each: 47 bytes.
    // Element i starts at 2 + 5 * i, so the month, at i = 1, has its type at 7 and its value at 8.
    constexpr uint16_t len = 2 + 9 * 5;
    uint32_t to = runheapalloc(rc, len, 0);
    uint8_t *d = rc->runcxheap + to;
    lewr16(d, len);
    for (int i = 0; i < 9; ++i) {
        d[2 + 5 * i] = DT_NUMBER;
        lewr32(d + 3 + 5 * i, static_cast<uint32_t>(vals[i]));
    }
    bifpushref(rc, DT_LIST, to);
}

void bifintersect(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 2);
    runstkpoplist(rc);
    runstkpoplist(rc);
    // The first list popped is slot 1, the second slot 0. The shorter one (by
    // bytes; the first when both are as long) is walked, and the result can
    // be no longer than it.
    uint16_t len1 = lerd16(runref(rc, bifpopped(rc, 1)));
    uint16_t len2 = lerd16(runref(rc, bifpopped(rc, 0)));
    int shortk = len1 <= len2 ? 1 : 0;
    uint16_t shortlen = std::min(len1, len2);
    // Room is taken for the largest possible result before either list's address is read, because
    // making room can move both.
    uint32_t to = runheapalloc(rc, shortlen, 2);
    const uint8_t *walk = runref(rc, bifpopped(rc, shortk));
    const uint8_t *other = runref(rc, bifpopped(rc, 1 - shortk));
    uint8_t *d = rc->runcxheap + to;
    uint16_t out = 2;
    uint16_t rem = static_cast<uint16_t>(shortlen - 2);
    for (const uint8_t *e = walk + 2; rem;) {
        const uint8_t *next = valnext(e, &rem);
        size_t esz = static_cast<size_t>(next - e);
        uint16_t orem = static_cast<uint16_t>(lerd16(other) - 2);
        for (const uint8_t *o = other + 2; orem;) {
            const uint8_t *onext = valnext(o, &orem);
            // Elements match when their stored bytes, type included, are identical; comparing the
            // sizes first keeps memcmp inside the element.
            if (static_cast<size_t>(onext - o) == esz && std::memcmp(o, e, esz) == 0) {
                std::memmove(d + out, e, esz);
                out = static_cast<uint16_t>(out + esz);
                // One match is enough, so each element walked is copied at most once. Repeats in
                // the walked list are kept: walking [1 1 2] against [1 1 1 3] gives [1 1], in the
                // walked list's order.
                break;
            }
            o = onext;
        }
        e = next;
    }
    lewr16(d, out);
    // This works because the result is the last block taken from the heap, with nothing allocated
    // since. In the example above 17 bytes were taken and out ends at 12, so 5 go back.
    rc->runcxhp = d + out; // give back what the result did not use
    bifpushref(rc, DT_LIST, to);
}
