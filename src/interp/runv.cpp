// The verifier: a body of code checked once for everything the interpreter
// would otherwise check at each instruction, so that a body found sound
// runs without those checks (see runverify in runpriv.h), and the table of
// its verdicts, so that each body is verified once.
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
static_assert(RUNV_START == RUN_VSTART);

struct runvstate {
    const uint8_t *code;
    int len;
    int first;  // the first instruction after the frame is entered
    int nloc;   // locals of the frame
    int nargs;  // arguments the argument check guarantees
    int maxarg = 0; // the highest argument read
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

// A local inside the frame, or an argument no higher than any call's
// argument count can reach (noted as the highest read).
bool runvlocal(runvstate &v, int p)
{
    int n = lerd16s(v.code + p);
    if (n > 0)
        return n <= v.nloc;
    if (n == 0 || -n > 0xFF)
        return false;
    if (-n > v.maxarg)
        v.maxarg = -n;
    return true;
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
        int osz = runcasesize(op, v.code + q, static_cast<size_t>(v.len - q));
        if (osz < 0)
            return false;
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
    // What the instruction does to the stack is on its row of the table.
    const opceffect &e = row->opcfx;
    int take = e.pop;
    switch (e.fx) {
    case OPF_STACK:
        if (row->opclay == OPL_LCL && !runvlocal(v, o + 1))
            return false;
        break;
    case OPF_COUNT:
        take += lerd16(c + o + 1);
        break;
    case OPF_ARGCALL:
        take += c[o + 1];
        [[fallthrough]];
    case OPF_CALL:
        // Game code runs: the operands and the arguments go and the result
        // comes, as the interpreter checks afterwards, unless the statement
        // ends at once.
        if (l < take)
            return false;
        if (next < v.len && c[next] == OP_DISCARD)
            return runvflow(v, next, 0, 0);
        break;
    case OPF_STMTEND:
        return runvflow(v, next, 0, 0);
    case OPF_BODYEND:
        return l >= take;
    case OPF_GOTO:
        return runvflow(v, runvtarget(v, o + 1), l, h);
    case OPF_BRANCH:
        // The jump and the way on may each pop a range of values (OP_JF
        // leaves values of other types; OP_JNAND and OP_JNOR pop a second
        // value only when the first does not decide).
        return l >= (e.jpop > e.pop ? e.jpop : e.pop) &&
               runvflow(v, runvtarget(v, o + 1), l - e.jpop, h - e.jpopmin) &&
               runvflow(v, next, l - e.pop, h - e.popmin);
    case OPF_SWITCH:
        return l >= take && runvswitch(v, o + 1, l - take, h - take);
    case OPF_FRAME:
    default:
        return false; // the frame is built once, before the first instruction
    }
    if (l < take)
        return false;
    return runvflow(v, next, l - take + e.push, h - take + e.push);
}

} // namespace

bool runverify(const uint8_t *code, uint16_t len, uint16_t *need, uint8_t *args)
{
    return runverify(code, len, need, args, nullptr);
}

bool runverify(const uint8_t *code, uint16_t len, uint16_t *need, uint8_t *args, std::vector<uint8_t> *kinds)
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
    *args = static_cast<uint8_t>(v.maxarg > v.nargs ? v.maxarg : 0);
    if (kinds)
        kinds->swap(v.kind);
    return true;
}

// The verdict on the code's body: reached once per body and remembered by
// its key in a table of the context; kept with a method's lookup
// (code->vfy) too when it is sound.
[[gnu::noinline]] const runvfyent &runvfyfind(runcx *ctx, const runcode *code)
{
    uint32_t key = static_cast<uint32_t>(code->obj) << 16 | code->off;
    runvfyent &e = runvfyslot(ctx, key);
    if (e.key != key || e.len != code->len) [[unlikely]] {
        e.key = key;
        e.len = code->len;
        std::vector<uint8_t> kinds;
        const uint8_t *c = code->base + code->off;
        e.ok = runverify(c, code->len, &e.need, &e.args, &kinds);
        e.q = e.ok ? runqmake(ctx, runqkey(code), c, code->len, kinds) : nullptr;
    }
    if (code->vfy && e.ok) {
        *code->vfy = e.need;
        *code->vfyargs = e.args;
    }
    return e;
}
