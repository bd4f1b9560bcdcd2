// Quickened copies of verified bodies: the same bytes as the body, except
// that the first opcode of each recognised group of consecutive
// instructions is replaced by an internal opcode (RUNQ_CMPJ...) whose
// handler in the verified loop runs the whole group at once, reading the
// group's operands where they lie.
//
// Because the copy keeps every offset, jumps, case tables, saved positions
// and error positions are those of the body; a jump into the middle of a
// group lands on the group's own instructions, which run one by one; and a
// handler whose fast case does not hold (a value that is not a number, a
// property not remembered) runs the group's first instruction as itself,
// the rest following as the plain instructions they still are. Groups do
// not overlap, and only instructions that every path reads as such are
// taken (the verifier's instruction starts), so the copy is read exactly as
// the body would be.
#include <array>
#include <cstring>

#include "format/le.h"
#include "format/opc.h"
#include "interp/runpriv.h"

namespace {

// Reads the body's instructions for the groups.
struct runqscan {
    const uint8_t *code;
    int len;
    const std::vector<uint8_t> &kinds;

    // Whether an instruction that some path reaches begins at p with an
    // opcode among ops.
    bool is(int p, std::initializer_list<uint8_t> ops) const
    {
        if (p < 0 || p >= len || kinds[static_cast<size_t>(p)] != RUN_VSTART)
            return false;
        for (uint8_t o : ops)
            if (code[p] == o)
                return true;
        return false;
    }
    // The opcode of an instruction that some path reaches at p, or -1.
    int op(int p) const { return p >= 0 && p < len && kinds[static_cast<size_t>(p)] == RUN_VSTART ? code[p] : -1; }
    // A property evaluation of a constant object without arguments.
    bool isgetpobj0(int p) const { return is(p, {OP_GETPOBJ}) && code[p + 1] == 0; }
    // A jump of its own (the tail of a group), at p.
    bool isjmp(int p) const { return is(p, {OP_JMP, OP_JMP2}); }
};

// The relation of a comparison or a compare-and-jump opcode, or -1.
int runqrel(uint8_t op)
{
    switch (op) {
    case OP_EQ:
    case OP_JE:
        return RUN_EQ;
    case OP_NE:
    case OP_JNE:
        return RUN_NE;
    case OP_GT:
    case OP_JGT:
        return RUN_GT;
    case OP_GE:
    case OP_JGE:
        return RUN_GE;
    case OP_LT:
    case OP_JLT:
        return RUN_LT;
    case OP_LE:
    case OP_JLE:
        return RUN_LE;
    default:
        return -1;
    }
}

// The relation that holds of two numbers exactly when rel does not.
int runqnot(int rel)
{
    static constexpr uint8_t inv[] = {RUN_NE, RUN_EQ, RUN_LE, RUN_LT, RUN_GE, RUN_GT};
    return inv[rel];
}

// The internal opcode of the group that begins at o, and *n its length in
// bytes; 0 when no group begins there.
uint8_t runqgroup(const runqscan &s, int o, int *n)
{
    const uint8_t *c = s.code;
    int p = o;
    bool line = s.is(p, {OP_LINE}) && p + 1 < s.len && c[p + 1] == 7;
    if (line)
        p += 8;
    if (s.is(p, {OP_GETLCL})) {
        // getlcl a, pushnum k, a jump on a relation.
        if (s.is(p + 3, {OP_PUSHNUM})) {
            int r = s.op(p + 8) >= 0 ? runqrel(c[p + 8]) : -1;
            if (r >= 0 && opcfind(c[p + 8])->opclay == OPL_JUMP) {
                *n = p + 11 - o;
                return static_cast<uint8_t>(RUNQ_CMPJ + r + (line ? 12 : 0));
            }
            if (r >= 0 && opcfind(c[p + 8])->opclay == OPL_NONE && s.is(p + 9, {OP_JT, OP_JF})) {
                *n = p + 12 - o;
                int jr = c[p + 9] == OP_JT ? r : runqnot(r);
                return static_cast<uint8_t>(RUNQ_CMPJ + jr + 6 + (line ? 12 : 0));
            }
        }
        // getlcl a, its right operand, add or sub, maybe set and discard.
        int xk = -1, xs = 0;
        if (s.is(p + 3, {OP_GETLCL})) {
            xk = 0;
            xs = 3;
        } else if (s.is(p + 3, {OP_PUSHNUM})) {
            xk = 1;
            xs = 5;
        } else if (s.isgetpobj0(p + 3)) {
            xk = 2;
            xs = 6;
        }
        int a = p + 3 + xs;
        if (xk >= 0 && s.is(a, {OP_ADD, OP_SUB})) {
            int sub = c[a] == OP_SUB ? 1 : 0;
            if (s.is(a + 1, {OP_SETLCL, OP_SETLCL_NEW}) && s.is(a + 4, {OP_DISCARD})) {
                bool tail = s.isjmp(a + 5);
                *n = a + 5 + (tail ? 3 : 0) - o;
                return static_cast<uint8_t>(RUNQ_ASET + sub + 2 * xk + (line ? 6 : 0) + (tail ? 12 : 0));
            }
            if (xk < 2) {
                *n = a + 1 - o;
                return static_cast<uint8_t>(RUNQ_APUSH + sub + 2 * xk + (line ? 4 : 0));
            }
        }
        // getlcl a, pushobj o, setp p, discard.
        if (s.is(p + 3, {OP_PUSHOBJ}) && s.is(p + 6, {OP_SETP, OP_SETP_NEW}) && s.is(p + 9, {OP_DISCARD})) {
            bool tail = s.isjmp(p + 10);
            *n = p + 10 + (tail ? 3 : 0) - o;
            return static_cast<uint8_t>(RUNQ_SETP + (line ? 1 : 0) + (tail ? 2 : 0));
        }
    }
    if (line)
        return 0;
    // getlcl b or getpobj 0, then addlcl/sublcl a, discard.
    int xs = s.is(p, {OP_GETLCL}) ? 3 : s.isgetpobj0(p) ? 6 : 0;
    int a = p + xs;
    if (xs != 0 && s.is(a, {OP_ADDLCL, OP_ADDLCL_NEW, OP_SUBLCL, OP_SUBLCL_NEW}) && s.is(a + 3, {OP_DISCARD})) {
        int sub = c[a] == OP_SUBLCL || c[a] == OP_SUBLCL_NEW ? 1 : 0;
        bool tail = s.isjmp(a + 4);
        *n = a + 4 + (tail ? 3 : 0) - o;
        return static_cast<uint8_t>((xs == 3 ? RUNQ_LADD : RUNQ_PADD) + sub + (tail ? 2 : 0));
    }
    // inclcl/declcl a, discard, jmp.
    if (s.is(p, {OP_INCLCL, OP_INCLCL_NEW, OP_DECLCL, OP_DECLCL_NEW}) && s.is(p + 3, {OP_DISCARD}) && s.isjmp(p + 4)) {
        *n = 7;
        return static_cast<uint8_t>(RUNQ_STEPJ + (c[p] == OP_DECLCL || c[p] == OP_DECLCL_NEW ? 1 : 0));
    }
    return 0;
}

// By opcode: where the second instruction of a group that begins with it
// would start (0: no group begins with it), and the opcodes it may be.
struct runqlead {
    uint8_t at = 0;
    std::array<bool, 256> next{};
};
constexpr std::array<runqlead, 256> runqmklead()
{
    std::array<runqlead, 256> a{};
    auto set = [&a](uint8_t op, uint8_t at, std::initializer_list<uint8_t> next) {
        a[op].at = at;
        for (uint8_t n : next)
            a[op].next[n] = true;
    };
    set(OP_LINE, 8, {OP_GETLCL});
    set(OP_GETLCL, 3, {OP_PUSHNUM, OP_GETLCL, OP_GETPOBJ, OP_PUSHOBJ, OP_ADDLCL, OP_ADDLCL_NEW, OP_SUBLCL, OP_SUBLCL_NEW});
    set(OP_GETPOBJ, 6, {OP_ADDLCL, OP_ADDLCL_NEW, OP_SUBLCL, OP_SUBLCL_NEW});
    for (uint8_t op : {OP_INCLCL, OP_INCLCL_NEW, OP_DECLCL, OP_DECLCL_NEW})
        set(op, 3, {OP_DISCARD});
    return a;
}
constexpr std::array<runqlead, 256> runqleads = runqmklead();

// By opcode: the size of its instruction when it is fixed, else 0.
constexpr std::array<uint8_t, 256> runqmksize()
{
    std::array<uint8_t, 256> a{};
    for (const opcinfo &o : opctab)
        if (o.opclay != OPL_SSTR && o.opclay != OPL_LIST && o.opclay != OPL_LINE)
            a[o.opccode] = static_cast<uint8_t>(1 + runopmin[o.opccode]);
    return a;
}
constexpr std::array<uint8_t, 256> runqsize = runqmksize();

} // namespace

int runquicken(const uint8_t *code, uint16_t len, const std::vector<uint8_t> &kinds, uint8_t *out)
{
    std::memcpy(out, code, len);
    runqscan s{code, len, kinds};
    int groups = 0;
    // From instruction to instruction (the verifier has seen that each
    // fits), byte by byte where no path reaches.
    for (int o = 0; o < len;) {
        if (kinds[static_cast<size_t>(o)] != RUN_VSTART) {
            ++o;
            continue;
        }
        uint8_t op = code[o];
        const runqlead &l = runqleads[op];
        if (l.at != 0 && o + l.at < len && l.next[code[o + l.at]]) {
            int n = 0;
            uint8_t q = runqgroup(s, o, &n);
            if (q != 0) {
                out[o] = q;
                ++groups;
                o += n;
                continue;
            }
        }
        if (runqsize[op] != 0)
            o += runqsize[op];
        else if (op == OP_LINE || op == OP_LINE2)
            o += 1 + code[o + 1];
        else
            o += 1 + lerd16(code + o + 1); // an inline string or list
    }
    return groups;
}

const uint8_t *runqmake(runcx *ctx, uint64_t key, const uint8_t *code, uint16_t len, const std::vector<uint8_t> &kinds)
{
    auto it = ctx->runcxq.find(key);
    if (it != ctx->runcxq.end())
        return it->second.get();
    if (ctx->runcxqbytes + len + RUN_QENTRY > ctx->runcxqmax)
        return nullptr;
    // Made where the context keeps its scratch copy; kept only when it holds
    // a group (a body without one is read again only if its verdict is).
    std::vector<uint8_t> &t = ctx->runcxqtmp;
    t.resize(len);
    if (runquicken(code, len, kinds, t.data()) == 0)
        return nullptr;
    std::unique_ptr<uint8_t[]> q(new (std::nothrow) uint8_t[len]);
    if (!q)
        return nullptr;
    std::memcpy(q.get(), t.data(), len);
    ctx->runcxqbytes += len + RUN_QENTRY;
    ctx->runcxobjok[static_cast<mcmon>(key >> 16 & 0xFFFF)] |= RUN_OBJQ; // the code object's
    const uint8_t *p = q.get();
    ctx->runcxq.emplace(key, std::move(q));
    return p;
}

const uint8_t *runqfind1(runcx *ctx, const runcode *code)
{
    auto it = ctx->runcxq.find(runqkey(code));
    return it == ctx->runcxq.end() ? nullptr : it->second.get();
}

const char *runqname(uint8_t op)
{
    // The families from the last, each from its base code on.
    static constexpr struct {
        uint8_t base;
        const char *name;
    } names[] = {
        {RUNQ_STEPJ, "fused inclcl/declcl, discard, jmp"},
        {RUNQ_PADD, "fused getpobj, addlcl/sublcl, discard"},
        {RUNQ_LADD, "fused getlcl, addlcl/sublcl, discard"},
        {RUNQ_SETP, "fused getlcl, pushobj, setp, discard"},
        {RUNQ_APUSH, "fused getlcl, operand, add/sub"},
        {RUNQ_ASET, "fused getlcl, operand, add/sub, setlcl, discard"},
        {RUNQ_CMPJ, "fused getlcl, pushnum, compare and jump"},
    };
    for (const auto &n : names)
        if (op >= n.base)
            return n.name;
    return "(invalid)";
}
