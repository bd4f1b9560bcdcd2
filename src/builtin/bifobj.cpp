// The built-ins for objects (walking the game's objects, class membership,
// testing properties) and the contents-list builder. Object walks and
// contents lists read the parser context's inheritance records, where class
// flags and locations live; properties come from the object layer.
#include <cstring>
#include <new>

#include "builtin/bifpriv.h"
#include "format/le.h"
#include "format/prp.h"
#include "object/obj.h"
#include "parser/voc.h"

namespace {

bool bifisclassr(voccx *voc, errcx *ec, mcmon obj, mcmon cls, int depth, int *visits)
{
    const vocirec *r = vocinh(voc, obj);
    if (!r)
        return false;
    if (depth > OBJ_MAXDEPTH || ++*visits > OBJ_MAXVISITS)
        errsig(ec, ERR_REDIR);
    const mcmon *sc = r->irsc();
    for (uint8_t i = 0; i < r->irnsc; ++i) {
        if (sc[i] == cls || bifisclassr(voc, ec, sc[i], cls, depth + 1, visits))
            return true;
    }
    return false;
}

// Pushes the first object numbered from start up that has a record, is not a
// class and, when cls is given, belongs to it; nil when there is none.
void bifobjfrom(bifcx *ctx, uint32_t start, mcmon cls)
{
    runcx *rc = ctx->bifcxrun;
    voccx *voc = rc->runcxvoc;
    constexpr uint32_t end = uint32_t(VOC_INHPAGES) * 256;
    for (uint32_t n = start; n < end;) {
        const auto &page = voc->voccxinh[n >> 8];
        if (!page) {
            n = ((n >> 8) + 1) << 8; // no record in this page of 256
            continue;
        }
        const vocirec *r = page[n & 0xFF];
        mcmon o = static_cast<mcmon>(n);
        if (r && !(r->irflags & IRF_CLASS) &&
            (cls == MCMON_NONE || bifisclassof(voc, ctx->bifcxerr, o, cls))) {
            runstkpushobj(rc, o);
            return;
        }
        ++n;
    }
    runstkpushnil(rc);
}

} // namespace

bool bifisclassof(voccx *voc, errcx *ec, mcmon obj, mcmon cls)
{
    int visits = 0;
    return bifisclassr(voc, ec, obj, cls, 0, &visits);
}

void biffirstobj(bifcx *ctx, int argc)
{
    if (argc != 0 && argc != 1)
        errsig(ctx->bifcxerr, ERR_BIFARGC);
    mcmon cls = argc == 1 ? runstkpopobj(ctx->bifcxrun) : MCMON_NONE;
    bifobjfrom(ctx, 0, cls);
}

void bifnextobj(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    // The count is looked at only after the first pop, which raises 1004 by
    // itself when the stack is empty.
    mcmon obj = runstkpopobj(rc);
    mcmon cls = MCMON_NONE;
    if (argc == 2)
        cls = runstkpopobj(rc);
    else if (argc != 1)
        errsig(ctx->bifcxerr, ERR_BIFARGC);
    bifobjfrom(ctx, uint32_t(obj) + 1, cls);
}

void bifisclass(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 2);
    mcmon obj = runstkpopobj(rc);
    mcmon cls = runstkpopobj(rc);
    runstkpushlog(rc, bifisclassof(rc->runcxvoc, ctx->bifcxerr, obj, cls));
}

void bifdefined(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 2);
    mcmon obj = runstkpopobj(rc);
    propid prop = runstkpopprop(rc);
    runobjsound(rc, obj); // a function's code is no object record
    runstkpushlog(rc, objlookup(rc->runcxmem, ctx->bifcxerr, obj, prop, nullptr, false) != 0);
}

void bifproptype(bifcx *ctx, int argc)
{
    runcx *rc = ctx->bifcxrun;
    bifargc(ctx, argc, 2);
    mcmon obj = runstkpopobj(rc);
    propid prop = runstkpopprop(rc);
    runobjsound(rc, obj);
    mcmon def = MCMON_NONE;
    uint16_t off = objlookup(rc->runcxmem, ctx->bifcxerr, obj, prop, &def, false);
    uint8_t type = DT_NIL;
    if (off) {
        mcmlockg g(rc->runcxmem, def);
        type = objptype(g.ptr(), off);
        // A value made on first use is a contents list not yet built.
        if (type == DT_DEFERRED)
            type = DT_LIST;
    }
    runstkpushnum(rc, type);
}

void supsetup(supcontcx *ctx, errcx *ec, mcmcx *mem, voccx *voc, runcx *run)
{
    ctx->supcxerr = ec;
    ctx->supcxmem = mem;
    ctx->supcxvoc = voc;
    ctx->supcxrun = run;
    run->runcxdmd = &supcont;
    run->runcxdmc = ctx;
}

void supcont(void *vctx, mcmon obj, propid prp)
{
    ERR_ASSERT(prp == PRP_CONTENTS, "supcont");
    auto *ctx = static_cast<supcontcx *>(vctx);
    errcx *ec = ctx->supcxerr;
    if (!ctx->supcxbuf) {
        ctx->supcxbuf.reset(new (std::nothrow) uint8_t[512]);
        if (!ctx->supcxbuf)
            errsig(ec, ERR_NOMEM);
        ctx->supcxsize = 512;
    }

    // The list is collected from offset 2; its length word goes in last.
    uint32_t off = 2;
    voccx *voc = ctx->supcxvoc;
    for (mcmon o = vocnextin(voc, obj, MCMON_NONE); o != MCMON_NONE; o = vocnextin(voc, obj, o)) {
        if (off + 3 > ctx->supcxsize) {
            uint32_t size = off + 512;
            if (size > SUP_MAXLIST)
                errsig(ec, ERR_CONTLONG);
            std::unique_ptr<uint8_t[]> nb(new (std::nothrow) uint8_t[size]);
            if (!nb)
                errsig(ec, ERR_NOMEM);
            std::memcpy(nb.get(), ctx->supcxbuf.get(), off);
            ctx->supcxbuf = std::move(nb);
            ctx->supcxsize = static_cast<uint16_t>(size);
        }
        uint8_t *e = ctx->supcxbuf.get() + off;
        e[0] = DT_OBJECT;
        lewr16(e + 1, o);
        off += 3;
    }
    lewr16(ctx->supcxbuf.get(), static_cast<uint16_t>(off));
    objstore(ctx->supcxmem, obj, PRP_CONTENTS, DT_LIST, ctx->supcxbuf.get(),
             ctx->supcxrun ? ctx->supcxrun->runcxundo : nullptr);
}
