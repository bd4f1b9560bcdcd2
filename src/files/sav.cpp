// Saved games: the file image of what the game changed, written whole over
// the old save (savrep), and restoring all or nothing.
#include "files/sav.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cache/mcm.h"
#include "err/err.h"
#include "exec/tmr.h"
#include "files/savrep.h"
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

// The whole saved game, built in memory. The cache may raise while the
// changed objects are brought in.
bytes savimage(voccx *ctx)
{
    bytes b(SAV_SIGNATURE, SAV_SIGNATURE + SAV_SIGLEN);
    b.insert(b.end(), SAV_VERSION, SAV_VERSION + SAV_VERLEN);
    b.insert(b.end(), ctx->voccxstamp, ctx->voccxstamp + SAV_STAMPLEN);
    mcmcx *cx = ctx->voccxcache;
    for (unsigned page = 0; page < VOC_INHPAGES; ++page) {
        if (!ctx->voccxinh[page])
            continue;
        for (unsigned slot = 0; slot < 256; ++slot) {
            auto obj = static_cast<mcmon>(page * 256 + slot);
            if (!ctx->voccxinh[page][slot] || !(mcmflags(cx, obj) & (MCF_DIRTY | MCF_CHANGED)))
                continue;
            mcmlockg g(cx, obj);
            const uint8_t *p = g.ptr();
            // A block that holds no object record (a game can give a function
            // an inheritance record) has nothing appended.
            uint16_t blk = mcmsize(cx, obj);
            if (blk < OBJ_OFFSC)
                continue;
            uint16_t lfree = objlfree(p), free = objfree(p);
            if (free <= lfree || free > blk)
                continue;
            savput16(b, obj);
            savput16(b, objnprop(p));
            savput16(b, static_cast<uint16_t>(free - lfree));
            b.insert(b.end(), p + lfree, p + free);
        }
    }
    savput16(b, MCMON_NONE);
    savput16(b, 0);
    savput16(b, 0);
    savputtimers(ctx, b);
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

// Reads the whole file; false when it cannot be read or is too large.
bool savload(const char *name, bytes *out)
{
    std::FILE *f = std::fopen(name, "rb");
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

// Parses and checks the layout: header, object records that name objects of
// this game, timer records of slots that exist, nothing after the end. The
// appended areas themselves are checked against their objects later.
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
            uint8_t type = r[4];
            if (idx >= t[k].cnt || slots[idx].tmrobj != MCMON_NONE || s.tmrobj == MCMON_NONE || !valslotwhole(type))
                return false;
            s.tmrval.valslottype = type;
            std::memset(s.tmrval.valslotpay, 0, sizeof s.tmrval.valslotpay);
            std::memcpy(s.tmrval.valslotpay, r + 5, tmrdatasize(type));
            s.tmrprop = lerd16(r + 9);
            s.tmrturns = lerd16s(r + 11);
            slots[idx] = s;
        }
    }
    return at == b.size();
}

// Checks one object's appended area as the loader checks a record: the
// object's loaded part with the appended bytes after it must form a sound
// record that fits a block.
bool savobjok(const uint8_t *p, uint16_t blk, const bytes &b, const savobj &o, bytes *scratch)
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
    // Records set at run time carry a value type and no flags.
    uint32_t off = objfirst(q);
    for (uint16_t i = 0; i < o.count; ++i) {
        if (i >= objlnprop(q) && (!savproptype(objptype(q, static_cast<uint16_t>(off))) ||
                                  objpflags(q, static_cast<uint16_t>(off)) != 0))
            return false;
        off += OBJP_VAL + objpsize(q, static_cast<uint16_t>(off));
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
        return 1;
    bytes b;
    savplan plan;
    if (!savload(name, &b) || !savparse(ctx, b, &plan))
        return 1;

    // Every object the file names is locked, checked and grown now, before
    // anything changes, and stays locked until its area is written: locked
    // blocks neither move nor leave memory, so nothing below can fail for
    // want of room. A failure here leaves blocks larger than they were, which
    // no one can tell.
    mcmcx *cx = ctx->voccxcache;
    std::vector<mcmlockg> locks;
    locks.reserve(plan.objs.size());
    try {
        bytes scratch;
        for (const savobj &o : plan.objs) {
            locks.emplace_back(cx, o.obj);
            mcmlockg &g = locks.back();
            if (!savobjok(g.ptr(), mcmsize(cx, o.obj), b, o, &scratch))
                return 1;
            uint16_t need = static_cast<uint16_t>(objlfree(g.ptr()) + o.len);
            if (mcmsize(cx, o.obj) < need)
                g.resize(need);
        }
    } catch (const errframe &) {
        return 1;
    }

    // The changes: every object back to its loaded state, then the appended
    // areas and the timer tables of the file.
    vocreset(ctx);
    for (size_t i = 0; i < plan.objs.size(); ++i) {
        const savobj &o = plan.objs[i];
        mcmlockg &g = locks[i];
        uint8_t *p = g.ptr();
        uint16_t lfree = objlfree(p);
        std::memcpy(p + lfree, b.data() + o.off, o.len);
        lewr16(p + OBJ_OFFNPROP, o.count);
        lewr16(p + OBJ_OFFFREE, static_cast<uint16_t>(lfree + o.len));
        objtablebump();
        g.touch();
        bool marked = objfixmarks(cx, o.obj);
        ERR_ASSERT(marked, "sav");
    }
    locks.clear();
    savtable t[3];
    savtables(ctx, t);
    for (int k = 0; k < 3; ++k)
        for (uint16_t i = 0; t[k].tab && i < t[k].cnt; ++i)
            t[k].tab->tmrtslot[i] = plan.slots[k][i];
    return 0;
}
