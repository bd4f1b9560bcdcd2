// The macros of the interpreter's loop (runloop in runi.cpp), which work on
// its local state: the stack top sp, the code position pc, the code bounds
// cstart and cend, the frame registers fbp, fstmt, nloc and narg, the
// invocation iv and its code, and CK, whether the loop checks what the
// verifier would have. Included by runi.cpp alone, after everything else.
#pragma once

#ifdef VQ_TRACE
// One line per instruction executed: the code object, the offset, the
// opcode and the stack depth (see runtrace).
#define RUN_TRACE() runtrace(ctx, code, cstart, pc, static_cast<int>(sp - stk), CK)
#else
#define RUN_TRACE() ((void)0)
#endif

// The stack top into the context, before anything outside the loop can
// look at the stack.
#define RUN_SYNC() (ctx->runcxsp = sp)
// The body returns: to the caller that runs in this loop, if any.
#define RUN_RETURN()            \
    do {                        \
        if (iv.inl != 0)        \
            goto L_inlreturn;   \
        runsrcclear(iv.srcpos); \
        return nullptr;         \
    } while (0)
// After a call out of a verified body: the stack top must be where the
// verifier assumed (one result in place of the arguments), unless the
// next instruction empties the statement; otherwise the checked loop
// goes on from here, on the original code (see runqleave).
#define RUN_BAILUNLESS(want)                                            \
    do {                                                                \
        if (!CK && sp != (want) && *pc != OP_DISCARD) [[unlikely]] {    \
            RUN_SYNC();                                                 \
            return runqleave(iv, pc);                                   \
        }                                                               \
    } while (0)
// The stack top back from the context, after something outside the loop
// may have moved it.
#define RUN_LOAD() (sp = ctx->runcxsp)
// Raises error c with the stack top in the context (the error's handlers
// look at it).
#define RUN_FAIL(c)              \
    do {                         \
        RUN_SYNC();              \
        runfail(ctx, (c));       \
    } while (0)
// s := the top n values (error 1004 when there are fewer).
#define RUN_TOP(s, n)                       \
    do {                                    \
        if (CK && sp < stk + (n)) [[unlikely]] \
            RUN_FAIL(ERR_STKUND);      \
        (s) = sp - (n);                     \
    } while (0)
// s := a new slot on top (error 1001 when the stack is full).
#define RUN_PUSH(s)                         \
    do {                                    \
        if (CK && sp >= stke) [[unlikely]]  \
            RUN_FAIL(ERR_STKOVF);       \
        (s) = sp++;                         \
    } while (0)
// The stack top moves to a slot at or below where a statement began;
// slots it uncovers become nil.
#define RUN_SETTOP(to)                              \
    do {                                            \
        valslot *to_ = (to);                        \
        for (valslot *u_ = sp; u_ < to_; ++u_)      \
            runsbare(u_, DT_NIL);                   \
        sp = to_;                                   \
    } while (0)
// s := local n (>= 1) or argument -n of the running frame.
#define RUN_LOCAL(s, n)                                                         \
    do {                                                                        \
        int n_ = (n);                                                           \
        if (CK && (n_ > 0 ? n_ > nloc : (n_ == 0 || -n_ > narg))) [[unlikely]]  \
            RUN_FAIL(ERR_BADCODE);                                              \
        (s) = fbp + (n_ - 1);                                                   \
        if (CK && (s) >= sp) [[unlikely]]                                       \
            RUN_FAIL(ERR_BADCODE);                                              \
    } while (0)
// Dispatches the instruction at pc. The checked loop first sees that the
// opcode and its fixed operands lie inside the code (only near its end:
// elsewhere RUN_OPROOM bytes are always left). With the build option
// VQ_TRACE each instruction is written to standard error first.
#define RUN_NEXT()                                                          \
    do {                                                                    \
        if (CK && cend - pc < RUN_OPROOM) [[unlikely]] {                    \
            if (pc >= cend || cend - pc - 1 < runopmin[*pc]) [[unlikely]]   \
                RUN_FAIL(ERR_BADCODE);                                      \
        }                                                                   \
        RUN_TRACE();                                                        \
        goto *disp[*pc++];                                                  \
    } while (0)
// In a verified body, where the plain shape of code puts source-line
// records (the first instruction of the frame, a conditional jump's target
// and the instruction after it): a record there is taken as L_OP_LINE
// takes it, without a dispatch of its own (the trace still shows it).
#define RUN_TAKELINE()                                                      \
    do {                                                                    \
        if (!CK && *pc == OP_LINE) {                                        \
            RUN_TRACE();                                                    \
            uint8_t len_ = pc[1];                                           \
            if (len_ >= 7)                                                  \
                runsrcset(iv.srcpos, pc + 2);                               \
            pc += 1 + len_;                                                 \
        }                                                                   \
    } while (0)
// After a call-out: the code bounds (the code may have moved) and the
// frame registers back to this body's.
#define RUN_REBASE()          \
    do {                      \
        runrebase(&iv);       \
        cstart = iv.start;    \
        cend = iv.end;        \
    } while (0)
// Around a call-out: the position as an offset, the code unlocked.
#define RUN_SAVE()                     \
    do {                               \
        RUN_SYNC();                    \
        pcoff = code->save(pc);        \
    } while (0)
#define RUN_RESTORE()                  \
    do {                               \
        pc = code->restore(pcoff);     \
        RUN_REBASE();                  \
        RUN_LOAD();                    \
    } while (0)
// pc := the position that the offset word at pc designates, checked to
// lie in the code.
// Every jump taken counts for the poll (see runtick): a loop takes one
// backward at least, and counting the forward ones too is cheaper than
// telling them apart.
#define RUN_JUMP()                                                  \
    do {                                                            \
        ptrdiff_t t_ = (pc - cstart) + lerd16s(pc);                 \
        if (CK && (t_ < 0 || t_ >= cend - cstart)) [[unlikely]]     \
            RUN_FAIL(ERR_BADCODE);                                  \
        pc = cstart + t_;                                           \
        if (--ctx->runcxtick == 0) [[unlikely]] {                   \
            RUN_SYNC();                                             \
            runpoll(ctx);                                           \
        }                                                           \
    } while (0)
// len := the length of the inline string or list at pc, checked to fit.
#define RUN_INLEN(len)                                              \
    do {                                                            \
        (len) = lerd16(pc);                                         \
        if (CK && ((len) < 2 || (len) > cend - pc)) [[unlikely]]    \
            RUN_FAIL(ERR_BADCODE);                                  \
    } while (0)
// obj.p := the value in slot v (see runsetprop), the position through a
// copy as in RUN_PROP; the code bounds come back since the store may have
// grown the code's own object.
#define RUN_SETPROP(obj, p, v)                                \
    do {                                                      \
        const uint8_t *cpc_ = pc;                             \
        RUN_SYNC();                                           \
        runsetprop(&iv, &cpc_, (obj), (p), (v));              \
        pc = cpc_;                                            \
        cstart = iv.start;                                    \
        cend = iv.end;                                        \
    } while (0)
// A property evaluation; the position goes through a copy, so that pc
// itself never has its address taken and can live in a register.
#define RUN_PROP(t, p, sup, n, s, ...)                         \
    do {                                                       \
        const uint8_t *cpc_ = pc;                              \
        valslot *sp0_ = sp;                                    \
        RUN_SYNC();                                            \
        runcallprop1(ctx, code, &cpc_, (t), (p), (sup), (n), (s) __VA_OPT__(,) __VA_ARGS__); \
        pc = cpc_;                                             \
        RUN_REBASE();                                          \
        RUN_LOAD();                                            \
        RUN_BAILUNLESS(sp0_ - (n) + 1);                        \
    } while (0)
// A verified method found through the remembered lookup k of target t,
// property p, called with n arguments and self s from a verified body:
// it runs in this loop (see runinl), with what runcallprop1 and
// runinterp would do, in the same order: the definer locked, the
// record checked as code with a verdict that stands, the poll counted,
// the caller's code position saved and its lock yielded. Anything else
// (or an unsound target, too deep a nesting, too little stack room)
// takes the common way, which raises the errors.
#define RUN_METHOD(k, t, p, n, s)                                                                \
    do {                                                                                         \
        if (CK || !ctx->runcxinl || !runlkstands((k), runlkkey((t), (p)), false) ||              \
            (k).def == MCMON_NONE || (k).need == 0 ||                                            \
            stke - sp < (k).need || ctx->runcxdepth >= RUN_MAXDEPTH ||                           \
            !(ctx->runcxobjok[(t)] & RUN_HIERSOUND) || ctx->runcxchecked || (n) < (k).args)      \
            break;                                                                               \
        mcmon d_ = (k).def;                                                                      \
        uint16_t o_ = (k).off;                                                                   \
        RUN_SYNC();                                                                              \
        const uint8_t *b_ = mcmlock(ctx->runcxmem, d_);                                          \
        if (objptype(b_, o_) != DT_CODE || o_ >= objlfree(b_)) {                                 \
            mcmunlock(ctx->runcxmem, d_);                                                        \
            break;                                                                               \
        }                                                                                        \
        RUN_OWNCALL(d_, b_, o_ + OBJP_VAL, objpsize(b_, o_), false, &(k).need, &(k).args, (s), (p), (n)); \
    } while (0)
// The call of a verified body at [cb_ + co_, cb_ + co_ + cl_) of code
// object cd_, locked (see runinl), its verdict kept at *cv_ and *ca_: the
// state goes to L_owncall, which runs it as runinterp would.
#define RUN_OWNCALL(cd_, cb_, co_, cl_, cf_, cv_, ca_, cs_, cp_, cn_)                               \
    do {                                                                                         \
        oc.obj = (cd_);                                                                          \
        oc.base = (cb_);                                                                         \
        oc.off = static_cast<uint16_t>(co_);                                                     \
        oc.len = (cl_);                                                                          \
        oc.func = (cf_);                                                                         \
        oc.vfy = (cv_);                                                                          \
        oc.vfyargs = (ca_);                                                                      \
        oc.self = (cs_);                                                                         \
        oc.prop = (cp_);                                                                         \
        oc.n = (cn_);                                                                            \
        goto L_owncall;                                                                          \
    } while (0)
// A helper outside the loop that works on the context's stack.
#define RUN_OUT(...)          \
    do {                      \
        RUN_SYNC();           \
        __VA_ARGS__;          \
        RUN_LOAD();           \
    } while (0)
// Leaving the frame: the stack top at entry, less the arguments when asked.
#define RUN_LEAVEFRAME(dropargs)                                        \
    do {                                                                \
        if (CK && !iv.framed)                                           \
            RUN_FAIL(ERR_BADCODE);                                      \
        sp = fbp - 1 - ((dropargs) ? argc : 0);                         \
        RUN_SYNC();                                                     \
        ctx->runcxbp = iv.callerbp;                                     \
        ctx->runcxargc = iv.callerargc;                                 \
    } while (0)
