// The verifier: a body of code checked once for everything the interpreter
// would otherwise check at each instruction, so that a body found sound
// runs without those checks (see runverify in runpriv.h).
//
// It follows every path from the first instruction after OP_ENTER, keeping
// for each instruction the least and the most values its statement can
// have pushed when it starts (heights above the statement base). A path
// that meets an instruction again with heights already covered ends there;
// so loops end too, unless they grow the stack, which makes the heights
// pass RUN_VFYMAXH and the body fail.
#include <vector>

#include "format/le.h"
#include "format/opc.h"
#include "interp/runpriv.h"

namespace {

// Most values a verified statement may have pushed.
constexpr int RUN_VFYMAXH = 250;

enum : uint8_t { RUNV_NONE, RUNV_START, RUNV_INSIDE, RUNV_TABLE };

struct runvstate {
    const uint8_t *code;
    int len;
    int first;  // the first instruction after the frame is entered
    int nloc;   // locals of the frame
    int nargs;  // arguments the argument check guarantees
    int maxh = 0;
    std::vector<uint8_t> kind;
    std::vector<int16_t> lo, hi; // heights at each instruction reached (lo > hi: not yet)
    std::vector<int> work;
};

// The heights [l, h] reach the instruction at t.
bool runvflow(runvstate &v, int t, int l, int h)
{
    if (t < v.first || t >= v.len || l < 0 || h > RUN_VFYMAXH)
        return false;
    if (v.kind[t] != RUNV_NONE && v.kind[t] != RUNV_START)
        return false;
    if (h > v.maxh)
        v.maxh = h;
    if (v.lo[t] > v.hi[t]) {
        v.lo[t] = static_cast<int16_t>(l);
        v.hi[t] = static_cast<int16_t>(h);
    } else if (l < v.lo[t] || h > v.hi[t]) {
        v.lo[t] = static_cast<int16_t>(l < v.lo[t] ? l : v.lo[t]);
        v.hi[t] = static_cast<int16_t>(h > v.hi[t] ? h : v.hi[t]);
    } else {
        return true;
    }
    v.work.push_back(t);
    return true;
}

// Marks [from, to) as taken by one instruction or case table.
bool runvmark(runvstate &v, int from, int to, uint8_t k)
{
    if (to > v.len)
        return false;
    for (int i = from; i < to; ++i) {
        if (v.kind[i] != RUNV_NONE && v.kind[i] != k)
            return false;
        v.kind[i] = k;
    }
    return true;
}

// The target of the jump offset word at p.
int runvtarget(const runvstate &v, int p)
{
    return p + lerd16s(v.code + p);
}

bool runvlocal(const runvstate &v, int p)
{
    int n = lerd16s(v.code + p);
    return n > 0 ? n <= v.nloc : (n != 0 && -n <= v.nargs);
}

// The case table of the switch whose offset word is at p: every case's
// target gets the heights [l, h].
bool runvswitch(runvstate &v, int p, int l, int h)
{
    int t = runvtarget(v, p);
    if (t < v.first || t + 2 > v.len)
        return false;
    int q = t;
    uint16_t count = lerd16(v.code + q);
    q += 2;
    for (uint16_t i = 0; i < count; ++i) {
        if (q + 1 > v.len)
            return false;
        uint8_t op = v.code[q++];
        int osz;
        switch (op) {
        case OP_PUSHNUM:
            osz = 4;
            break;
        case OP_PUSHOBJ:
        case OP_PUSHFN:
        case OP_PUSHPN:
            osz = 2;
            break;
        case OP_PUSHNIL:
        case OP_PUSHTRUE:
        case OP_PUSHSELF:
            osz = 0;
            break;
        case OP_PUSHSTR:
        case OP_PUSHLST:
            if (q + 2 > v.len)
                return false;
            osz = lerd16(v.code + q);
            if (osz < 2)
                return false;
            break;
        default:
            return false;
        }
        q += osz;
        if (q + 2 > v.len || !runvflow(v, runvtarget(v, q), l, h))
            return false;
        q += 2;
    }
    if (q + 2 > v.len || !runvflow(v, runvtarget(v, q), l, h))
        return false;
    return runvmark(v, t, q + 2, RUNV_TABLE);
}

// The instruction at o, reached with the heights [l, h].
bool runvstep(runvstate &v, int o, int l, int h)
{
    const uint8_t *c = v.code;
    uint8_t op = c[o];
    const opcinfo *row = opcfind(op);
    if (!row || o + 1 + runopmin[op] > v.len)
        return false;
    int size = 1 + runopmin[op];
    switch (row->opclay) {
    case OPL_SSTR:
    case OPL_LIST: {
        uint16_t n = lerd16(c + o + 1);
        if (n < 2 || o + 1 + n > v.len)
            return false;
        if (op == OP_PUSHLST && !runlistok(c + o + 1, n))
            return false;
        size = 1 + n;
        break;
    }
    case OPL_LINE:
        if (c[o + 1] == 0 || o + 1 + c[o + 1] > v.len)
            return false;
        size = 1 + c[o + 1];
        break;
    default:
        break;
    }
    if (v.kind[o] != RUNV_START && !runvmark(v, o, o + 1, RUNV_START))
        return false;
    if (!runvmark(v, o + 1, o + size, RUNV_INSIDE))
        return false;
    int next = o + size;
    int argc = (row->opclay >= OPL_ARGC && row->opclay <= OPL_ARGCOBJPROP) ? c[o + 1] : 0;
    // take: values popped first; then [plo, phi] pushed.
    int take = 0, plo = 0, phi = 0;
    bool callout = false;
    switch (op) {
    case OP_PUSHNUM:
    case OP_PUSHOBJ:
    case OP_PUSHSELF:
    case OP_PUSHSTR:
    case OP_PUSHLST:
    case OP_PUSHNIL:
    case OP_PUSHTRUE:
    case OP_PUSHFN:
    case OP_PUSHPN:
    case OP_ARGC:
        plo = phi = 1;
        break;
    case OP_GETLCL:
        if (!runvlocal(v, o + 1))
            return false;
        plo = phi = 1;
        break;
    case OP_NEG:
    case OP_NOT:
        take = 1;
        plo = phi = 1;
        break;
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_EQ:
    case OP_NE:
    case OP_GT:
    case OP_GE:
    case OP_LT:
    case OP_LE:
    case OP_INDEX:
        take = 2;
        plo = phi = 1;
        break;
    // Calls out: the operands and the arguments go, one result comes, as
    // the interpreter checks afterwards, unless the statement ends at once.
    case OP_CALL:
    case OP_BUILTIN:
    case OP_GETPSELF:
    case OP_GETPOBJ:
    case OP_INHERIT:
        take = argc;
        callout = true;
        break;
    case OP_CALLPTR:
    case OP_GETP:
    case OP_INHPTR:
    case OP_GETPPTRSELF:
        take = argc + 1;
        callout = true;
        break;
    case OP_GETPPTR:
        take = argc + 2;
        callout = true;
        break;
    case OP_SAY:
        // A format reference may run game code: nothing comes.
        callout = true;
        plo = phi = 0;
        break;
    case OP_CHKARGC:
    case OP_LINE:
    case OP_LINE2:
        break;
    case OP_MAKELIST:
        take = lerd16(c + o + 1);
        plo = phi = 1;
        break;
    case OP_DISCARD:
        return runvflow(v, next, 0, 0);
    // The ends of a body.
    case OP_RETVAL:
        return l >= 1;
    case OP_RETURN:
    case OP_PASS:
    case OP_LEAVE:
    case OP_ENDCMD:
    case OP_CANCELCMD:
    case OP_ASKDIRECT:
    case OP_ASKINDIRECT:
    case OP_EXTCALL:
    case OP_DBGFRAME:
        return true;
    case OP_JMP:
    case OP_JMP2:
        return runvflow(v, runvtarget(v, o + 1), l, h);
    case OP_JF:
        // Values of other types stay, and no jump is made.
        return l >= 1 && runvflow(v, runvtarget(v, o + 1), l - 1, h - 1) && runvflow(v, next, l - 1, h);
    case OP_JT:
        return l >= 1 && runvflow(v, runvtarget(v, o + 1), l - 1, h - 1) && runvflow(v, next, l - 1, h - 1);
    case OP_JE:
    case OP_JNE:
    case OP_JGT:
    case OP_JGE:
    case OP_JLT:
    case OP_JLE:
        return l >= 2 && runvflow(v, runvtarget(v, o + 1), l - 2, h - 2) && runvflow(v, next, l - 2, h - 2);
    case OP_JNAND:
    case OP_JNOR:
        // The second value is popped only when the first does not decide.
        return l >= 2 && runvflow(v, runvtarget(v, o + 1), l - 2, h - 1) && runvflow(v, next, l - 2, h - 1);
    case OP_ORJMP:
    case OP_ANDJMP:
        return l >= 1 && runvflow(v, runvtarget(v, o + 1), l, h) && runvflow(v, next, l - 1, h - 1);
    case OP_SWITCH:
        return l >= 1 && runvswitch(v, o + 1, l - 1, h - 1);
    default:
        if (op < OPA_FIRST)
            return false; // OP_ENTER again, or an invalid instruction
        // The generic assignments: the destination's parts and the value
        // go, the result comes (or the next OP_DISCARD empties the statement).
        switch (opadest(op)) {
        case OPA_LCL:
            if (!runvlocal(v, o + 1))
                return false;
            break;
        case OPA_PROP:
            take = 1;
            break;
        case OPA_IDX:
            take = 2;
            break;
        default:
            break;
        }
        if (opaop(op) != OPA_INC && opaop(op) != OPA_DEC)
            ++take;
        plo = phi = 1;
        break;
    }
    if (l < take)
        return false;
    if (callout) {
        if (next < v.len && c[next] == OP_DISCARD)
            return runvflow(v, next, 0, 0);
        plo = phi = (op == OP_SAY) ? 0 : 1;
    }
    return runvflow(v, next, l - take + plo, h - take + phi);
}

} // namespace

bool runverify(const uint8_t *code, uint16_t len, uint16_t *need)
{
    runvstate v;
    v.code = code;
    v.len = len;
    int p = 0;
    v.nargs = 0;
    if (len >= 2 && code[0] == OP_CHKARGC) {
        uint8_t rule = code[1];
        v.nargs = (rule & 0x80) ? (rule & 0x7F) : rule;
        p = 2;
    }
    if (p + 3 > len || code[p] != OP_ENTER)
        return false;
    v.nloc = lerd16(code + p + 1);
    v.first = p + 3;
    v.kind.assign(len, RUNV_NONE);
    v.lo.assign(len, 1);
    v.hi.assign(len, 0);
    if (!runvflow(v, v.first, 0, 0))
        return false;
    while (!v.work.empty()) {
        int o = v.work.back();
        v.work.pop_back();
        if (!runvstep(v, o, v.lo[o], v.hi[o]))
            return false;
    }
    // The frame's own slot and its locals, then the statements above them.
    uint32_t n = 1u + static_cast<uint32_t>(v.nloc) + static_cast<uint32_t>(v.maxh);
    if (n > 0xFFFF)
        return false;
    *need = static_cast<uint16_t>(n);
    return true;
}
