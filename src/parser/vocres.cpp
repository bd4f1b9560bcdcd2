// Object resolution: which of the objects a phrase's words name the command
// means, decided by the game's methods, with a question to the player when a
// phrase still fits several.
//
// Every call into game code is a top-level call (the stack and heap emptied
// first), so nothing of a result may be kept across the next call: lists the
// game returns are copied out before anything else is called.
#include <cstring>

#include "err/err.h"
#include "format/le.h"
#include "format/prp.h"
#include "object/obj.h"
#include "parser/vocab.h"
#include "parser/vocpriv.h"

void vocsetval(voccx *ctx, mcmon obj, uint8_t type, const uint8_t *val, npent *out)
{
    *out = npent{obj, nullptr, nullptr, 0};
    objstore(ctx->voccxcache, obj, PRP_OBJVALUE, type, val, ctx->voccxulog);
}

int vocchkobj(voccx *ctx, mcmon obj, propid usable, int pos, mcmon actor, mcmon verb)
{
    // Without a verb nothing restricts the objects.
    if (verb == MCMON_NONE)
        return 1;
    voccallp(ctx, verb, usable, {vocval::obj(actor), vocval::obj(obj), vocval::num(pos + 1)});
    return runstkpoplog(ctx->voccxvm) ? 1 : 0;
}

int vocvisible(voccx *ctx, mcmon obj, mcmon actor)
{
    voccallp(ctx, obj, PRP_SEENBY, {vocval::obj(actor)});
    return runstkpoplog(ctx->voccxvm) ? 1 : 0;
}

int vocpronoun(voccx *ctx, mcmon x, propid usable, mcmon actor, mcmon verb, npent *out, const char *defword,
               char code)
{
    if (x != MCMON_NONE && vocchkobj(ctx, x, usable, 0, actor, verb)) {
        *out = npent{x, nullptr, nullptr, 0};
        return 0;
    }
    char word[VOC_PRONMAX + 1];
    voccopy(word, defword);
    if (ctx->voccxhasspec) {
        const std::vector<uint8_t> &s = ctx->voccxspec;
        for (size_t i = 0; i + 2 <= s.size();) {
            size_t l = s[i + 1];
            if (i + 2 + l > s.size())
                break;
            if (static_cast<char>(s[i]) == code) {
                size_t n = l < VOC_PRONMAX ? l : VOC_PRONMAX;
                std::memcpy(word, &s[i + 2], n);
                word[n] = '\0';
                break;
            }
            i += 2 + l;
        }
    }
    vocmsg(ctx, VOCM_PRONWORD, word);
    return 1;
}

namespace {

// The objects of the list the last call left on the stack, popped: at most
// max of them into objs; *over is set when there were more. A result that is
// not a list, or none at all, gives no objects and clears *islist.
int vocresultobjs(voccx *ctx, mcmon *objs, int max, bool *islist, bool *over)
{
    runcx *rc = ctx->voccxvm;
    *islist = false;
    *over = false;
    if (rc->runcxsp == rc->runcxstk)
        return 0;
    if (runstktype(rc) != DT_LIST) {
        runstkdiscard(rc);
        return 0;
    }
    *islist = true;
    const uint8_t *l = runstkpoplist(rc);
    uint16_t rem = static_cast<uint16_t>(lerd16(l) - 2u);
    const uint8_t *e = l + 2;
    int n = 0;
    while (rem > 0) {
        if (*e == DT_OBJECT) {
            if (n < max)
                objs[n++] = lerd16(e + 1);
            else
                *over = true;
        }
        e = valnext(e, &rem);
    }
    return n;
}

bool vocinlist(const mcmon *l, int n, mcmon o)
{
    for (int i = 0; i < n; ++i)
        if (l[i] == o)
            return true;
    return false;
}

// A number typed in a command, clamped to the 32-bit range.
int32_t vocnumval(const char *t)
{
    int64_t v = 0;
    for (; vocdigit(static_cast<unsigned char>(*t)); ++t) {
        v = v * 10 + (*t - '0');
        if (v > INT32_MAX)
            v = INT32_MAX;
    }
    return static_cast<int32_t>(v);
}

// The text of a phrase in questions: its words from first to last, each
// followed by a space; "of" as the game spells it; a backslash after a word
// ending with a period (the formatter then takes the space literally).
void vocphrtext(voccx *ctx, const npent &e, vocphrase *p)
{
    const char *w = e.npfirst;
    if (!w || !e.nplast)
        return;
    // The words lie one after another in the token buffer; the walk ends at
    // the last word, at an empty token, or when the text is full.
    while (p->len + 1 < sizeof p->text) {
        size_t l = std::strlen(w);
        if (l == 0)
            break;
        if (w[0] == VOCS_OF && l == 1) {
            vocofword(ctx, p);
        } else {
            p->add(w, l);
            if (w[l - 1] == '.')
                p->add("\\");
        }
        p->add(" ");
        if (w >= e.nplast)
            break;
        w += l + 1;
    }
}

struct vocrs {
    voccx *ctx;
    std::span<npent> out;
    std::span<const npent> in;
    int o = 0;
    propid choices;
    propid usable;
    propid check;
    mcmon other;
    mcmon actor;
    mcmon verb;
    mcmon prep;
    std::span<char> cmd;

    // Adds an object to the output; false after message 11 when it is full.
    bool emit(mcmon obj)
    {
        if (o >= VOC_MAXNP) {
            vocmsg(ctx, VOCM_TOOMANY);
            return false;
        }
        out[static_cast<size_t>(o++)] = npent{obj, nullptr, nullptr, 0};
        return true;
    }
    bool room()
    {
        if (o < VOC_MAXNP)
            return true;
        vocmsg(ctx, VOCM_TOOMANY);
        return false;
    }
};

// Without the game's number or string object such a phrase names nothing.
int vocnumber(vocrs *R, const char *digits)
{
    if (R->ctx->voccxnumobj == MCMON_NONE) {
        vocmsg(R->ctx, VOCM_NOSEE, digits);
        return 1;
    }
    if (!R->room())
        return 1;
    uint8_t v[4];
    lewr32(v, static_cast<uint32_t>(vocnumval(digits)));
    vocsetval(R->ctx, R->ctx->voccxnumobj, DT_NUMBER, v, &R->out[static_cast<size_t>(R->o)]);
    ++R->o;
    return 0;
}

int vocstring(vocrs *R, const char *tok)
{
    if (R->ctx->voccxstrobj == MCMON_NONE) {
        vocphrase p;
        uint16_t l = vocstrlen(tok);
        p.add(tok + 3, l >= 2 ? l - 2u : 0);
        vocmsg(R->ctx, VOCM_NOSEE, p.text);
        return 1;
    }
    if (!R->room())
        return 1;
    vocsetval(R->ctx, R->ctx->voccxstrobj, DT_SSTRING, reinterpret_cast<const uint8_t *>(tok) + 1,
              &R->out[static_cast<size_t>(R->o)]);
    ++R->o;
    return 0;
}

// The candidates cannot be used: each says why (after its name, when there
// are several). The command is dropped.
int vocunreach(vocrs *R, const mcmon *c, int k)
{
    for (int i = 0; i < k; ++i) {
        if (k > 1) {
            voccallp(R->ctx, c[i], PRP_SHOWNAME, {});
            vocmsg(R->ctx, VOCM_COLON);
        }
        voccallp(R->ctx, c[i], PRP_UNREACHABLE, {vocval::obj(R->actor)});
        fmtendline(vocfmt(R->ctx));
    }
    return 1;
}

// Asks which of the k candidates the phrase means and reads the answer; the
// chosen ones are emitted (or, when unreachable, speak for themselves).
int vocask(vocrs *R, const vocphrase &text, mcmon *cand, int k, bool unreach)
{
    voccx *ctx = R->ctx;
    for (;;) {
        vocmsg(ctx, VOCM_WHICH, text.text);
        for (int i = 0; i < k; ++i) {
            voccallp(ctx, cand[i], PRP_SHOWDEFNAME, {});
            if (i + 1 < k)
                vocmsg(ctx, VOCM_COMMA);
            if (i + 2 == k)
                vocmsg(ctx, VOCM_OR);
        }
        vocmsg(ctx, VOCM_QUESTION);

        char line[VOC_CMDSIZE];
        char buf[VOC_TOKBUFSIZE];
        char *toks[VOC_MAXTOKS];
        uint16_t types[VOC_MAXTOKS];
        // No answer can come any more: the run ends as it does when the player quits.
        if (vocreadcmd(ctx, line, sizeof line, VOCP_WHICH))
            errsig(ctx->voccxerr, ERR_QUIT);
        int n = voclex(ctx, line, buf, toks, true);
        if (n == 0) {
            voccallf(ctx, ctx->voccxemptyfn);
            return 1;
        }
        if (n < 0)
            return 1;
        toks[n] = nullptr;
        if (vocwtype(ctx, buf, toks, types, R->cmd))
            return 1;

        // An answer such as "red" names an adjective: the word before the
        // first word that is none of article, adjective or noun loses its
        // noun bit when it has both.
        int f = 0;
        while (toks[f] && (types[f] & (VOCB_ARTICLE | VOCB_ADJ | VOCB_NOUN)))
            ++f;
        if (f > 0 && (types[f - 1] & VOCB_ADJ) && (types[f - 1] & VOCB_NOUN))
            types[f - 1] = static_cast<uint16_t>(types[f - 1] & ~VOCB_NOUN);

        bool all = (toks[0][0] == VOCS_ALL || toks[0][0] == VOCS_BOTH) && toks[0][1] == '\0';
        if (!all) {
            npent ans[VOC_NPLISTSIZE];
            int next = 0;
            int r = vocnplist(ctx, toks, types, 0, &next, ans, true, false);
            const char *after = r > 0 ? toks[next] : nullptr;
            bool ends = after == nullptr ||
                        ((after[0] == VOCS_ONE || after[0] == VOCS_ONES || after[0] == VOCS_THEN) &&
                         after[1] == '\0');
            if (r <= 0 || !ends) {
                // Not an answer: the line may be the next command.
                voccopy(R->cmd, line);
                if (r == 0)
                    ctx->voccxpending = 1;
                return 1;
            }
            int kept = 0;
            for (int i = 0; i < k; ++i) {
                bool in = false;
                for (int j = 0; j < r && !in; ++j)
                    in = ans[j].npobj == cand[i];
                if (in)
                    cand[kept++] = cand[i];
            }
            if (kept == 0) {
                vocmsg(ctx, VOCM_NOTHERE);
                return 1;
            }
            int phrases = 0;
            for (int j = 0; j < r; ++j)
                if (j == 0 || ans[j].npfirst != ans[j - 1].npfirst)
                    ++phrases;
            k = kept;
            // More candidates than the answer has phrases: ask again among
            // them, unless the answer ended with "ones".
            if (kept > phrases && !(after && after[0] == VOCS_ONES)) {
                vocmsg(ctx, VOCM_AGAIN);
                continue;
            }
        }
        if (unreach)
            return vocunreach(R, cand, k);
        for (int i = 0; i < k; ++i)
            if (!R->emit(cand[i]))
                return 1;
        return 0;
    }
}

// One ordinary phrase: its cnt entries name the candidates.
int vocordinary(vocrs *R, const npent *ph, int cnt)
{
    voccx *ctx = R->ctx;
    mcmon cand[VOC_MAXNP];
    int k = 0;
    for (int i = 0; i < cnt && k < VOC_MAXNP; ++i)
        if (ph[i].npobj != MCMON_NONE)
            cand[k++] = ph[i].npobj;

    // The verb's valid objects narrow the candidates, in the list's order.
    if (R->verb != MCMON_NONE) {
        propid valids = R->choices == PRP_DOBJCHOICES ? PRP_DOBJVALIDS : PRP_IOBJVALIDS;
        voccallp(ctx, R->verb, valids, {vocval::obj(R->actor), vocval::obj(R->prep), vocval::obj(R->other)});
        runcx *rc = ctx->voccxvm;
        if (rc->runcxsp != rc->runcxstk && runstktype(rc) == DT_LIST) {
            const uint8_t *l = runstkpoplist(rc);
            uint16_t rem = static_cast<uint16_t>(lerd16(l) - 2u);
            mcmon nc[VOC_MAXNP];
            int nk = 0;
            for (const uint8_t *e = l + 2; rem > 0; e = valnext(e, &rem)) {
                if (*e != DT_OBJECT)
                    continue;
                mcmon o = lerd16(e + 1);
                if (vocinlist(cand, k, o) && !vocinlist(nc, nk, o))
                    nc[nk++] = o;
            }
            std::memcpy(cand, nc, sizeof(mcmon) * static_cast<size_t>(nk));
            k = nk;
        }
    }

    // Which candidates the actor sees, the verb can use, and which pass the
    // silent check (print nothing).
    mcmon vis[VOC_MAXNP];
    mcmon use[VOC_MAXNP];
    mcmon ver[VOC_MAXNP];
    int nv = 0;
    int nu = 0;
    int nf = 0;
    for (int p = 0; p < k; ++p) {
        mcmon c = cand[p];
        if (vocvisible(ctx, c, R->actor))
            vis[nv++] = c;
        if (vocchkobj(ctx, c, R->usable, p, R->actor, R->verb)) {
            use[nu++] = c;
            vochide h(vocfmt(ctx));
            if (R->other != MCMON_NONE)
                voccallp(ctx, c, R->check, {vocval::obj(R->actor), vocval::obj(R->other)});
            else
                voccallp(ctx, c, R->check, {vocval::obj(R->actor)});
            if (!h.end())
                ver[nf++] = c;
        }
    }

    vocphrase text;
    vocphrtext(ctx, ph[0], &text);

    if (nf == 0 && nu == 0) {
        const char *w = ph[0].npfirst;
        if (w && w == ph[0].nplast && vocdigit(static_cast<unsigned char>(w[0])) &&
            ctx->voccxnumobj != MCMON_NONE)
            return vocnumber(R, w);
        if (nv == 0) {
            vocmsg(ctx, VOCM_NOSEE, text.text);
            return 1;
        }
        if (nv == 1)
            return vocunreach(R, vis, 1);
        return vocask(R, text, vis, nv, true);
    }
    if (nf == 0) {
        std::memcpy(ver, use, sizeof(mcmon) * static_cast<size_t>(nu));
        nf = nu;
    }
    if (nf == 1 || (ph[0].npflags & NPF_PLURAL)) {
        for (int i = 0; i < nf; ++i)
            if (!R->emit(ver[i]))
                return 1;
        return 0;
    }
    return vocask(R, text, ver, nf, false);
}

int vocresolve1(vocrs *R)
{
    voccx *ctx = R->ctx;
    std::span<const npent> in = R->in;
    size_t i = 0;
    while (i < in.size() && !npisend(in[i])) {
        const npent &e = in[i];
        uint16_t fl = e.npflags;
        if (fl & NPF_STR) {
            if (vocstring(R, e.npfirst))
                return 1;
            ++i;
        } else if (fl & NPF_NUM) {
            if (vocnumber(R, e.npfirst))
                return 1;
            ++i;
        } else if ((fl & NPF_IT) || ((fl & NPF_THEM) && ctx->voccxpthcnt == 0) || (fl & NPF_HIM) ||
                   (fl & NPF_HER)) {
            mcmon x = ctx->voccxpit;
            const char *word = "it";
            char code = VOCS_IT;
            if (fl & NPF_THEM) {
                word = "them";
                code = VOCS_THEM;
            } else if (fl & NPF_HIM) {
                x = ctx->voccxphim;
                word = "him";
                code = VOCS_HIM;
            } else if (fl & NPF_HER) {
                x = ctx->voccxpher;
                word = "her";
                code = VOCS_HER;
            }
            if (!R->room())
                return 1;
            if (vocpronoun(ctx, x, R->usable, R->actor, R->verb, &R->out[static_cast<size_t>(R->o)], word, code))
                return 1;
            ++R->o;
            ++i;
        } else if (fl & NPF_THEM) {
            int cnt = ctx->voccxpthcnt < VOC_MAXTHEM ? ctx->voccxpthcnt : VOC_MAXTHEM;
            // The objects are copied first: the verb's methods may change them.
            mcmon them[VOC_MAXTHEM];
            std::memcpy(them, ctx->voccxpthem, sizeof(mcmon) * static_cast<size_t>(cnt));
            bool any = false;
            for (int j = 0; j < cnt; ++j) {
                if (!R->room())
                    return 1;
                if (vocchkobj(ctx, them[j], R->usable, 0, R->actor, R->verb)) {
                    R->emit(them[j]);
                    any = true;
                }
            }
            if (!any) {
                vocmsg(ctx, VOCM_PRONNONE);
                return 1;
            }
            ++i;
        } else if (fl & NPF_ALL) {
            int start = R->o;
            mcmon objs[VOC_MAXNP];
            int n = 0;
            bool over = false;
            if (R->verb != MCMON_NONE) {
                voccallp(ctx, R->verb, R->choices,
                         {vocval::obj(R->actor), vocval::obj(R->prep), vocval::obj(R->other)});
                bool islist;
                n = vocresultobjs(ctx, objs, VOC_MAXNP - R->o, &islist, &over);
            }
            if (over) {
                vocmsg(ctx, VOCM_TOOMANY);
                return 1;
            }
            if (n == 0) {
                vocmsg(ctx, VOCM_ALLNONE);
                return 1;
            }
            for (int j = 0; j < n; ++j)
                R->emit(objs[j]);

            // The exceptions that follow are resolved on their own and taken out.
            npent exc[VOC_NPLISTSIZE];
            int ne = 0;
            size_t j = i + 1;
            for (; j < in.size() && !npisend(in[j]) && (in[j].npflags & NPF_EXCEPT); ++j) {
                if (ne < VOC_MAXNP) {
                    exc[ne] = in[j];
                    exc[ne].npflags = static_cast<uint16_t>(exc[ne].npflags & ~NPF_EXCEPT);
                    ++ne;
                }
            }
            npsetend(&exc[ne]);
            if (ne > 0) {
                npent rex[VOC_NPLISTSIZE];
                if (vocresolve(ctx, rex, std::span<const npent>(exc, static_cast<size_t>(ne) + 1), R->choices,
                               R->usable, R->check, R->other, R->actor, R->verb, R->prep, R->cmd))
                    return 1;
                int nr = voccount(rex);
                int kept = start;
                for (int a = start; a < R->o; ++a) {
                    bool gone = false;
                    for (int b = 0; b < nr && !gone; ++b)
                        gone = rex[b].npobj == R->out[static_cast<size_t>(a)].npobj;
                    if (!gone)
                        R->out[static_cast<size_t>(kept++)] = R->out[static_cast<size_t>(a)];
                }
                R->o = kept;
                if (R->o == start) {
                    vocmsg(ctx, VOCM_ALLNONE);
                    return 1;
                }
            }
            i = j;
        } else {
            // An ordinary phrase: this entry and those after it with the same words.
            size_t j = i + 1;
            if (e.npfirst)
                while (j < in.size() && !npisend(in[j]) && in[j].npfirst == e.npfirst &&
                       !(in[j].npflags & ~(NPF_PLURAL | NPF_EXCEPT)))
                    ++j;
            if (vocordinary(R, &in[i], static_cast<int>(j - i)))
                return 1;
            i = j;
        }
    }
    npsetend(&R->out[static_cast<size_t>(R->o)]);
    return 0;
}

} // namespace

int vocresolve(voccx *ctx, std::span<npent> out, std::span<const npent> in, propid choices, propid usable,
               propid check, mcmon other, mcmon actor, mcmon verb, mcmon prep, std::span<char> cmd)
{
    ERR_ASSERT(out.size() >= VOC_NPLISTSIZE, "vocresolve");
    vocrs R{ctx, out, in, 0, choices, usable, check, other, actor, verb, prep, cmd};
    if (R.actor == MCMON_NONE)
        R.actor = ctx->voccxplayer;
    npsetend(&out[0]);
    try {
        int r = vocresolve1(&R);
        if (r != 0)
            npsetend(&out[0]);
        return r;
    } catch (const errframe &fr) {
        // What game code raised reaches the caller with the list empty.
        npsetend(&out[0]);
        errrethrow(ctx->voccxerr, fr);
    }
}
