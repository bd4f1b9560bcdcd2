// The sentence reader and command entry.
#include "exec/vocsent.h"

#include <cstring>

#include "exec/cmd.h"
#include "format/le.h"
#include "format/prp.h"
#include "interp/run.h"
#include "output/fmt.h"
#include "parser/voc.h"
#include "parser/vocmsg.h"

namespace {

fmtcx *vocsfmt(voccx *ctx)
{
    return ctx->voccxvm->runcxout;
}

// A token that ends a command: the end of the sentence, "," or ".". Only
// the separators begin with either character.
bool vocsend(const char *t)
{
    return !t || t[0] == ',' || t[0] == '.';
}

bool vocssep(const char *t)
{
    return t && (t[0] == ',' || t[0] == '.');
}

// Does the word p make a two-word verb with the verb word v?
bool vocsverb2(voccx *ctx, const char *v, const char *p)
{
    const auto *w1 = reinterpret_cast<const uint8_t *>(v);
    const auto *w2 = reinterpret_cast<const uint8_t *>(p);
    return vocfindw(ctx, w1, std::strlen(v), w2, std::strlen(p), VOCC_VERB) != nullptr;
}

// The object of a one-word preposition, or MCMON_NONE.
mcmon vocsprep(voccx *ctx, const char *p)
{
    vocwrec *w = vocfindw(ctx, reinterpret_cast<const uint8_t *>(p), std::strlen(p), nullptr, 0, VOCC_PREP);
    return w ? w->wrobj : MCMON_NONE;
}

// The preparse function's say on the line: false when it drops the line; a
// string it returns replaces the line (cut to the buffer).
bool vocspreparse(voccx *ctx, std::span<char> cmd)
{
    runcx *rc = ctx->voccxvm;
    runreset(rc);
    size_t len = strnlen(cmd.data(), cmd.size() - 1);
    if (len > UINT16_MAX - 2)
        len = UINT16_MAX - 2;
    runstkpushtext(rc, cmd.data(), static_cast<uint16_t>(len));
    runcallfunc(rc, ctx->voccxpreparsefn, 1);
    // A function that returns nothing leaves the line as it is.
    if (rc->runcxsp == rc->runcxstk)
        return true;
    switch (runstktype(rc)) {
    case DT_NIL:
        return false;
    case DT_SSTRING: {
        const uint8_t *s = runstkpopstr(rc);
        size_t n = lerd16(s);
        n = n < 2 ? 0 : n - 2;
        if (n > cmd.size() - 1)
            n = cmd.size() - 1;
        std::memcpy(cmd.data(), s + 2, n);
        cmd[n] = '\0';
        return true;
    }
    default:
        return true;
    }
}

} // namespace

bool vocexecif(vocsent *s, int i, npent *dobj, npent *iobj)
{
    if (!vocsend(s->toks[static_cast<size_t>(i)]))
        return false;
    voccx *ctx = s->ctx;
    voccmdfn run = ctx->voccxcmdrun ? ctx->voccxcmdrun : cmdrun;
    s->result = run(ctx, s->actor, s->prep, s->verb, s->particle, dobj, iobj, s->toks.data(), s->cmd);
    return true;
}

mcmon vocactor(vocsent *s, int start, int *next)
{
    voccx *ctx = s->ctx;
    *next = start;
    npent list[VOC_NPLISTSIZE];
    int after = start;
    int n = vocnplist(ctx, s->toks, s->types, start, &after, list, true, true);
    if (n < 0) {
        // The phrase was refused with a message: the command goes.
        *next = start + 1;
        return MCMON_NONE;
    }
    const char *comma = s->toks[static_cast<size_t>(after)];
    if (n == 0 || !comma || comma[0] != ',')
        return MCMON_NONE;
    // A game without the verb that actors are resolved with has no actors.
    if (ctx->voccxactorverb == MCMON_NONE)
        return MCMON_NONE;

    npent out[VOC_NPLISTSIZE];
    *next = after;
    if (vocresolve(ctx, out, list, PRP_DOBJCHOICES, PRP_DOBJUSABLE, PRP_ACTORCHECK, MCMON_NONE, ctx->voccxplayer,
                   ctx->voccxactorverb, MCMON_NONE, s->cmd) != 0)
        return MCMON_NONE;
    int cnt = voccount(out);
    if (cnt > 1) {
        vocmsg(ctx, VOCM_ONEACTOR);
        *next = start + 1;
        return MCMON_NONE;
    }
    if (cnt == 0)
        return MCMON_NONE;
    *next = after + 1;
    return out[0].npobj;
}

int vocsentence(voccx *ctx, std::span<char *> intoks, std::span<char> cmd)
{
    // The sentence works on copies of its token pointers, and an "oops"
    // correction is tokenized into a buffer of its own: the rest of the line,
    // whose tokens follow in the line's buffer, stays as it was.
    char buf[VOC_TOKBUFSIZE];
    char *toks[VOC_MAXTOKS];
    uint16_t types[VOC_MAXTOKS] = {};
    size_t cnt = 0;
    while (cnt + 1 < VOC_MAXTOKS && cnt < intoks.size() && intoks[cnt]) {
        toks[cnt] = intoks[cnt];
        ++cnt;
    }
    toks[cnt] = nullptr;
    if (vocwtype(ctx, buf, toks, types, cmd) != 0)
        return 1;

    vocsent S;
    S.ctx = ctx;
    S.toks = toks;
    S.types = types;
    S.cmd = cmd;
    fmtcx *fmt = vocsfmt(ctx);
    auto t = [&](int i) { return toks[static_cast<size_t>(i)]; };
    auto w = [&](int i) { return types[static_cast<size_t>(i)]; };

    int i = 0;
    bool first = true;
    for (;;) {
        // The next command of the sentence.
        if (S.result != 0)
            return S.result;
        npsetend(&S.dobj[0]);
        npsetend(&S.iobj[0]);
        // A command without a preposition of its own has none: one left by
        // the command before would be taken for its own.
        S.prep = MCMON_NONE;
        S.particle = nullptr;
        while (vocssep(t(i)))
            ++i;
        if (!t(i))
            return 0;
        if (!first)
            fmtblank(fmt);
        first = false;

        // The actor, if the command names one.
        int next = i;
        mcmon a = vocactor(&S, i, &next);
        if (a != MCMON_NONE) {
            S.actor = a;
            i = next;
        } else if (next != i) {
            return 1;
        }

        // The verb.
        if (!t(i) || !(w(i) & VOCB_VERB)) {
            vocmsg(ctx, VOCM_NOVERB);
            return 1;
        }
        S.verb = t(i);
        ++i;
        if (vocexecif(&S, i))
            continue; // V
        if ((w(i) & VOCB_PREP) && vocsverb2(ctx, S.verb, t(i))) {
            S.particle = t(i);
            ++i;
            if (vocexecif(&S, i))
                continue; // V P
        }

        // The direct objects.
        int n = vocnplist(ctx, S.toks, S.types, i, &next, S.dobj, true, false);
        if (n < 0)
            return 1;
        if (n == 0) {
            if (!(w(i) & VOCB_PREP) || S.particle) {
                vocmsg(ctx, VOCM_NOSENSE);
                return 1;
            }
            // V P D, the word after the verb taken as its particle.
            S.particle = t(i);
            ++i;
            if (vocexecif(&S, i))
                continue;
            n = vocnplist(ctx, S.toks, S.types, i, &next, S.dobj, true, false);
            if (n < 0)
                return 1;
            if (n == 0) {
                vocmsg(ctx, VOCM_NOSENSE);
                return 1;
            }
        }
        i = next;
        if (vocexecif(&S, i))
            continue; // V D, V P D

        // A preposition after the direct objects.
        if (w(i) & VOCB_PREP) {
            const char *p = t(i);
            ++i;
            if (vocsend(t(i))) {
                // V D P: a particle at the end.
                if (!S.particle && vocsverb2(ctx, S.verb, p)) {
                    S.particle = p;
                    vocexecif(&S, i);
                    continue;
                }
                vocmsg(ctx, VOCM_EXTRA);
                return 1;
            }
            n = vocnplist(ctx, S.toks, S.types, i, &next, S.iobj, true, false);
            if (n < 0)
                return 1;
            if (n == 0) {
                vocmsg(ctx, VOCM_NOSENSE);
                return 1;
            }
            i = next;
            S.prep = vocsprep(ctx, p);
            if (S.prep == MCMON_NONE) {
                vocmsg(ctx, VOCM_WORDUSE, p);
                return 1;
            }
            if (vocexecif(&S, i))
                continue; // V D P I
            if ((w(i) & VOCB_PREP) && !S.particle && vocsverb2(ctx, S.verb, t(i))) {
                S.particle = t(i);
                ++i;
                if (vocexecif(&S, i))
                    continue; // V D P I P2
                vocmsg(ctx, VOCM_EXTRA);
                return 1;
            }
            vocmsg(ctx, VOCM_EXTRATHAT);
            return 1;
        }

        // V I D: a second list without a preposition; the list read first
        // is the indirect one, and the preposition is "to".
        n = vocnplist(ctx, S.toks, S.types, i, &next, S.iobj, true, false);
        if (n < 0)
            return 1;
        if (n == 0) {
            vocmsg(ctx, VOCM_NOSENSE);
            return 1;
        }
        S.prep = vocsprep(ctx, "to");
        i = next;
        if (!t(i)) {
            vocexecif(&S, i, S.iobj, S.dobj);
            continue;
        }
        if ((w(i) & VOCB_PREP) && !S.particle && vocsverb2(ctx, S.verb, t(i))) {
            S.particle = t(i);
            ++i;
            if (vocexecif(&S, i, S.iobj, S.dobj))
                continue; // V I D P2
            vocmsg(ctx, VOCM_EXTRAAFTER);
            return 1;
        }
        // This form ends its sentence: a comma after it is extra words too.
        vocmsg(ctx, VOCM_EXTRAIN);
        return 1;
    }
}

int voccommand(voccx *ctx, std::span<char> cmd)
{
    if (cmd.empty())
        return 0;
    cmd[cmd.size() - 1] = '\0';
    fmtsetactor(vocsfmt(ctx), ctx->voccxplayer);

    if (ctx->voccxpreparsefn != MCMON_NONE && !vocspreparse(ctx, cmd))
        return 0;

    char buf[VOC_TOKBUFSIZE];
    char *toks[VOC_MAXTOKS];
    int n = voclex(ctx, cmd.data(), buf, toks, true);
    if (n < 0)
        return 0;
    toks[n] = nullptr;

    int i = 0;
    while (vocssep(toks[i]))
        ++i;
    if (!toks[i]) {
        if (ctx->voccxemptyfn != MCMON_NONE) {
            runreset(ctx->voccxvm);
            runcallfunc(ctx->voccxvm, ctx->voccxemptyfn, 0);
        }
        return 0;
    }

    for (;;) {
        // The sentence runs to the next "." (or "then"), which becomes its end.
        int e = i;
        while (toks[e] && toks[e][0] != '.')
            ++e;
        bool more = toks[e] != nullptr;
        toks[e] = nullptr;
        if (vocsentence(ctx, std::span<char *>(toks + i, static_cast<size_t>(e - i) + 1), cmd) != 0)
            return 1;
        if (!more)
            return 0;
        i = e + 1;
        while (vocssep(toks[i]))
            ++i;
        if (!toks[i])
            return 0;
        fmtblank(vocsfmt(ctx));
    }
}
