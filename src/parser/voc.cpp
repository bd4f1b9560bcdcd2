// The vocabulary store: word records in hash chains and by word key,
// inheritance records in pages by object number and by location, special
// words.
#include "parser/voc.h"

#include <cstring>
#include <new>

#include "cache/mcm.h"
#include "err/err.h"
#include "format/cp437.h"
#include "format/le.h"

void vocsetup(voccx *ctx, errcx *ec, mcmcx *cache, runcx *vm, objucx *undo)
{
    ctx->voccxerr = ec;
    ctx->voccxcache = cache;
    ctx->voccxvm = vm;
    ctx->voccxulog = undo;
}

// Allocation failures of the stores are the allocator's error 1.
static uint8_t *vocpoolnew(voccx *ctx, std::vector<std::unique_ptr<uint8_t[]>> &pools, size_t size)
{
    uint8_t *p = new (std::nothrow) uint8_t[size];
    if (!p)
        errsig(ctx->voccxerr, ERR_NOMEM);
    pools.emplace_back(p);
    return p;
}

uint64_t vocwkey(const uint8_t *w, size_t len)
{
    size_t n = len < 6 ? len : 6;
    uint64_t k = uint64_t(n) << 48;
    for (size_t i = 0; i < n; ++i)
        k |= uint64_t(w[i]) << (8 * i);
    return k;
}

static size_t vocwslot(uint64_t key, size_t mask)
{
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The index of key's slot in the table: its group's, or the free slot
// where it would go.
static size_t vocwfind(const std::vector<voccx::vocwgrp> &tab, uint64_t key)
{
    size_t mask = tab.size() - 1;
    for (size_t i = vocwslot(key, mask);; i = (i + 1) & mask) {
        if (!tab[i].head || tab[i].key == key)
            return i;
    }
}

static void vocwgrow(voccx *ctx)
{
    std::vector<voccx::vocwgrp> old = std::move(ctx->voccxwgrp);
    std::vector<voccx::vocwgrp> &tab = ctx->voccxwgrp;
    tab.assign(old.empty() ? 1024 : old.size() * 2, voccx::vocwgrp{0, nullptr});
    for (const voccx::vocwgrp &g : old)
        if (g.head)
            tab[vocwfind(tab, g.key)] = g;
}

vocwrec *vocwfirst(const voccx *ctx, const uint8_t *t, size_t len)
{
    const std::vector<voccx::vocwgrp> &tab = ctx->voccxwgrp;
    return tab.empty() ? nullptr : tab[vocwfind(tab, vocwkey(t, len))].head;
}

void vocadd2(voccx *ctx, uint16_t wclass, mcmon obj, uint16_t flags, const uint8_t *w1, uint16_t l1,
             const uint8_t *w2, uint16_t l2)
{
    if (!w2)
        l2 = 0;
    constexpr size_t align = 8;
    size_t need = sizeof(vocwrec) + l1 + l2;
    size_t size = (need + align - 1) & ~(align - 1);
    if (need > ctx->voccxwleft) {
        // The rest of the old pool is abandoned; a record larger than a pool
        // gets a pool of its own.
        size_t poolsize = size > VOC_POOLSIZE ? size : VOC_POOLSIZE;
        ctx->voccxwpool = vocpoolnew(ctx, ctx->voccxwpools, poolsize);
        ctx->voccxwleft = poolsize;
    }
    auto *r = new (ctx->voccxwpool) vocwrec{};
    ctx->voccxwpool += size;
    ctx->voccxwleft = ctx->voccxwleft > size ? ctx->voccxwleft - size : 0;

    r->wrlen1 = l1;
    r->wrlen2 = l2;
    r->wrclass = wclass;
    r->wrobj = obj;
    r->wrflags = flags;
    // The hash and the key (as vocwhash and vocwkey make them) come from
    // the first six bytes as they are stored.
    uint8_t *t = r->wrtext();
    uint16_t six = l1 < 6 ? l1 : 6;
    uint8_t h = 0;
    uint64_t key = uint64_t(six) << 48;
    for (uint16_t i = 0; i < six; ++i) {
        uint8_t c = cp437tolower(w1[i]);
        t[i] = c;
        h = static_cast<uint8_t>(h + c);
        key |= uint64_t(c) << (8 * i);
    }
    for (uint16_t i = six; i < l1; ++i)
        t[i] = cp437tolower(w1[i]);
    for (uint16_t i = 0; i < l2; ++i)
        t[l1 + i] = cp437tolower(w2[i]);

    r->wrnext = ctx->voccxhash[h];
    ctx->voccxhash[h] = r;

    if (4 * (ctx->voccxwgrpn + 1) > 3 * ctx->voccxwgrp.size())
        vocwgrow(ctx);
    voccx::vocwgrp &g = ctx->voccxwgrp[vocwfind(ctx->voccxwgrp, key)];
    if (!g.head) {
        g.key = key;
        ++ctx->voccxwgrpn;
    }
    r->wrgnext = g.head;
    g.head = r;
}

vocirec *vocinh(const voccx *ctx, mcmon obj)
{
    unsigned page = obj >> 8;
    if (page >= VOC_INHPAGES || !ctx->voccxinh[page])
        return nullptr;
    return ctx->voccxinh[page][obj & 0xFF];
}

vocirec *vociadd(voccx *ctx, mcmon obj, mcmon loc, uint8_t n, const void *sc, uint8_t flags)
{
    // The number that means no object has no record.
    unsigned page = obj >> 8;
    if (page >= VOC_INHPAGES || obj == MCMON_NONE)
        errsig(ctx->voccxerr, ERR_NOMEM);
    if (!ctx->voccxinh[page]) {
        auto *p = new (std::nothrow) vocirec *[256]();
        if (!p)
            errsig(ctx->voccxerr, ERR_NOMEM);
        ctx->voccxinh[page].reset(p);
    }
    // Records are kept 2-aligned so that the superclass array can be read as
    // 16-bit numbers.
    size_t size = sizeof(vocirec) + 2u * n;
    if (ctx->voccxiused + size >= VOC_POOLSIZE) {
        vocpoolnew(ctx, ctx->voccxipools, VOC_POOLSIZE);
        ctx->voccxiused = 0;
    }
    uint8_t *at = ctx->voccxipools.back().get() + ctx->voccxiused;
    ctx->voccxiused += size;
    if (ctx->voccxinh[page][obj & 0xFF])
        errsig(ctx->voccxerr, ERR_INHDUP);

    auto *r = new (at) vocirec{};
    r->irloc = loc;
    r->iriloc = MCMON_NONE;
    r->irflags = static_cast<uint8_t>(flags & ~IRF_FILEFMT);
    r->irnsc = n;
    mcmon *dst = r->irsc();
    if (flags & IRF_FILEFMT) {
        const auto *src = static_cast<const uint8_t *>(sc);
        for (uint8_t i = 0; i < n; ++i)
            dst[i] = lerd16(src + 2 * i);
    } else if (n) {
        std::memcpy(dst, sc, 2u * n);
    }
    ctx->voccxinh[page][obj & 0xFF] = r;
    ++ctx->voccxicount;
    return r;
}

static mcmon vocinhloc(const vocirec *r)
{
    return r->irloc != MCMON_NONE ? r->irloc : r->iriloc;
}

// Chains every record's object to the next higher one of the same
// location, in one walk from the top. Locations are object numbers; only
// those in the range of the records' pages are chained.
static void vocmklocs(voccx *ctx)
{
    unsigned pages = VOC_INHPAGES;
    while (pages > 0 && !ctx->voccxinh[pages - 1])
        --pages;
    uint32_t size = pages * 256u;
    ctx->voccxlochead.assign(size, MCMON_NONE);
    ctx->voccxlocnext.reset(new mcmon[size ? size : 1]);
    mcmon *head = ctx->voccxlochead.data();
    mcmon *next = ctx->voccxlocnext.get();
    for (unsigned page = pages; page-- > 0;) {
        const vocirec *const *recs = ctx->voccxinh[page].get();
        if (!recs)
            continue;
        for (unsigned slot = 256; slot-- > 0;) {
            const vocirec *r = recs[slot];
            if (!r || (r->irflags & IRF_CLASS))
                continue;
            mcmon loc = vocinhloc(r);
            if (loc >= size)
                continue;
            auto o = static_cast<mcmon>(page << 8 | slot);
            next[o] = head[loc];
            head[loc] = o;
        }
    }
    ctx->voccxlocof = ctx->voccxicount;
}

// The first object above after that lies in loc, by a walk of the records.
static mcmon vocwalkin(const voccx *ctx, mcmon loc, uint32_t after)
{
    for (uint32_t n = after + 1; n < uint32_t(VOC_INHPAGES) * 256;) {
        const vocirec *const *recs = ctx->voccxinh[n >> 8].get();
        if (!recs) {
            n = ((n >> 8) + 1) << 8;
            continue;
        }
        const vocirec *r = recs[n & 0xFF];
        if (r && !(r->irflags & IRF_CLASS) && vocinhloc(r) == loc)
            return static_cast<mcmon>(n);
        ++n;
    }
    return MCMON_NONE;
}

mcmon vocnextin(voccx *ctx, mcmon loc, mcmon after)
{
    if (ctx->voccxlocof != ctx->voccxicount)
        vocmklocs(ctx);
    if (loc >= ctx->voccxlochead.size())
        return vocwalkin(ctx, loc, after == MCMON_NONE ? UINT32_MAX : after);
    return after == MCMON_NONE ? ctx->voccxlochead[loc] : ctx->voccxlocnext[after];
}

uint8_t vocwhash(const uint8_t *w, size_t len)
{
    uint8_t h = 0;
    for (size_t i = 0; i < len && i < 6; ++i)
        h = static_cast<uint8_t>(h + cp437tolower(w[i]));
    return h;
}

bool vocwmatch(const uint8_t *t, size_t lt, const uint8_t *d, size_t ld)
{
    if (lt == 0 || ld == 0)
        return lt == ld;
    if (lt >= 6 && ld >= lt)
        return std::memcmp(t, d, lt) == 0;
    return lt == ld && std::memcmp(t, d, lt) == 0;
}

// The record from r on (by wrgnext, all of t1's key) with the smallest
// first word whose words match t1/t2 in the class; the first met among
// equals.
static vocwrec *vocbest(vocwrec *r, const uint8_t *t1, size_t l1, const uint8_t *t2, size_t l2, uint16_t wclass)
{
    // Every record from r on has t1's key, which holds all of a word shorter
    // than six bytes: its first word is then t1.
    bool same = l1 < 6;
    vocwrec *best = nullptr;
    for (; r; r = r->wrgnext) {
        if (r->wrclass != wclass || (r->wrflags & WRF_NOOBJ))
            continue;
        if ((!same && !vocwmatch(t1, l1, r->wrtext(), r->wrlen1)) ||
            !vocwmatch(t2, l2, r->wrtext() + r->wrlen1, r->wrlen2))
            continue;
        // No word that t1 matches is shorter than t1: the first of its
        // length is the one.
        if (r->wrlen1 == l1)
            return r;
        if (!best || r->wrlen1 < best->wrlen1)
            best = r;
    }
    return best;
}

vocwrec *vocfindw(voccx *ctx, const uint8_t *t1, size_t l1, const uint8_t *t2, size_t l2, uint16_t wclass)
{
    if (!t2)
        l2 = 0;
    return vocbest(vocwfirst(ctx, t1, l1), t1, l1, t2, l2, wclass);
}

vocwrec *vocnextw(voccx *, const vocwrec *r)
{
    // The records r's own words can match have r's key, so they follow r by
    // wrgnext.
    return vocbest(r->wrgnext, r->wrtext(), r->wrlen1, r->wrtext() + r->wrlen1, r->wrlen2, r->wrclass);
}

void vocreset(voccx *ctx)
{
    for (unsigned page = 0; page < VOC_INHPAGES; ++page) {
        if (!ctx->voccxinh[page])
            continue;
        for (unsigned slot = 0; slot < 256; ++slot) {
            auto obj = static_cast<mcmon>(page * 256 + slot);
            if (ctx->voccxinh[page][slot] && mcmknown(ctx->voccxcache, obj))
                mcmrevert(ctx->voccxcache, obj);
        }
    }
}

namespace {
struct vocspecdef {
    char code;
    const char *word;
};
// Used when the game file has no table of its own; compared over six letters.
const vocspecdef vocdefspec[] = {
    {'O', "of"}, {',', "and"}, {'.', "then"}, {'A', "all"}, {'A', "everyt"}, {'B', "both"},
    {'X', "but"}, {'X', "except"}, {'N', "one"}, {'P', "ones"}, {'I', "it"}, {'T', "them"},
    {'M', "him"}, {'R', "her"},
};
} // namespace

char vocspecial(const voccx *ctx, const uint8_t *t, size_t len)
{
    if (ctx->voccxhasspec) {
        const std::vector<uint8_t> &s = ctx->voccxspec;
        for (size_t i = 0; i + 2 <= s.size();) {
            char code = static_cast<char>(s[i]);
            size_t l = s[i + 1];
            if (i + 2 + l > s.size())
                break;
            if (l == len && std::memcmp(&s[i + 2], t, len) == 0)
                return code;
            i += 2 + l;
        }
        return 0;
    }
    // Equal over the first six characters; a text ending earlier differs
    // from one that goes on.
    for (const auto &d : vocdefspec) {
        size_t dl = std::strlen(d.word);
        size_t n = len < 6 ? len : 6;
        size_t m = dl < 6 ? dl : 6;
        if (n == m && std::memcmp(t, d.word, n) == 0)
            return d.code;
    }
    return 0;
}
