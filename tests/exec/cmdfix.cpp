// The command-dispatch tests' machine (see cmdfix.h).
#include "cmdfix.h"

#include <sstream>

#include "exec/cmd.h"
#include "parser/voc.h"

cmdfix::cmdfix(const std::string &src) : pfix(src)
{
    // undo owns the object; voc and rc get bare pointers to the same one, so it has to outlive
    // their use of it.
    undo = objuini(c.get(), &ec, 8192, tmrrestore, tmrrecsize, &voc);
    voc.voccxulog = undo.get();
    rc.runcxundo = undo.get();
    tmrsetup(&voc, &timers, 50, 50, 100);
    bifinit(&tab, &ec);
    bifsetup(&bcx, &ec, &rc, &tab, nullptr);
}

namespace {

// Reads the phrases of text into p.list; false when they cannot be read.
bool cmdfixphrases(voccx *voc, cmdfix::phr *p, const std::string &text, char *cmd)
{
    // Set first, so that empty text leaves an empty list and not the one from an earlier run().
    npsetend(&p->list[0]);
    if (text.empty())
        return true;
    int n = voclex(voc, text.c_str(), p->buf, p->toks, true);
    if (n <= 0)
        return false;
    p->toks[n] = nullptr;
    if (vocwtype(voc, p->buf, p->toks, p->types, {cmd, VOC_CMDSIZE}) != 0)
        return false;
    int next = 0;
    // True only if a phrase was read and next has reached the null put at toks[n] above; leftover
    // words make the text unreadable.
    return vocnplist(voc, p->toks, p->types, 0, &next, p->list, true, false) > 0 && !p->toks[next];
}

} // namespace

int cmdfix::run(const std::string &verb, const std::string &dobjs, const std::string &prep,
                const std::string &iobjs, const std::string &actor)
{
    lasterr = errframe{};
    if (!cmdfixphrases(&voc, &d, dobjs, cmdbuf) || !cmdfixphrases(&voc, &i, iobjs, cmdbuf)) {
        ADD_FAILURE() << "the phrases of the command cannot be read: " << dobjs << " / " << iobjs;
        return -1;
    }
    // "pick up" gives v1 "pick" and v2 "up"; "look" goes whole into v1, and the empty v2 is passed
    // on as null.
    std::string v1 = verb.substr(0, verb.find(' '));
    std::string v2 = verb.find(' ') == std::string::npos ? "" : verb.substr(verb.find(' ') + 1);
    try {
        return cmdrun(&voc, actor.empty() ? MCMON_NONE : n(actor), prep.empty() ? MCMON_NONE : n(prep),
                      v1.c_str(), v2.empty() ? nullptr : v2.c_str(), d.list, i.list, d.toks, cmdbuf);
    } catch (const errframe &fr) {
        lasterr = fr;
        // An error comes back as its negated code, 1016 as -1016, with the full frame in lasterr.
        return -fr.errfcode;
    }
}

void cmdfix::daemon(const std::string &fn)
{
    valslot v = valslotbare(DT_NIL);
    tmradd(&voc, voc.voccxdtab, n(fn), 0, 0, &v, ERR_NODAEMON);
}

void cmdfix::fuse(const std::string &fn, int16_t turns)
{
    valslot v = valslotbare(DT_NIL);
    tmradd(&voc, voc.voccxftab, n(fn), 0, turns, &v, ERR_NOFUSE);
}

std::string cmdfix::names(const npent *l) const
{
    std::string s;
    // A slot with no object shows as !, so a lamp, an empty slot and a box give "lamp ! box". The
    // loop stops at VOC_MAXNP even when no end mark has come.
    for (int k = 0; k < VOC_MAXNP && !npisend(l[k]); ++k)
        s += (s.empty() ? "" : " ") + (l[k].npobj == MCMON_NONE ? std::string("!") : objname(l[k].npobj));
    return s;
}
