// Parser messages: the game's hook, the bounded expansion, the formatter.
#include "parser/vocmsg.h"

#include <cstdio>
#include <cstring>

#include "format/le.h"
#include "parser/vocpriv.h"

unsigned vocmfmt(char *out, unsigned size, const char *fmt, const vocmarg *args, int argc)
{
    if (size == 0)
        return 0;
    unsigned n = 0;
    int next = 0;
    auto put = [&](char c) {
        if (n + 1 < size)
            out[n++] = c;
    };
    auto puts = [&](const char *s) {
        for (; s && *s; ++s)
            put(*s);
    };
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%') {
            put(*p);
            continue;
        }
        char conv = p[1];
        if (conv == '%') {
            put('%');
            ++p;
            continue;
        }
        if (conv != 's' && conv != 'd' && conv != 'c') {
            // Not a conversion of ours: the percent sign stands for itself.
            put('%');
            continue;
        }
        ++p;
        // A conversion with no argument left expands to nothing.
        const vocmarg *a = next < argc ? &args[next] : nullptr;
        ++next;
        if (!a)
            continue;
        if (conv == 's') {
            puts(a->str);
        } else if (conv == 'd') {
            char num[16];
            std::snprintf(num, sizeof num, "%ld", static_cast<long>(a->num));
            puts(num);
        } else {
            auto c = static_cast<unsigned char>(a->num);
            if (c == '\0')
                continue;
            // A control character would reach the formatter as one of its
            // in-band codes: it is shown in caret notation instead.
            if (c < 0x20 || c == 0x7F) {
                put('^');
                put(static_cast<char>(c ^ 0x40));
                continue;
            }
            if (c == '%' || c == '\\')
                put('\\');
            put(static_cast<char>(c));
        }
    }
    out[n] = '\0';
    return n;
}

void vocmsg(voccx *ctx, int num, const char *deffmt, vocmarg a0, vocmarg a1, vocmarg a2)
{
    char gamefmt[VOC_MSGFMTMAX + 1];
    const char *fmt = deffmt;
    if (ctx->voccxperrfn != MCMON_NONE) {
        runcx *rc = ctx->voccxvm;
        runreset(rc);
        size_t dl = std::strlen(deffmt);
        runstkpushtext(rc, deffmt, static_cast<uint16_t>(dl > 0xFFF0 ? 0xFFF0 : dl));
        runstkpushnum(rc, num);
        runcallfunc(rc, ctx->voccxperrfn, 2);
        if (runstktype(rc) == DT_SSTRING) {
            const uint8_t *s = runstkpopstr(rc);
            uint16_t l = lerd16(s);
            size_t len = l >= 2 ? l - 2u : 0;
            if (len > VOC_MSGFMTMAX)
                len = VOC_MSGFMTMAX;
            std::memcpy(gamefmt, s + 2, len);
            gamefmt[len] = '\0';
            fmt = gamefmt;
        } else {
            runstkdiscard(rc);
        }
    }

    fmtcx *f = vocfmt(ctx);
    // Parser messages are shown even while the game hides its output.
    fmtunhide(f);
    const vocmarg args[3] = {a0, a1, a2};
    char out[VOC_MSGSIZE];
    vocmfmt(out, sizeof out, fmt, args, 3);
    fmtputs(f, out);
}
