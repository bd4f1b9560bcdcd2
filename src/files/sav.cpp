// Saved games: the file image of what the game changed, written whole over
// the old save (savrep), and restoring all or nothing.
#include "files/sav.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cache/mcm.h"
#include "console/con.h"
#include "err/err.h"
#include "exec/tmr.h"
#include "files/savrep.h"
#include "format/crc.h"
#include "format/le.h"
#include "object/obj.h"
#include "parser/voc.h"

namespace {

using bytes = std::vector<uint8_t>;

void savput16(bytes &b, uint16_t v)
{
    uint8_t w[2];
    lewr16(w, v);
    b.insert(b.end(), w, w + 2);
}

// The types of a property's value.
bool savproptype(uint8_t type)
{
    switch (type) {
    case DT_NUMBER:
    case DT_OBJECT:
    case DT_SSTRING:
    case DT_NIL:
    case DT_CODE:
    case DT_LIST:
    case DT_TRUE:
    case DT_DSTRING:
    case DT_FUNCPTR:
    case DT_TPL:
    case DT_PROPNUM:
    case DT_DEFERRED:
    case DT_REDIRECT:
        return true;
    default:
        return false;
    }
}

struct savtable {
    tmrtab *tab;
    uint16_t cnt;
};

void savtables(voccx *ctx, savtable out[3])
{
    out[0] = {ctx->voccxdtab, ctx->voccxdcnt};
    out[1] = {ctx->voccxftab, ctx->voccxfcnt};
    out[2] = {ctx->voccxntab, ctx->voccxncnt};
}

void savputtimers(voccx *ctx, bytes &b)
{
    savtable t[3];
    savtables(ctx, t);
    for (const savtable &st : t) {
        for (uint16_t i = 0; st.tab && i < st.cnt; ++i) {
            const tmrslot &s = st.tab->tmrtslot[i];
            if (s.tmrobj == MCMON_NONE)
                continue;
            uint8_t r[SAV_TMRREC] = {};
            lewr16(r, i);
            lewr16(r + 2, s.tmrobj);
            r[4] = s.tmrval.valslottype;
            std::memcpy(r + 5, s.tmrval.valslotpay, tmrdatasize(s.tmrval.valslottype));
            lewr16(r + 9, s.tmrprop);
            lewr16(r + 11, static_cast<uint16_t>(s.tmrturns));
            b.insert(b.end(), r, r + SAV_TMRREC);
        }
        uint8_t end[SAV_TMRREC] = {0xFF, 0xFF};
        b.insert(b.end(), end, end + SAV_TMRREC);
    }
}

// Calls fn(obj, locked data) for every object with an inheritance record
// whose cache entry is marked changed (either flag: one swapped out and read
// back is no longer dirty), in increasing order of number, each locked only
// for the call. The cache may raise while the objects are brought in.
template <class F>
void savchanged(voccx *ctx, F fn)
{
    mcmcx *cx = ctx->voccxcache;
    for (unsigned page = 0; page < VOC_INHPAGES; ++page) {
        if (!ctx->voccxinh[page])
            continue;
        for (unsigned slot = 0; slot < 256; ++slot) {
            auto obj = static_cast<mcmon>(page * 256 + slot);
            if (!ctx->voccxinh[page][slot] || !(mcmflags(cx, obj) & (MCF_DIRTY | MCF_CHANGED)))
                continue;
            mcmlockg g(cx, obj);
            fn(obj, g.ptr());
        }
    }
}

// The whole saved game, built in memory. The cache may raise while the
// changed objects are brought in.
bytes savimage(voccx *ctx)
{
    bytes b(SAV_SIGNATURE, SAV_SIGNATURE + SAV_SIGLEN);
    b.insert(b.end(), SAV_VERSION, SAV_VERSION + SAV_VERLEN);
    b.insert(b.end(), ctx->voccxstamp, ctx->voccxstamp + SAV_STAMPLEN);
    mcmcx *cx = ctx->voccxcache;
    savchanged(ctx, [&](mcmon obj, const uint8_t *p) {
        // A block that holds no object record (a game can give a function
        // an inheritance record) has nothing appended.
        uint16_t blk = mcmsize(cx, obj);
        if (blk < OBJ_OFFSC)
            return;
        uint16_t lfree = objlfree(p), free = objfree(p);
        if (free <= lfree || free > blk)
            return;
        savput16(b, obj);
        savput16(b, objnprop(p));
        savput16(b, static_cast<uint16_t>(free - lfree));
        b.insert(b.end(), p + lfree, p + free);
    });
    savput16(b, MCMON_NONE);
    savput16(b, 0);
    savput16(b, 0);
    savputtimers(ctx, b);
    uint8_t check[SAV_CHECKLEN];
    std::memcpy(check, SAV_CHECKTAG, sizeof SAV_CHECKTAG);
    lewr32(check + sizeof SAV_CHECKTAG, crc32(b));
    b.insert(b.end(), check, check + SAV_CHECKLEN);
    return b;
}

// May the file at name be replaced? Yes when nothing is there, or a regular
// file (not a symbolic link) that begins with our signature; *mode receives
// the permissions the new file is to have.
bool savreplaceable(const char *name, mode_t *mode)
{
    struct stat st;
    if (lstat(name, &st) != 0) {
        if (errno != ENOENT)
            return false;
        mode_t mask = umask(0);
        umask(mask);
        *mode = 0666 & ~mask;
        return true;
    }
    if (!S_ISREG(st.st_mode))
        return false;
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char sig[SAV_SIGLEN];
    ssize_t got = read(fd, sig, sizeof sig);
    close(fd);
    if (got != static_cast<ssize_t>(sizeof sig) || std::memcmp(sig, SAV_SIGNATURE, sizeof sig) != 0)
        return false;
    *mode = st.st_mode & 07777;
    return true;
}

// ---- restoring ----

// One object record of a file, checked.
struct savobj {
    mcmon obj;
    uint16_t count;
    size_t off; // of the appended bytes in the file image
    uint16_t len;
};

// What a checked file restores.
struct savplan {
    std::vector<savobj> objs;
    std::vector<tmrslot> slots[3]; // every slot of each table, free ones included
};

// Reads the whole file; false when it cannot be read, is no regular file (a
// FIFO would block the run) or is too large.
bool savload(const char *name, bytes *out)
{
    std::FILE *f = conopenread(name);
    if (!f)
        return false;
    bytes b;
    uint8_t buf[8192];
    bool ok = true;
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f);
        b.insert(b.end(), buf, buf + n);
        if (b.size() > SAV_MAXFILE) {
            ok = false;
            break;
        }
        if (n < sizeof buf) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    if (ok)
        *out = std::move(b);
    return ok;
}

// A function of the game file, as a function reference must name.
bool savisfunc(voccx *ctx, mcmon n)
{
    return n < ctx->voccxfuncs.size() && ctx->voccxfuncs[n] && mcmknown(ctx->voccxcache, n);
}

// An object of the game (anything the cache knows that is no function), as
// an object reference must name.
bool savisobj(voccx *ctx, mcmon n)
{
    return n != MCMON_NONE && mcmknown(ctx->voccxcache, n) && !savisfunc(ctx, n);
}

// A reference in a stored value (the value itself, or an element of a list)
// names what its type says; the context is the parser context.
bool savrefok(void *c, uint8_t type, const uint8_t *p)
{
    auto *ctx = static_cast<voccx *>(c);
    if (type == DT_OBJECT)
        return savisobj(ctx, lerd16(p));
    if (type == DT_FUNCPTR)
        return savisfunc(ctx, lerd16(p));
    return true;
}

// A timer slot as the game's built-ins can leave it: a notifier calls a
// property of an object; daemons and fuses run a function with no property,
// a daemon has no count, and their value names what its type says.
bool savslotok(voccx *ctx, uint8_t kind, const tmrslot &s)
{
    if (kind == TMR_NOTIFIERS)
        return savisobj(ctx, s.tmrobj);
    const valslot &v = s.tmrval;
    return savrefok(ctx, v.valslottype, v.valslotpay) && savisfunc(ctx, s.tmrobj) && s.tmrprop == 0 &&
           (kind == TMR_FUSES || s.tmrturns == 0);
}

// Parses and checks the layout: header, object records that name objects of
// this game, timer records of slots that exist holding what the game could
// have put there, then either the end of the file or the check, which must
// agree. The appended areas themselves are checked against their objects
// later.
bool savparse(voccx *ctx, const bytes &b, savplan *plan)
{
    if (b.size() < SAV_HEADERLEN || std::memcmp(b.data(), SAV_SIGNATURE, SAV_SIGLEN) != 0 ||
        std::memcmp(b.data() + SAV_SIGLEN, SAV_VERSION, SAV_VERLEN) != 0 ||
        std::memcmp(b.data() + SAV_SIGLEN + SAV_VERLEN, ctx->voccxstamp, SAV_STAMPLEN) != 0)
        return false;
    size_t at = SAV_HEADERLEN;
    std::vector<bool> seen(65536);
    for (;;) {
        if (b.size() - at < SAV_OBJHDR)
            return false;
        mcmon obj = lerd16(&b[at]);
        uint16_t count = lerd16(&b[at + 2]);
        uint16_t len = lerd16(&b[at + 4]);
        at += SAV_OBJHDR;
        if (obj == MCMON_NONE) {
            if (count != 0 || len != 0)
                return false;
            break;
        }
        if (b.size() - at < len || seen[obj] || !vocinh(ctx, obj) || !mcmknown(ctx->voccxcache, obj))
            return false;
        seen[obj] = true;
        plan->objs.push_back({obj, count, at, len});
        at += len;
    }
    savtable t[3];
    savtables(ctx, t);
    for (int k = 0; k < 3; ++k) {
        auto kind = static_cast<uint8_t>(TMR_DAEMONS + k);
        std::vector<tmrslot> &slots = plan->slots[k];
        slots.assign(t[k].cnt, tmrslot{});
        for (;;) {
            if (b.size() - at < SAV_TMRREC)
                return false;
            const uint8_t *r = &b[at];
            at += SAV_TMRREC;
            uint16_t idx = lerd16(r);
            if (idx == 0xFFFF)
                break;
            tmrslot s;
            s.tmrobj = lerd16(r + 2);
            if (idx >= t[k].cnt || slots[idx].tmrobj != MCMON_NONE || s.tmrobj == MCMON_NONE)
                return false;
            // A notifier's value is never used (nor set: it stays nil), so
            // whatever another writer put there is not looked at.
            uint8_t type = r[4];
            if (kind != TMR_NOTIFIERS) {
                if (!valslotwhole(type))
                    return false;
                s.tmrval.valslottype = type;
                std::memset(s.tmrval.valslotpay, 0, sizeof s.tmrval.valslotpay);
                std::memcpy(s.tmrval.valslotpay, r + 5, tmrdatasize(type));
            }
            s.tmrprop = lerd16(r + 9);
            s.tmrturns = lerd16s(r + 11);
            if (!savslotok(ctx, kind, s))
                return false;
            slots[idx] = s;
        }
    }
    if (at == b.size())
        return true;
    return b.size() - at == SAV_CHECKLEN && std::memcmp(&b[at], SAV_CHECKTAG, sizeof SAV_CHECKTAG) == 0 &&
           lerd32(&b[at + sizeof SAV_CHECKTAG]) == crc32(std::span(b.data(), at));
}

// Checks one object's appended area as the loader checks a record: the
// object's loaded part with the appended bytes after it must form a sound
// record that fits a block, whose appended records carry a value type and no
// flags, each of another property, with references that name what their type
// says.
bool savobjok(voccx *ctx, const uint8_t *p, uint16_t blk, const bytes &b, const savobj &o, bytes *scratch)
{
    if (blk < OBJ_OFFSC)
        return false;
    uint32_t lfree = objlfree(p);
    uint32_t size = lfree + o.len;
    if (lfree < OBJ_OFFSC || lfree > blk || size > MCM_MAXBLOCK)
        return false;
    scratch->assign(p, p + lfree);
    scratch->insert(scratch->end(), b.begin() + static_cast<ptrdiff_t>(o.off),
                    b.begin() + static_cast<ptrdiff_t>(o.off + o.len));
    uint8_t *q = scratch->data();
    lewr16(q + OBJ_OFFNPROP, o.count);
    lewr16(q + OBJ_OFFFREE, static_cast<uint16_t>(size));
    if (!objcheck(q, size))
        return false;
    std::vector<propid> props;
    uint32_t off = objfirst(q);
    for (uint16_t i = 0; i < o.count; ++i) {
        auto at = static_cast<uint16_t>(off);
        off += OBJP_VAL + objpsize(q, at);
        if (i < objlnprop(q))
            continue;
        if (!savproptype(objptype(q, at)) || objpflags(q, at) != 0 ||
            !valcheck(objptype(q, at), objpval(q, at), objpsize(q, at), nullptr, savrefok, ctx))
            return false;
        props.push_back(objpprop(q, at));
    }
    std::sort(props.begin(), props.end());
    return std::adjacent_find(props.begin(), props.end()) == props.end();
}

// The state a restore replaces, kept to put back should applying the file
// fail half way: of every changed object what can differ from its loaded
// state, that is its header's count and free offset, the flags of its
// loaded records (superseded or not) and its appended area.
struct savstash {
    struct rec {
        mcmon obj;
        uint16_t count;
        uint16_t free;
        bytes flags;    // one for each loaded record, in order
        bytes appended; // the bytes from the loaded free offset to the free offset
    };
    std::vector<rec> objs;
};

// Takes the copy (the cache may raise while the objects are brought in).
void savkeep(voccx *ctx, savstash *st)
{
    mcmcx *cx = ctx->voccxcache;
    savchanged(ctx, [&](mcmon obj, const uint8_t *p) {
        // A block that holds no record is left alone by the revert too.
        if (!objcheck(p, mcmsize(cx, obj)))
            return;
        savstash::rec r{obj, objnprop(p), objfree(p), {}, bytes(p + objlfree(p), p + objfree(p))};
        uint16_t off = objfirst(p);
        for (uint16_t i = 0; i < objlnprop(p); ++i) {
            r.flags.push_back(objpflags(p, off));
            off = static_cast<uint16_t>(off + OBJP_VAL + objpsize(p, off));
        }
        st->objs.push_back(std::move(r));
    });
}

// An object the restore grew, with its block size before.
struct savgrown {
    mcmon obj;
    uint16_t size;
};

// Writes the file's appended area into its object (already reverted),
// growing the block when it must.
void savput(voccx *ctx, const bytes &b, const savobj &o, std::vector<savgrown> *grown)
{
    mcmcx *cx = ctx->voccxcache;
    mcmlockg g(cx, o.obj);
    uint16_t lfree = objlfree(g.ptr());
    auto need = static_cast<uint16_t>(lfree + o.len);
    uint16_t size = mcmsize(cx, o.obj);
    if (size < need) {
        grown->push_back({o.obj, size});
        g.resize(need);
    }
    uint8_t *p = g.ptr();
    std::memcpy(p + lfree, b.data() + o.off, o.len);
    lewr16(p + OBJ_OFFNPROP, o.count);
    lewr16(p + OBJ_OFFFREE, need);
    objtablebump();
    g.touch();
    bool marked = objfixmarks(cx, o.obj);
    ERR_ASSERT(marked, "sav");
}

// Puts the copy back after a failed apply: every object reverted, the
// blocks the restore grew given their room back (a cache without a swap file
// may need it), then the kept records. False when the cache fails again.
bool savputback(voccx *ctx, const savstash &st, const std::vector<savgrown> &grown)
{
    mcmcx *cx = ctx->voccxcache;
    try {
        vocreset(ctx);
        for (const savgrown &gr : grown) {
            mcmlockg g(cx, gr.obj);
            if (mcmsize(cx, gr.obj) > gr.size)
                g.resize(gr.size);
        }
        for (const savstash::rec &r : st.objs) {
            mcmlockg g(cx, r.obj);
            if (mcmsize(cx, r.obj) < r.free)
                g.resize(r.free);
            uint8_t *p = g.ptr();
            std::copy(r.appended.begin(), r.appended.end(), p + objlfree(p));
            lewr16(p + OBJ_OFFNPROP, r.count);
            lewr16(p + OBJ_OFFFREE, r.free);
            uint16_t off = objfirst(p);
            for (uint8_t fl : r.flags) {
                p[off + OBJP_FLAGS] = fl;
                off = static_cast<uint16_t>(off + OBJP_VAL + objpsize(p, off));
            }
            objtablebump();
            g.touch();
        }
    } catch (const errframe &) {
        return false;
    }
    return true;
}

} // namespace

int savwrite(voccx *ctx, const char *name)
{
    if (!name || !*name)
        return 1;
    mode_t mode = 0;
    if (!savreplaceable(name, &mode))
        return 1;
    bytes b;
    try {
        b = savimage(ctx);
    } catch (const errframe &) {
        // The cache could not bring a changed object in: nothing was written.
        return 1;
    }
    return savreplace(name, b, mode) ? 0 : 1;
}

int savread(voccx *ctx, const char *name)
{
    if (!name || !*name)
        return SAV_REFUSED;
    bytes b;
    savplan plan;
    if (!savload(name, &b) || !savparse(ctx, b, &plan))
        return SAV_REFUSED;

    // Every object the file names is checked against its loaded part, one at
    // a time, and the state to put back is copied, before anything changes.
    mcmcx *cx = ctx->voccxcache;
    savstash stash;
    try {
        bytes scratch;
        for (const savobj &o : plan.objs) {
            mcmlockg g(cx, o.obj);
            if (!savobjok(ctx, g.ptr(), mcmsize(cx, o.obj), b, o, &scratch))
                return SAV_REFUSED;
        }
        savkeep(ctx, &stash);
    } catch (const errframe &) {
        return SAV_REFUSED;
    }

    // The changes: every object back to its loaded state, then the appended
    // areas, each object locked only while it is written, so that the cache
    // may swap out those done; the timer tables last, which cannot fail.
    std::vector<savgrown> grown;
    try {
        vocreset(ctx);
        for (const savobj &o : plan.objs)
            savput(ctx, b, o, &grown);
    } catch (const errframe &) {
        return savputback(ctx, stash, grown) ? SAV_REFUSED : SAV_BROKEN;
    }
    savtable t[3];
    savtables(ctx, t);
    for (int k = 0; k < 3; ++k)
        for (uint16_t i = 0; t[k].tab && i < t[k].cnt; ++i)
            t[k].tab->tmrtslot[i] = plan.slots[k][i];
    return SAV_RESTORED;
}
