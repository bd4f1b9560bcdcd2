// Assignments: the generic assignment instructions (codes 192 to 255:
// to a local, a property or a list element, plain or combined with an
// operator, their old or new value kept or not) and the property store's
// ways that the loop does not inline.
#include <cstring>

#include "format/le.h"
#include "interp/runinv.h"
#include "object/dat.h"
#include "object/obj.h"

namespace {

// The stored payload of a stack value for objstore. Types whose stored form
// has a payload no slot carries are given an empty one of sound size.
const uint8_t *runstoredof(runcx *ctx, const valslot *v, uint8_t *scratch)
{
    switch (v->valslottype) {
    case DT_SSTRING:
    case DT_LIST:
        return runref(ctx, v);
    case DT_NUMBER:
    case DT_OBJECT:
    case DT_FUNCPTR:
    case DT_PROPNUM:
        return v->valslotpay;
    default:
        std::memset(scratch, 0, 4);
        if (v->valslottype == DT_DSTRING)
            scratch[0] = 2;
        return scratch;
    }
}

} // namespace

// Sets obj.prop to the value. An assignment runs no game code, and growing
// the object it sets moves only that object (which must then be locked just
// once): so the code object is unlocked around it only when it is the
// object set. Any other object's growth leaves the locked code in place.
// k is obj.prop's remembered lookup.
[[gnu::noinline]] void runsetprop1(runinv *iv, const uint8_t **pc, mcmon obj, propid prop,
                                          const valslot *v, runlkent &k)
{
    runcx *ctx = iv->ctx;
    uint8_t type = v->valslottype;
    uint8_t scratch[4];
    const uint8_t *pay = runstoredof(ctx, v, scratch);
    uint16_t off;
    if (obj != iv->code->obj) {
        off = objstore(ctx->runcxmem, obj, prop, type, pay, ctx->runcxundo);
    } else {
        uint16_t o = iv->code->save(*pc);
        off = objstore(ctx->runcxmem, obj, prop, type, pay, ctx->runcxundo);
        *pc = iv->code->restore(o);
        runrebase(iv);
    }
    runlkset(k, obj, prop, off, type, pay);
}

// runsetprop past its number case: the lean store of the other values a slot
// holds whole, or runsetprop1.
[[gnu::noinline]] void runsetprop2(runinv *iv, const uint8_t **pc, mcmon obj, propid prop,
                                          const valslot *v, runlkent &k)
{
    // The stored size of a value a slot holds whole (valslotwhole).
    uint8_t type = v->valslottype;
    uint16_t vsiz;
    if (type == DT_OBJECT || type == DT_FUNCPTR || type == DT_PROPNUM)
        vsiz = 2;
    else if (type == DT_NIL || type == DT_TRUE)
        vsiz = 0;
    else
        return runsetprop1(iv, pc, obj, prop, v, k);
    if (!runsetin(iv->ctx, obj, prop, v, vsiz, k))
        runsetprop1(iv, pc, obj, prop, v, k);
}

// The generic assignment, codes 192 to 255; pc is after the opcode.
//
// The destination parts and the right-hand value stay on the stack until
// the result is known, and the temporaries (the current value, a sum) are
// pushed above them: every value that a heap reservation could otherwise
// drop lies below the stack top.
[[gnu::noinline]] const uint8_t *runassigngen(runinv *iv, const uint8_t *pc, uint8_t code)
{
    runcx *ctx = iv->ctx;
    errcx *ec = ctx->runcxerr;
    uint8_t op = opaop(code);
    uint8_t dest = opadest(code);
    valslot *top = ctx->runcxsp;
    valslot *d = nullptr;
    mcmon obj = MCMON_NONE;
    propid prop = 0;
    int nparts = 0;

    // 1. The destination.
    switch (dest) {
    case OPA_LCL:
        d = runlocal(iv, lerd16s(pc));
        pc += 2;
        break;
    case OPA_PROP: {
        valslot *s = runtop(ctx, 1);
        if (s->valslottype != DT_OBJECT)
            runfail(ctx, ERR_REQOBJ);
        obj = rungword(s);
        prop = lerd16(pc);
        pc += 2;
        nparts = 1;
        break;
    }
    case OPA_IDX: {
        valslot *s = runtop(ctx, 2);
        if (s[1].valslottype != DT_NUMBER)
            runfail(ctx, ERR_REQNUM);
        if (s[0].valslottype != DT_LIST)
            runfail(ctx, ERR_REQLIST);
        nparts = 2;
        break;
    }
    default:
        break;
    }
    bool hasrhs = op != OPA_INC && op != OPA_DEC;
    valslot *rhs = hasrhs ? runtop(ctx, nparts + 1) : nullptr;
    valslot *base = top - nparts - (hasrhs ? 1 : 0);
    bool discard = pc < iv->end && *pc == OP_DISCARD;

    // 2. The current value, for every operator but plain assignment.
    valslot *cur = nullptr;
    if (op != OPA_SET) {
        switch (dest) {
        case OPA_LCL:
            cur = d;
            break;
        case OPA_PROP: {
            runcallprop1(ctx, iv->code, &pc, obj, prop, false, 0, obj);
            runrebase(iv);
            // A method that returned nothing (or printed) yields nil.
            if (ctx->runcxsp <= top) {
                runsettop(ctx, top);
                runsbare(runpush(ctx), DT_NIL);
            }
            cur = ctx->runcxsp - 1;
            break;
        }
        case OPA_IDX: {
            uint16_t eoff = runelemoff(ctx, runref(ctx, &top[-2]), static_cast<uint16_t>(rungnum(&top[-1])));
            valslot *s = runpush(ctx);
            runsbare(s, DT_NIL);
            *s = runelem(ctx, &top[-2], eoff);
            cur = s;
            break;
        }
        default:
            cur = runpush(ctx);
            runsbare(cur, DT_NIL);
            break;
        }
    }
    valslot old = cur ? *cur : valslot{};

    // 3 and 4. Combine.
    valslot tmp;
    const valslot *nv = nullptr;
    bool store = true;
    switch (op) {
    case OPA_SET:
        nv = rhs;
        break;
    case OPA_ADD:
    case OPA_SUB: {
        // (A list in a local that could grow in place has done so: runassign.)
        valslot *r = runpush(ctx);
        runsbare(r, DT_NIL);
        runvalheap vh;
        runvalheapinit(&vh, ctx, 0);
        if (op == OPA_ADD) {
            valadd(ec, &vh.h, r, cur, rhs);
        } else {
            bool removed = true;
            valsub(ec, &vh.h, r, cur, rhs, &removed);
            if (cur->valslottype == DT_LIST && !removed)
                store = false;
        }
        nv = r;
        break;
    }
    case OPA_MUL:
    case OPA_DIV: {
        if (cur->valslottype != DT_NUMBER || rhs->valslottype != DT_NUMBER)
            runfail(ctx, ERR_REQNUM);
        int32_t a = rungnum(cur), b = rungnum(rhs);
        int32_t r;
        if (op == OPA_MUL) {
            r = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
        } else {
            if (b == 0)
                runfail(ctx, ERR_DIVZERO);
            r = (b == -1) ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a / b;
        }
        runsnum(&tmp, r);
        nv = &tmp;
        break;
    }
    case OPA_INC:
    case OPA_DEC:
        if (cur->valslottype != DT_NUMBER)
            runfail(ctx, ERR_REQNUM);
        runsnum(&tmp, static_cast<int32_t>(static_cast<uint32_t>(rungnum(cur)) + (op == OPA_INC ? 1u : 0xFFFFFFFFu)));
        nv = &tmp;
        break;
    default: // OPA_KEEP: the value stays as it is
        nv = cur;
        store = false;
        break;
    }

    // 5. Store.
    valslot res = (op == OPA_SET || (code & OPA_NEW)) ? *nv : old;
    switch (dest) {
    case OPA_LCL:
        if (store)
            runscopy(d, nv);
        break;
    case OPA_PROP:
        if (store)
            runsetprop(iv, &pc, obj, prop, nv);
        break;
    case OPA_IDX:
        // The result is always the list (the new one when an element was
        // replaced), since compiled code stores it back into the list's
        // variable.
        res = store ? runsetelem(ctx, &top[-2], &top[-1], nv) : top[-2];
        break;
    default:
        break;
    }

    // 6. The result, unless the next instruction would discard it at once.
    ctx->runcxsp = base;
    if (discard && pc < iv->end && *pc == OP_DISCARD) {
        ++pc;
        runsettop(ctx, iv->stmt);
    } else {
        *runpush(ctx) = res;
    }
    return pc;
}
