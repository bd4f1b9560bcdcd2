// The rules that tidy a body's instruction list, one function each. Every
// rule keeps what the body does: the values on the stack at every place
// control can reach, and every effect in its order.
#include "vqcopt.h"

#include <algorithm>
#include <array>
#include <optional>

#include "format/opc.h"

namespace {

constexpr size_t nolabel = SIZE_MAX;

vqcins mkop(uint8_t op, int32_t a = 0)
{
    vqcins i;
    i.op = op;
    i.a = a;
    return i;
}

vqcins mkjump(uint8_t op, int lab)
{
    vqcins i;
    i.kind = vqcik::JUMP;
    i.op = op;
    i.lab = lab;
    return i;
}

bool isop(const vqcins &i, uint8_t op) { return i.kind == vqcik::OP && i.op == op; }
bool isjmp(const vqcins &i) { return i.kind == vqcik::JUMP && i.op == OP_JMP; }

// Label id -> index of the label in the list.
std::vector<size_t> labelsat(const std::vector<vqcins> &code, int nlabels)
{
    std::vector<size_t> where(static_cast<size_t>(nlabels), nolabel);
    for (size_t i = 0; i < code.size(); ++i)
        if (code[i].kind == vqcik::LABEL)
            where[static_cast<size_t>(code[i].lab)] = i;
    return where;
}

// The first instruction at or after index j that is not a label, or nullptr.
const vqcins *landing(const std::vector<vqcins> &code, size_t j)
{
    while (j < code.size() && code[j].kind == vqcik::LABEL)
        ++j;
    return j < code.size() ? &code[j] : nullptr;
}

// The value a constant push pushes, or nothing.
std::optional<gwval> constof(const vqcins &i)
{
    if (i.kind != vqcik::OP)
        return std::nullopt;
    switch (i.op) {
    case OP_PUSHNUM: return gwvnum(static_cast<int32_t>(i.a));
    case OP_PUSHSTR: return gwvsstr(i.str());
    case OP_PUSHNIL: return gwvnil();
    case OP_PUSHTRUE: return gwvtrue();
    case OP_PUSHOBJ: return gwvobj(static_cast<mcmon>(i.a));
    case OP_PUSHFN: return gwvfn(static_cast<mcmon>(i.a));
    case OP_PUSHPN: return gwvpn(static_cast<propid>(i.a));
    case OP_PUSHLST: return gwvlist(i.list());
    default: return std::nullopt;
    }
}

vqcins pushof(const gwval &v)
{
    switch (v.type) {
    case DT_NUMBER: return mkop(OP_PUSHNUM, v.num);
    case DT_NIL: return mkop(OP_PUSHNIL);
    case DT_TRUE: return mkop(OP_PUSHTRUE);
    case DT_OBJECT: return mkop(OP_PUSHOBJ, v.word);
    case DT_FUNCPTR: return mkop(OP_PUSHFN, v.word);
    case DT_PROPNUM: return mkop(OP_PUSHPN, v.word);
    case DT_SSTRING: {
        vqcins i = mkop(OP_PUSHSTR);
        i.more().str = v.text;
        return i;
    }
    default: {
        vqcins i = mkop(OP_PUSHLST);
        i.more().list = v.elems;
        return i;
    }
    }
}

// The truth of a value a test takes without raising or leaving it on the
// stack (nil and 0 false, true and other numbers true); nothing for others.
std::optional<bool> truthof(const gwval &v)
{
    if (v.type == DT_NUMBER)
        return v.num != 0;
    if (v.type == DT_NIL || v.type == DT_TRUE)
        return v.type == DT_TRUE;
    return std::nullopt;
}

// The relation op (a comparison or a compare-and-jump) of two constants, or
// nothing when the run-time's answer is not certain here: order only for
// numbers, equality for numbers, nil and true (different types unequal).
std::optional<bool> relation(uint8_t op, const gwval &l, const gwval &r)
{
    auto simple = [](const gwval &v) { return v.type == DT_NUMBER || v.type == DT_NIL || v.type == DT_TRUE; };
    switch (op) {
    case OP_EQ: case OP_JE: case OP_NE: case OP_JNE: {
        if (!simple(l) || !simple(r))
            return std::nullopt;
        bool eq = l.type == r.type && (l.type != DT_NUMBER || l.num == r.num);
        return (op == OP_EQ || op == OP_JE) ? eq : !eq;
    }
    default: break;
    }
    if (l.type != DT_NUMBER || r.type != DT_NUMBER)
        return std::nullopt;
    switch (op) {
    case OP_LT: case OP_JLT: return l.num < r.num;
    case OP_LE: case OP_JLE: return l.num <= r.num;
    case OP_GT: case OP_JGT: return l.num > r.num;
    case OP_GE: case OP_JGE: return l.num >= r.num;
    default: return std::nullopt;
    }
}

// The value of a binary operator on two constants, as the run-time computes
// it (numbers wrap at 32 bits), or nothing.
std::optional<gwval> arith(uint8_t op, const gwval &l, const gwval &r)
{
    if (l.type == DT_NUMBER && r.type == DT_NUMBER) {
        uint32_t a = static_cast<uint32_t>(l.num), b = static_cast<uint32_t>(r.num);
        switch (op) {
        case OP_ADD: return gwvnum(static_cast<int32_t>(a + b));
        case OP_SUB: return gwvnum(static_cast<int32_t>(a - b));
        case OP_MUL: return gwvnum(static_cast<int32_t>(a * b));
        case OP_DIV:
            if (r.num == 0)
                return std::nullopt;  // the error is raised when the code runs
            if (r.num == -1)
                return gwvnum(static_cast<int32_t>(0u - a));
            return gwvnum(l.num / r.num);
        default: break;
        }
    }
    if (op == OP_ADD && l.type == DT_SSTRING && r.type == DT_SSTRING && l.text.size() + r.text.size() <= 0xFFF0)
        return gwvsstr(l.text + r.text);
    if (auto t = relation(op, l, r))
        return *t ? gwvtrue() : gwvnil();
    return std::nullopt;
}

bool iscompare(uint8_t op)
{
    return op == OP_EQ || op == OP_NE || op == OP_LT || op == OP_LE || op == OP_GT || op == OP_GE;
}

// The compare-and-jump taken when the comparison holds, and when it fails.
uint8_t jumpwhen(uint8_t cmp, bool holds)
{
    switch (cmp) {
    case OP_EQ: return holds ? OP_JE : OP_JNE;
    case OP_NE: return holds ? OP_JNE : OP_JE;
    case OP_LT: return holds ? OP_JLT : OP_JGE;
    case OP_LE: return holds ? OP_JLE : OP_JGT;
    case OP_GT: return holds ? OP_JGT : OP_JLE;
    default: return holds ? OP_JGE : OP_JLT;
    }
}

bool iscmpjump(uint8_t op)
{
    return op == OP_JE || op == OP_JNE || op == OP_JLT || op == OP_JLE || op == OP_JGT || op == OP_JGE;
}

constexpr std::array<vqcoptrule, 7> rules = {{
    {"fold", VQC_OPTFOLD, vqcoptfold},
    {"fuse", VQC_OPTFUSE, vqcoptfuse},
    {"thread", VQC_OPTTHREAD, vqcoptthread},
    {"jumpret", VQC_OPTJUMPRET, vqcoptjumpret},
    {"dead", VQC_OPTDEAD, vqcoptdead},
    {"discard", VQC_OPTDISCARD, vqcoptdiscard},
    {"lines", VQC_OPTLINES, vqcoptlines},
}};

// The output is built in place: out is the list's first w instructions.
struct inplace {
    std::vector<vqcins> &c;
    size_t w = 0;
    size_t size() const { return w; }
    vqcins &back() { return c[w - 1]; }
    vqcins &operator[](size_t i) { return c[i]; }
    void push_back(vqcins &&i)
    {
        if (&c[w] != &i)
            c[w] = std::move(i);
        ++w;
    }
    void pop_back() { --w; }
    void resize(size_t n) { w = n; }
    // Only where instructions were taken out: w is below the index read.
    void add(vqcins &&i) { c[w++] = std::move(i); }
};

// Drop each instruction op whose next instruction (past labels, when
// overlabels) is one of those given; whether any was dropped.
template <typename test>
bool dropbefore(std::vector<vqcins> *code, uint8_t op, bool overlabels, test next)
{
    std::vector<vqcins> &c = *code;
    size_t w = 0;
    for (size_t n = 0; n < c.size(); ++n) {
        const vqcins *after = overlabels ? landing(c, n + 1) : n + 1 < c.size() ? &c[n + 1] : nullptr;
        if (isop(c[n], op) && after && next(*after))
            continue;
        if (w != n)
            c[w] = std::move(c[n]);
        ++w;
    }
    bool changed = w != c.size();
    c.resize(w);
    return changed;
}

} // namespace

const std::span<const vqcoptrule> vqcoptrules(rules);

bool vqcisend(const vqcins &i)
{
    if (i.kind == vqcik::JUMP)
        return i.op == OP_JMP || i.op == OP_SWITCH;
    if (i.kind != vqcik::OP)
        return i.kind == vqcik::CASES;
    switch (i.op) {
    case OP_RETURN: case OP_RETVAL: case OP_PASS: case OP_ENDCMD: case OP_CANCELCMD:
    case OP_ASKDIRECT: case OP_ASKINDIRECT: case OP_LEAVE:
        return true;
    default:
        return false;
    }
}

// Constants computed where the operands are pushed right before: the
// operators, a list made of constants, and tests and compare-and-jumps of
// constants (to a jump, or to nothing). Worked on the tail of the output, so
// that a whole constant expression folds in one pass.
bool vqcoptfold(std::vector<vqcins> *code, int)
{
    inplace out{*code};
    bool changed = false;
    // Whether the instruction back from the end of the output pushes a
    // constant; the value only when asked for, as building it copies.
    auto isconst = [&](size_t back) {
        if (out.size() < back)
            return false;
        const vqcins &i = out[out.size() - back];
        if (i.kind != vqcik::OP)
            return false;
        switch (i.op) {
        case OP_PUSHNUM: case OP_PUSHSTR: case OP_PUSHNIL: case OP_PUSHTRUE: case OP_PUSHOBJ: case OP_PUSHFN:
        case OP_PUSHPN: case OP_PUSHLST:
            return true;
        default:
            return false;
        }
    };
    auto constat = [&](size_t back) -> std::optional<gwval> {
        return isconst(back) ? constof(out[out.size() - back]) : std::nullopt;
    };
    for (size_t n = 0; n < code->size(); ++n) {
        vqcins &i = (*code)[n];
        if (i.kind == vqcik::OP) {
            switch (i.op) {
            case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV:
            case OP_EQ: case OP_NE: case OP_LT: case OP_LE: case OP_GT: case OP_GE: {
                if (!isconst(1) || !isconst(2))
                    break;
                auto r = constat(1), l = constat(2);
                if (l && r)
                    if (auto v = arith(i.op, *l, *r)) {
                        out.resize(out.size() - 2);
                        out.push_back(pushof(*v));
                        changed = true;
                        continue;
                    }
                break;
            }
            case OP_NEG:
                if (auto v = constat(1); v && v->type == DT_NUMBER) {
                    out.back() = mkop(OP_PUSHNUM, static_cast<int32_t>(0u - static_cast<uint32_t>(v->num)));
                    changed = true;
                    continue;
                }
                break;
            case OP_NOT:
                if (auto v = constat(1))
                    if (auto t = truthof(*v)) {
                        out.back() = mkop(*t ? OP_PUSHNIL : OP_PUSHTRUE);
                        changed = true;
                        continue;
                    }
                break;
            case OP_MAKELIST: {
                // The elements are pushed last first: the first is on top.
                size_t count = static_cast<size_t>(i.a);
                if (count > out.size())
                    break;
                bool all = true;
                for (size_t k = 1; k <= count && all; ++k)
                    all = isconst(k);
                if (!all)
                    break;
                std::vector<gwval> el;
                for (size_t k = 1; k <= count; ++k)
                    el.push_back(std::move(*constat(k)));
                out.resize(out.size() - count);
                vqcins l = mkop(OP_PUSHLST);
                l.more().list = std::move(el);
                out.add(std::move(l));
                changed = true;
                continue;
            }
            default:
                break;
            }
        } else if (i.kind == vqcik::JUMP && i.op == OP_JF) {
            if (auto v = constat(1))
                if (auto t = truthof(*v)) {
                    out.pop_back();
                    if (!*t)
                        out.push_back(mkjump(OP_JMP, i.lab));
                    changed = true;
                    continue;
                }
        } else if (i.kind == vqcik::JUMP && iscmpjump(i.op)) {
            auto r = constat(1), l = constat(2);
            if (l && r)
                if (auto t = relation(i.op, *l, *r)) {
                    out.resize(out.size() - 2);
                    if (*t)
                        out.push_back(mkjump(OP_JMP, i.lab));
                    changed = true;
                    continue;
                }
        }
        out.push_back(std::move(i));
    }
    code->resize(out.size());
    return changed;
}

// A comparison pushes true or nil, so the jump on its result can be the
// compare-and-jump itself: "cmp; jf L" jumps when the relation fails, and
// "cmp; jf S; jmp L; S:" (how a jump on truth is written, since jt refuses
// some values) jumps to L when it holds.
bool vqcoptfuse(std::vector<vqcins> *code, int)
{
    std::vector<vqcins> &c = *code;
    inplace out{c};
    bool changed = false;
    for (size_t n = 0; n < c.size(); ++n) {
        if (c[n].kind == vqcik::OP && iscompare(c[n].op) && n + 1 < c.size() && c[n + 1].kind == vqcik::JUMP &&
            c[n + 1].op == OP_JF) {
            const vqcins &jf = c[n + 1];
            if (n + 3 < c.size() && isjmp(c[n + 2]) && c[n + 3].kind == vqcik::LABEL && c[n + 3].lab == jf.lab) {
                out.push_back(mkjump(jumpwhen(c[n].op, true), c[n + 2].lab));
                n += 2;   // the label stays: other jumps may go there
            } else {
                out.push_back(mkjump(jumpwhen(c[n].op, false), jf.lab));
                n += 1;
            }
            changed = true;
            continue;
        }
        out.push_back(std::move(c[n]));
    }
    c.resize(out.size());
    return changed;
}

// A jump, conditional or not, or a case of a switch, whose target is an
// unconditional jump goes to that jump's target instead. Only unconditional
// jumps are passed through: at a conditional one, control may go on.
bool vqcoptthread(std::vector<vqcins> *code, int nlabels)
{
    std::vector<size_t> where = labelsat(*code, nlabels);
    auto final = [&](int lab) {
        for (int hops = 0; hops < 16; ++hops) {
            size_t j = where[static_cast<size_t>(lab)];
            if (j == nolabel)
                return lab;
            const vqcins *t = landing(*code, j);
            if (t && isjmp(*t) && t->lab != lab)
                lab = t->lab;
            else
                return lab;
        }
        return lab;
    };
    bool changed = false;
    auto retarget = [&](int *lab) {
        int t = final(*lab);
        changed |= t != *lab;
        *lab = t;
    };
    for (vqcins &i : *code) {
        if (i.kind == vqcik::JUMP && i.op != OP_SWITCH) {
            retarget(&i.lab);
        } else if (i.kind == vqcik::CASES) {
            for (gwcase &k : i.more().cases)
                retarget(&k.label);
            retarget(&i.lab);
        }
    }
    return changed;
}

// An unconditional jump to a return (with or without a value: the stack is
// the same at both places) is that return.
bool vqcoptjumpret(std::vector<vqcins> *code, int nlabels)
{
    std::vector<size_t> where = labelsat(*code, nlabels);
    bool changed = false;
    for (vqcins &i : *code) {
        if (!isjmp(i))
            continue;
        size_t j = where[static_cast<size_t>(i.lab)];
        const vqcins *t = j == nolabel ? nullptr : landing(*code, j);
        if (t && (isop(*t, OP_RETURN) || isop(*t, OP_RETVAL))) {
            i = mkop(t->op);
            changed = true;
        }
    }
    return changed;
}

// Labels no jump or case names, code after an instruction that never goes
// on up to the next label that is used, and unconditional jumps to the next
// instruction are dropped.
bool vqcoptdead(std::vector<vqcins> *code, int nlabels)
{
    std::vector<char> used(static_cast<size_t>(nlabels));
    for (const vqcins &i : *code) {
        if (i.kind == vqcik::JUMP || i.kind == vqcik::CASES)
            used[static_cast<size_t>(i.lab)] = 1;
        if (i.kind == vqcik::CASES)
            for (const gwcase &k : i.cases())
                used[static_cast<size_t>(k.label)] = 1;
    }
    std::vector<vqcins> &c = *code;
    inplace out{c};
    bool changed = false, dead = false;
    for (size_t n = 0; n < c.size(); ++n) {
        vqcins &i = c[n];
        if (i.kind == vqcik::LABEL) {
            if (!used[static_cast<size_t>(i.lab)]) {
                changed = true;
                continue;
            }
            dead = false;
            out.push_back(std::move(i));
            continue;
        }
        if (dead) {
            changed = true;
            continue;
        }
        if (isjmp(i)) {
            bool next = false;
            for (size_t j = n + 1; j < c.size() && c[j].kind == vqcik::LABEL; ++j)
                next |= c[j].lab == i.lab;
            if (next) {
                changed = true;
                continue;
            }
        }
        dead = vqcisend(i);
        out.push_back(std::move(i));
    }
    c.resize(out.size());
    return changed;
}

// A discard right before a return: the return drops the stack anyway.
bool vqcoptdiscard(std::vector<vqcins> *code, int)
{
    return dropbefore(code, OP_DISCARD, false, [](const vqcins &next) { return isop(next, OP_RETURN); });
}

// A line record before another, a return or an unconditional jump (labels
// between them run nothing) marks nothing that can fail, and would hide the
// jump from the threading.
bool vqcoptlines(std::vector<vqcins> *code, int)
{
    return dropbefore(code, OP_LINE, true, [](const vqcins &next) {
        return isop(next, OP_LINE) || isop(next, OP_RETURN) || isjmp(next);
    });
}

void vqcopt(std::vector<vqcins> *code, int nlabels, uint32_t set)
{
    for (int round = 0; round < 32; ++round) {
        bool changed = false;
        for (const vqcoptrule &r : rules)
            if (set & r.bit)
                changed |= r.apply(code, nlabels);
        if (!changed)
            return;
    }
}

const vqcoptrule *vqcoptfind(std::string_view name)
{
    for (const vqcoptrule &r : rules)
        if (name == r.name)
            return &r;
    return nullptr;
}
