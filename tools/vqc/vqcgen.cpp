// Code generation: the declarations to the writer's model of the game file.
// Names are resolved first (every object, class and function of every file
// gets its object number, in the order of declaration), then each body is
// compiled to a list of instructions, tidied by the rules of vqcopt.cpp
// (constants are computed there, not here) and encoded with the writer's code
// builder.
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "format/bifnum.h"
#include "format/cp437.h"
#include "format/le.h"
#include "format/opc.h"
#include "format/prp.h"
#include "gwtext.h"
#include "vqc.h"
#include "vqcopt.h"

namespace {

// ---- built-ins -------------------------------------------------------------

struct bifrule {
    // Turns the parsed declarations into the writer's model of a game. run() drives the work:
    // collect() first numbers the globals and properties and notes which functions and methods
    // give a value, so bodies may refer forward; then each declaration becomes items in the
    // model's sections. compile() resets the per-body state held in gen, walks statements and
    // expressions to append instructions whose jumps name label ids, and passes the list through
    // tidy() and encode() to get bytes. Errors go to the context and generation carries on, so the
    // result counts only when none was reported.
    int8_t min, max;   // accepted argument counts; max -1: any
    bool value;        // pushes a result
};

// Argument counts and results of the built-ins, by number.
constexpr bifrule bifrules[BIF_COUNT] = {
#define BIF_RULE(name, index, handler, least, most, value) {least, most, value},
    BIF_TABLE(BIF_RULE)
#undef BIF_RULE
};

// The edit distance of two names (insertions, deletions, replacements and
// swaps of neighbours), or more than limit when it is larger than limit.
size_t editdistance(std::string_view a, std::string_view b, size_t limit)
{
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit)
        return limit + 1;
    std::vector<size_t> prev2(b.size() + 1), prev(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], prev2[j - 2] + 1);
        }
        prev2.swap(prev);
        prev.swap(row);
    }
    return prev[b.size()];
}

// A word in lower case (the vocabulary's words are compared and stored so).
std::string lowered(std::string_view w)
{
    std::string l(w);
    for (char &c : l)
        c = static_cast<char>(cp437tolower(static_cast<unsigned char>(c)));
    return l;
}

// " (did you mean 'NAME'?)" for the known name nearest to a misspelt one
// (a third of its letters wrong at most; case counts as half a mistake), or
// nothing when none is that near.
template <typename names>
std::string didyoumean(const std::string &name, const names &known)
{
    std::string lname = lowered(name);
    size_t limit = std::max<size_t>(1, name.size() / 3);
    std::string best;
    size_t bestd = SIZE_MAX;
    for (const auto &k : known) {
        std::string_view cand = k;
        if (cand == name)
            continue;
        size_t d = editdistance(lname, lowered(cand), limit);
        if (d > limit)
            continue;
        // Twice the distance, plus one when the letters' cases differ too.
        size_t score = 2 * d + (editdistance(name, cand, limit) != d ? 1 : 0);
        if (score < bestd || (score == bestd && cand < best)) {
            bestd = score;
            best = std::string(cand);
        }
    }
    return best.empty() ? std::string() : " (did you mean '" + best + "'?)";
}

// The index found is both the built-in's number in the byte code and its row in bifrules. Names
// are compared exactly, and an unknown name gives nullopt.
std::optional<uint16_t> biffind(std::string_view name)
{
    for (uint16_t i = 0; i < BIF_COUNT; ++i)
        if (bifnames[i] == name)
            return i;
    return std::nullopt;
}

// ---- instructions ----------------------------------------------------------

using ins = vqcins;
using ik = vqcik;

std::vector<uint8_t> encode(const std::vector<ins> &code, int nlabels)
{
    gwcode c;
    // Room for what the body needs (a few bytes an instruction), made once.
    c.bytes.reserve(code.size() * 4);
    c.labels.reserve(static_cast<size_t>(nlabels));
    c.fixes.reserve(static_cast<size_t>(nlabels) * 2);
    std::vector<int> map(static_cast<size_t>(nlabels));
    for (int &m : map)
        m = gwlabel(&c);
    for (const ins &i : code) {
        switch (i.kind) {
        case ik::LABEL:
            gwplace(&c, map[static_cast<size_t>(i.lab)]);
            break;
        case ik::JUMP:
            gwij(&c, i.op, map[static_cast<size_t>(i.lab)]);
            break;
        case ik::CASES: {
            std::vector<gwcase> cs = i.cases();
            for (gwcase &k : cs)
                k.label = map[static_cast<size_t>(k.label)];
            gwcases(&c, cs, map[static_cast<size_t>(i.lab)]);
            break;
        }
        case ik::OP:
            if (i.op == OP_LINE) {
                // The source reference (the file's SRC record), then the line.
                uint8_t rec[6];
                lewr16(rec, static_cast<uint16_t>(i.a));
                lewr32(rec + 2, static_cast<uint32_t>(i.b));
                gwiline(&c, OP_LINE, rec);
            } else if (i.op == OP_SAY || i.op == OP_PUSHSTR)
                gwis(&c, i.op, i.str());
            else if (i.op == OP_PUSHLST)
                gwil(&c, i.op, i.list());
            else {
                const opcinfo *o = opcfind(i.op);
                int n = opclayoutops[o->opclay].n;
                int64_t v[3] = {i.a, i.b, i.c};
                gwi(&c, i.op, std::span<const int64_t>(v, static_cast<size_t>(n)));
            }
            break;
        }
    }
    return gwcodeend(&c);
}

// ---- the generator ---------------------------------------------------------

enum class gk : uint8_t { FUNCTION, OBJECT, CLASS };

// What a global name stands for. decl points into the declarations given to vqcgen(), which must
// outlive the generator; run() also compares it to tell the accepted declaration from a later one
// of the same name.
struct global {
    gk kind;
    mcmon num;
    const vqcdecl *decl;
};

// Hash tables and sets of names that are looked up by views of the tree's
// names without a copy.
struct namehash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename T>
using namemap = std::unordered_map<std::string, T, namehash, std::equal_to<>>;
using nameset = std::set<std::string, std::less<>>;

// A name in scope: a local's number (>= 1) or an argument's (<= -1).
struct scopename {
    std::string_view name;
    int num;
};

// The declaration that holds a local slot at the moment, kept for the warning about unused
// variables. An empty name means the slot has nothing left to report.
struct localinfo {
    vqcpos pos;
    std::string name;
    bool used = false;
};

// Label ids that break and continue jump to inside the innermost loop or switch.
struct loopctx {
    int brk, cont;   // cont -1: a switch (continue goes to an outer loop)
};

struct gen {
    vqccx *cx;
    const std::vector<vqcdecl> &decls;
    // Looked up for every name; their order never reaches the game file.
    namemap<global> globals;
    namemap<propid> props;
    namemap<propid> fixedprops;                // the fixed names met so far
    propid nextprop = gwtextfirstprop();
    std::map<std::string, bool, std::less<>> fnvalue;   // function -> returns a value somewhere
    std::map<propid, int> propvalue;           // 1 some definition gives a value; 0 only methods that give none
    // For the warning on properties that nothing defines: those objects and
    // property declarations define, those assigned or named with & anywhere,
    // and where each property read is first read.
    nameset propdefined, propmentioned;
    std::vector<std::pair<std::string, vqcpos>> propreads;
    nameset propread;

    void readprop(std::string_view name, vqcpos pos)
    {
        if (propread.emplace(name).second)
            propreads.push_back({std::string(name), pos});
    }

    // A warning for each property read somewhere but never defined, set or
    // named with & (a misspelt property is nil when the game runs).
    void undefinedprops()
    {
        std::vector<std::string> known(propdefined.begin(), propdefined.end());
        for (propid n : gwtextfixednums())
            known.push_back(std::string(gwtextfixedname(n)));
        for (auto &[name, pos] : propreads)
            if (!propdefined.count(name) && !propmentioned.count(name) && !gwtextfixedprop(name))
                vqcwarn(cx, pos, "property or method '" + name + "' is used but defined nowhere in the game (so "
                                     "it is nil)" + didyoumean(name, known));
    }

    // State of the body being compiled.
    std::vector<ins> code;
    int nlabels = 0;
    // The names in scope, innermost last, and where each scope's begin (the
    // names stay in the body's tree or declaration while it is compiled).
    std::vector<scopename> scopenames;
    std::vector<size_t> scopes;
    // Indexed by slot number less one. An entry is taken over when a later block reuses the slot,
    // and the vector does not shrink within a body.
    std::vector<localinfo> locals;
    // nlocals counts the slots in use now and falls when a block ends; maxlocals keeps the highest
    // count, which is what the body has to reserve on entry.
    int nlocals = 0, maxlocals = 0;
    std::vector<loopctx> loops;
    bool inmethod = false;
    std::string methodprop;

    // When set, the same declarations: an object or class nothing inherits
    // from loses its properties and its vocabulary (but for the verbs and
    // prepositions, which the whole game's are checked against at the end)
    // once generated, so that the game's model takes their place.
    std::vector<vqcdecl> *release = nullptr;
    std::unordered_set<std::string> inherited;   // the names of the supers of every declaration
    gwobjbuf objbuf;                             // the record of the object being generated
    // The superclasses and words of the object being generated.
    std::vector<mcmon> scratchsupers;
    std::vector<const vqcword *> scratchwords;
    std::vector<uint8_t> propseen = std::vector<uint8_t>(65536);   // by property number, for the object being generated

    gen(vqccx *c, const std::vector<vqcdecl> &d) : cx(c), decls(d) {}

    // ---- names -----------------------------------------------------------

    propid prop(std::string_view name)
    {
        // A name numbered here is never a fixed one: looked up first, the
        // fixed names are searched only for names not seen before.
        auto it = props.find(name);
        if (it != props.end())
            return it->second;
        auto fx = fixedprops.find(name);
        if (fx != fixedprops.end())
            return fx->second;
        if (auto f = gwtextfixedprop(name)) {
            fixedprops.emplace(name, *f);
            return *f;
        }
        propid n = nextprop++;
        while (!gwtextfixedname(n).empty())
            n = nextprop++;
        props.emplace(name, n);
        return n;
    }

    const global *find(std::string_view name) const
    {
        auto it = globals.find(name);
        return it == globals.end() ? nullptr : &it->second;
    }

    int label() { return nlabels++; }
    void place(int l)
    {
        lastfile = -1;
        ins i;
        i.kind = ik::LABEL;
        i.lab = l;
        code.push_back(std::move(i));
    }
    // Every operand the generator makes fits in 32 bits (numbers, object,
    // property and line numbers, counts).
    void op(uint8_t o, int64_t a = 0, int64_t b = 0, int64_t c = 0)
    {
        ins i;
        i.op = o;
        i.a = static_cast<int32_t>(a);
        i.b = static_cast<int32_t>(b);
        i.c = static_cast<int32_t>(c);
        code.push_back(std::move(i));
    }
    void jump(uint8_t o, int l)
    {
        ins i;
        i.kind = ik::JUMP;
        i.op = o;
        i.lab = l;
        code.push_back(std::move(i));
    }
    // The line record of the last statement, while control cannot have come
    // from elsewhere since (no label placed).
    int lastfile = -1, lastline = 0;

    // A line record for the code that follows, unless the one in force
    // already names that line.
    // The line of a position; the statements of a body come in order, so
    // the lines just after that of the one before are looked at first.
    int linefile = -1;
    size_t lineat = 0;   // index in the file's line starts of the line found last
    int lineof(vqcpos pos)
    {
        const std::vector<uint32_t> &ls = cx->files[static_cast<size_t>(pos.file)].lines;
        if (pos.file == linefile && pos.off >= ls[lineat])
            for (int k = 0; k < 32; ++k) {
                if (lineat + 1 == ls.size() || ls[lineat + 1] > pos.off)
                    return static_cast<int>(lineat + 1);
                ++lineat;
            }
        int l, c;
        vqclinecol(cx, pos, &l, &c);
        linefile = pos.file;
        lineat = static_cast<size_t>(l - 1);
        return l;
    }

    void line(vqcpos pos)
    {
        if (!cx->lines || pos.file < 0 || pos.file > 0xFFFF)
            return;
        int l = lineof(pos);
        if (!code.empty() && code.back().kind == ik::OP && code.back().op == OP_LINE)
            code.pop_back();
        else if (lastfile == pos.file && lastline == l)
            return;
        lastfile = pos.file;
        lastline = l;
        op(OP_LINE, pos.file, l);
    }

    void opstr(uint8_t o, std::string_view s)
    {
        ins i;
        i.op = o;
        i.more().str = s;
        code.push_back(std::move(i));
    }

    int lookuplocal(std::string_view name)
    {
        for (size_t i = scopenames.size(); i-- > 0;)
            if (scopenames[i].name == name) {
                int n = scopenames[i].num;
                if (n > 0)
                    locals[static_cast<size_t>(n - 1)].used = true;
                return n;
            }
        return 0;
    }

    // ---- constants -------------------------------------------------------

    // The value of a constant expression, or nothing. Numbers wrap at 32 bits.
    std::optional<gwval> fold(const vqcexpr *e, bool names = true)
    {
        switch (e->kind) {
        case ek::NUM: return gwvnum(e->num);
        case ek::SSTR: return gwvsstr(e->name);
        case ek::NIL: return gwvnil();
        case ek::TRUE: return gwvtrue();
        case ek::PROPPTR:
            propmentioned.emplace(e->name);
            return gwvpn(prop(e->name));
        case ek::NAME: {
            if (!names || lookuplocal(e->name) != 0)
                return std::nullopt;
            const global *g = find(e->name);
            if (!g)
                return std::nullopt;
            return g->kind == gk::FUNCTION ? gwvfn(g->num) : gwvobj(g->num);
        }
        case ek::LIST: {
            std::vector<gwval> el;
            for (auto &k : e->kids) {
                auto v = fold(k, names);
                if (!v)
                    return std::nullopt;
                el.push_back(std::move(*v));
            }
            return gwvlist(std::move(el));
        }
        case ek::NEG: {
            auto v = fold(e->kids[0], false);
            if (v && v->type == DT_NUMBER)
                return gwvnum(static_cast<int32_t>(0u - static_cast<uint32_t>(v->num)));
            return std::nullopt;
        }
        case ek::BIN: {
            auto l = fold(e->kids[0], false);
            if (!l)
                return std::nullopt;
            auto r = fold(e->kids[1], false);
            if (!r)
                return std::nullopt;
            if (l->type == DT_NUMBER && r->type == DT_NUMBER) {
                uint32_t a = static_cast<uint32_t>(l->num), b = static_cast<uint32_t>(r->num);
                switch (e->op) {
                case tk::PLUS: return gwvnum(static_cast<int32_t>(a + b));
                case tk::MINUS: return gwvnum(static_cast<int32_t>(a - b));
                case tk::STAR: return gwvnum(static_cast<int32_t>(a * b));
                case tk::SLASH:
                    if (r->num == 0 || (l->num == INT32_MIN && r->num == -1))
                        return std::nullopt;
                    return gwvnum(l->num / r->num);
                default: return std::nullopt;
                }
            }
            if (l->type == DT_SSTRING && r->type == DT_SSTRING && e->op == tk::PLUS &&
                l->text.size() + r->text.size() <= 0xFFF0)
                return gwvsstr(l->text + r->text);
            return std::nullopt;
        }
        default:
            return std::nullopt;
        }
    }

    // The value of a single constant (a number, string, nil, true, &property,
    // or the name of an object or function), or nothing. Expressions of
    // constants are computed by the folding rule.
    std::optional<gwval> leaf(const vqcexpr *e)
    {
        switch (e->kind) {
        case ek::PROPPTR: case ek::NUM: case ek::SSTR: case ek::NIL: case ek::TRUE: case ek::NAME:
            return fold(e);
        default:
            return std::nullopt;
        }
    }

    void pushconst(const gwval &v)
    {
        switch (v.type) {
        case DT_NUMBER: op(OP_PUSHNUM, v.num); break;
        case DT_SSTRING: opstr(OP_PUSHSTR, v.text); break;
        case DT_NIL: op(OP_PUSHNIL); break;
        case DT_TRUE: op(OP_PUSHTRUE); break;
        case DT_OBJECT: op(OP_PUSHOBJ, v.word); break;
        case DT_FUNCPTR: op(OP_PUSHFN, v.word); break;
        case DT_PROPNUM: op(OP_PUSHPN, v.word); break;
        case DT_LIST: {
            ins i;
            i.op = OP_PUSHLST;
            i.more().list = v.elems;
            code.push_back(std::move(i));
            break;
        }
        default: break;
        }
    }

    // ---- expressions -----------------------------------------------------

    static bool pure(const vqcexpr *e)
    {
        switch (e->kind) {
        case ek::NUM: case ek::SSTR: case ek::NIL: case ek::TRUE: case ek::SELF: case ek::NAME:
        case ek::PROPPTR: case ek::ARGCOUNT:
            return true;
        case ek::LIST: case ek::NEG: case ek::NOT: case ek::BIN: case ek::AND: case ek::OR: case ek::COND:
            return std::all_of(e->kids.begin(), e->kids.end(), [](auto &k) { return pure(k); });
        default:
            return false;
        }
    }

    void args(std::span<vqcexpr *const> kids, size_t from)
    {
        for (size_t i = kids.size(); i-- > from;)
            expr(kids[i]);
    }

    int argc(const vqcexpr *e, size_t n)
    {
        // After the error the count is cut to 255, so the instruction can still be built and later
        // errors can be found.
        if (n > 255) {
            vqcerror(cx, e->pos, "more than 255 arguments");
            return 255;
        }
        return static_cast<int>(n);
    }

    // Where an expression begins (a binary operation's position is its operator's).
    static vqcpos start(const vqcexpr *e)
    {
        vqcpos p = e->pos;
        for (auto &k : e->kids) {
            vqcpos q = start(k);
            if (q.file == p.file && q.off < p.off)
                p = q;
        }
        return p;
    }

    void novalue(const vqcexpr *e, const std::string &what) { vqcerror(cx, e->pos, what + " gives no value"); }

    // Push the value of e (want) or compute it for its effects only (the
    // statement's discard follows).
    void expr(const vqcexpr *e, bool want = true)
    {
        if (auto v = leaf(e)) {
            if (want)
                pushconst(*v);
            return;
        }
        switch (e->kind) {
        case ek::NUM: case ek::SSTR: case ek::NIL: case ek::TRUE: case ek::PROPPTR:
            break;  // folded above
        case ek::SELF:
            if (!inmethod)
                vqcerror(cx, e->pos, "'self' outside a method");
            op(OP_PUSHSELF);
            break;
        case ek::ARGCOUNT:
            op(OP_ARGC);
            break;
        case ek::NAME: {
            int l = lookuplocal(e->name);
            if (l != 0) {
                op(OP_GETLCL, l);
                break;
            }
            if (biffind(e->name))
                vqcerror(cx, e->pos, "built-in '" + std::string(e->name) + "' must be called: " + std::string(e->name) +
                                         "(...)");
            else
                unknown(e);
            op(OP_PUSHNIL);
            break;
        }
        case ek::LIST: {
            if (e->kids.size() > 0xFFFF)
                vqcerror(cx, e->pos, "a list of more than 65535 elements");
            args(e->kids, 0);
            op(OP_MAKELIST, static_cast<int64_t>(std::min<size_t>(e->kids.size(), 0xFFFF)));
            break;
        }
        case ek::INDEX:
            expr(e->kids[0]);
            expr(e->kids[1]);
            op(OP_INDEX);
            break;
        case ek::PROP: {
            propid p = prop(e->name);
            readprop(e->name, e->pos);
            if (want)
                checkpropvalue(e, p);
            args(e->kids, 1);
            int n = argc(e, e->kids.size() - 1);
            const vqcexpr *o = e->kids[0];
            if (o->kind == ek::SELF) {
                if (!inmethod)
                    vqcerror(cx, o->pos, "'self' outside a method");
                op(OP_GETPSELF, n, p);
            } else if (auto v = fold(o); v && v->type == DT_OBJECT) {
                op(OP_GETPOBJ, n, v->word, p);
            } else {
                expr(o);
                op(OP_GETP, n, p);
            }
            break;
        }
        case ek::PROPPTRCALL: {
            args(e->kids, 2);
            int n = argc(e, e->kids.size() - 2);
            if (e->kids[0]->kind == ek::SELF) {
                if (!inmethod)
                    vqcerror(cx, e->kids[0]->pos, "'self' outside a method");
                expr(e->kids[1]);
                op(OP_GETPPTRSELF, n);
            } else {
                expr(e->kids[0]);
                expr(e->kids[1]);
                op(OP_GETPPTR, n);
            }
            break;
        }
        case ek::INHERITED: {
            if (!inmethod)
                vqcerror(cx, e->pos, "'inherited' outside a method");
            args(e->kids, 0);
            readprop(e->name, e->pos);
            op(OP_INHERIT, argc(e, e->kids.size()), prop(e->name));
            break;
        }
        case ek::INHPTR: {
            if (!inmethod)
                vqcerror(cx, e->pos, "'inherited' outside a method");
            args(e->kids, 1);
            expr(e->kids[0]);
            op(OP_INHPTR, argc(e, e->kids.size() - 1));
            break;
        }
        case ek::CALL:
            call(e, want);
            break;
        case ek::CALLPTR:
            args(e->kids, 1);
            expr(e->kids[0]);
            op(OP_CALLPTR, argc(e, e->kids.size() - 1));
            break;
        case ek::NEG:
            expr(e->kids[0]);
            op(OP_NEG);
            break;
        case ek::BIN: {
            static const std::map<tk, uint8_t> ops = {
                {tk::PLUS, OP_ADD}, {tk::MINUS, OP_SUB}, {tk::STAR, OP_MUL}, {tk::SLASH, OP_DIV},
                {tk::EQ, OP_EQ},    {tk::NE, OP_NE},     {tk::LT, OP_LT},    {tk::LE, OP_LE},
                {tk::GT, OP_GT},    {tk::GE, OP_GE},
            };
            if (e->op == tk::SLASH) {
                auto r = fold(e->kids[1], false);
                if (r && r->type == DT_NUMBER && r->num == 0)
                    vqcwarn(cx, e->pos, "division by zero");
            }
            expr(e->kids[0]);
            expr(e->kids[1]);
            op(ops.at(e->op));
            break;
        }
        case ek::NOT: case ek::AND: case ek::OR: {
            // A truth value: true or nil.
            int f = label(), end = label();
            cond(e, f, false);
            op(OP_PUSHTRUE);
            jump(OP_JMP, end);
            place(f);
            op(OP_PUSHNIL);
            place(end);
            break;
        }
        case ek::COND: {
            int f = label(), end = label();
            cond(e->kids[0], f, false);
            expr(e->kids[1]);
            jump(OP_JMP, end);
            place(f);
            expr(e->kids[2]);
            place(end);
            break;
        }
        case ek::ASSIGN:
            assign(e->kids[0], e->op, e->kids[1], false, e);
            break;
        case ek::INCDEC:
            assign(e->kids[0], e->op, nullptr, e->post && want, e);
            break;
        }
    }

    // The names a misspelt one may have meant: the globals of a kind
    // (objects and classes, functions, or both) and the locals in scope.
    std::vector<std::string> known(bool objects, bool functions, bool inscope)
    {
        std::vector<std::string> v;
        for (auto &[name, g] : globals)
            if (g.kind == gk::FUNCTION ? functions : objects)
                v.push_back(name);
        if (inscope)
            for (const scopename &n : scopenames)
                v.push_back(std::string(n.name));
        if (functions && inscope)
            for (std::string_view b : bifnames)
                v.push_back(std::string(b));
        return v;
    }

    void unknown(const vqcexpr *e)
    {
        std::string n(e->name);
        if (gwtextfixedprop(n) || props.count(n))
            vqcerror(cx, e->pos, "unknown name '" + n + "' (a property of this object is written self." + n + ")");
        else
            vqcerror(cx, e->pos, "unknown name '" + n + "'" + didyoumean(n, known(true, true, true)));
    }

    void checkpropvalue(const vqcexpr *e, propid p)
    {
        auto it = propvalue.find(p);
        if (it != propvalue.end() && it->second == 0)
            vqcwarn(cx, e->pos, "the value of '" + std::string(e->name) + "' is used, but no method '" + std::string(e->name) +
                                    "' returns a value");
    }

    void call(const vqcexpr *e, bool want)
    {
        const std::string n(e->name);
        int l = lookuplocal(n);
        if (l != 0) {
            args(e->kids, 0);
            op(OP_GETLCL, l);
            op(OP_CALLPTR, argc(e, e->kids.size()));
            return;
        }
        if (const global *g = find(n)) {
            if (g->kind != gk::FUNCTION) {
                vqcerror(cx, e->pos, "'" + n + "' is an object, not a function");
                return;
            }
            const vqcbody &b = g->decl->body;
            size_t np = b.params.size(), na = e->kids.size();
            if (b.varargs ? na < np : na != np)
                vqcerror(cx, e->pos, "function '" + n + "' takes " + (b.varargs ? "at least " : "") +
                                         std::to_string(np) + " argument" + (np == 1 ? "" : "s") + ", not " +
                                         std::to_string(na));
            if (want && !fnvalue[n])
                vqcwarn(cx, e->pos, "the value of '" + n + "(...)' is used, but '" + n + "' never returns a value");
            args(e->kids, 0);
            op(OP_CALL, argc(e, na), g->num);
            return;
        }
        if (auto b = biffind(n)) {
            const bifrule &r = bifrules[*b];
            int na = static_cast<int>(e->kids.size());
            if (na < r.min || (r.max >= 0 && na > r.max)) {
                std::string want_ = r.min == r.max ? std::to_string(r.min)
                                    : r.max < 0 ? "at least " + std::to_string(r.min)
                                                : std::to_string(r.min) + " or " + std::to_string(r.max);
                vqcerror(cx, e->pos, "built-in '" + n + "' takes " + want_ + " argument" +
                                         (r.max == 1 && r.min == 1 ? "" : "s") + ", not " + std::to_string(na));
            }
            if (want && !r.value && *b != BIF_outhide)
                novalue(e, "built-in '" + n + "'");
            args(e->kids, 0);
            op(OP_BUILTIN, argc(e, e->kids.size()), *b);
            return;
        }
        if (gwtextfixedprop(n) || props.count(n))
            vqcerror(cx, e->pos, "unknown function '" + n + "' (a method of this object is called self." + n +
                                     "(...))");
        else
            vqcerror(cx, e->pos, "unknown function '" + n + "'" + didyoumean(n, known(false, true, true)));
    }

    static uint8_t opa(tk t)
    {
        switch (t) {
        case tk::PLUSEQ: return OPA_ADD;
        case tk::MINUSEQ: return OPA_SUB;
        case tk::STAREQ: return OPA_MUL;
        case tk::SLASHEQ: return OPA_DIV;
        case tk::INC: return OPA_INC;
        case tk::DEC: return OPA_DEC;
        default: return OPA_SET;
        }
    }

    // An assignment: value (none for ++ and --) into target. old: yield the
    // old value (x++), else the new one.
    void assign(const vqcexpr *t, tk how, const vqcexpr *value, bool old, const vqcexpr *at)
    {
        uint8_t o = opa(how);
        auto code_ = [&](uint8_t dest) {
            uint8_t c = static_cast<uint8_t>(OPA_FIRST | (o << OPA_OPSHIFT) | dest);
            if (o != OPA_SET && !old)
                c |= OPA_NEW;
            return c;
        };
        if (value)
            expr(value);
        if (t->kind == ek::NAME) {
            int l = lookuplocal(t->name);
            if (l == 0) {
                if (find(t->name))
                    vqcerror(cx, t->pos, "cannot assign to '" + std::string(t->name) + "': only local variables, properties "
                                                                          "and list elements can be assigned");
                else
                    unknown(t);
                return;
            }
            op(code_(OPA_LCL), l);
        } else if (t->kind == ek::PROP) {
            expr(t->kids[0]);
            propmentioned.emplace(t->name);
            op(code_(OPA_PROP), prop(t->name));
        } else if (t->kind == ek::INDEX) {
            // The assignment yields the new list, which goes back where the
            // old one came from.
            const vqcexpr *lst = t->kids[0];
            expr(lst);
            expr(t->kids[1]);
            op(code_(OPA_IDX));
            if (lst->kind == ek::NAME) {
                int l = lookuplocal(lst->name);
                if (l == 0)
                    vqcerror(cx, lst->pos, "an element can be assigned only in a list held by a local variable or "
                                           "a property");
                op(OP_SETLCL, l);
            } else {
                expr(lst->kids[0]);
                propmentioned.emplace(lst->name);
                op(OP_SETP, prop(lst->name));
            }
        } else {
            vqcerror(cx, at->pos, "cannot assign through a property pointer");
        }
    }

    // Jump to l when e is true (jumpif) or false. nil and 0 are false; every
    // other value is true.
    void cond(const vqcexpr *e, int l, bool jumpif)
    {
        // A constant string, list, object, function or property pointer is
        // true; jf would leave it on the stack. Numbers, nil and true are
        // tested by the code (and folded by the rules).
        if (e->kind != ek::BIN && e->kind != ek::NEG)
            if (auto v = fold(e); v && v->type != DT_NIL && v->type != DT_TRUE && v->type != DT_NUMBER) {
                if (jumpif)
                    jump(OP_JMP, l);
                return;
            }
        switch (e->kind) {
        case ek::NOT:
            cond(e->kids[0], l, !jumpif);
            return;
        case ek::AND:
            if (!jumpif) {
                cond(e->kids[0], l, false);
                cond(e->kids[1], l, false);
            } else {
                int skip = label();
                cond(e->kids[0], skip, false);
                cond(e->kids[1], l, true);
                place(skip);
            }
            return;
        case ek::OR:
            if (jumpif) {
                cond(e->kids[0], l, true);
                cond(e->kids[1], l, true);
            } else {
                int skip = label();
                cond(e->kids[0], skip, true);
                cond(e->kids[1], l, false);
                place(skip);
            }
            return;
        default:
            break;
        }
        expr(e);
        if (!jumpif) {
            jump(OP_JF, l);
        } else {
            // OP_JT refuses objects and strings; jf over a jmp takes them as true.
            int skip = label();
            jump(OP_JF, skip);
            jump(OP_JMP, l);
            place(skip);
        }
    }

    // ---- statements ------------------------------------------------------

    // Whether control can run off the end of s (for unreachable-code warnings
    // and the return added at the end of a body).
    static bool falls(const vqcstmt *s)
    {
        switch (s->kind) {
        case sk::RETURN: case sk::PASS: case sk::EXIT: case sk::ABORT: case sk::ASKDO: case sk::ASKIO:
        case sk::BREAK: case sk::CONTINUE:
            return false;
        case sk::BLOCK:
            for (auto &b : s->body)
                if (b && !falls(b))
                    return false;
            return true;
        case sk::IF:
            return s->body.size() < 2 || !s->body[0] || !s->body[1] || falls(s->body[0]) ||
                   falls(s->body[1]);
        default:
            return true;
        }
    }

    void stmts(std::span<vqcstmt *const> list)
    {
        bool warned = false;
        for (size_t i = 0; i < list.size(); ++i) {
            if (!list[i])
                continue;
            stmt(list[i]);
            if (!warned && !falls(list[i]) && i + 1 < list.size() && list[i + 1] &&
                list[i + 1]->kind != sk::EMPTY) {
                vqcwarn(cx, list[i + 1]->pos, "unreachable code");
                warned = true;
            }
        }
    }

    void pushscope() { scopes.push_back(scopenames.size()); }
    void popscope()
    {
        size_t from = scopes.back();
        nlocals -= static_cast<int>(std::count_if(scopenames.begin() + static_cast<std::ptrdiff_t>(from), scopenames.end(),
                                                  [](const scopename &n) { return n.num > 0; }));
        scopenames.resize(from);
        scopes.pop_back();
    }
    void noscopes()
    {
        scopenames.clear();
        scopes.clear();
    }
    bool inthisscope(std::string_view name) const
    {
        for (size_t i = scopes.back(); i < scopenames.size(); ++i)
            if (scopenames[i].name == name)
                return true;
        return false;
    }

    void body(const vqcstmt *s)
    {
        // Any single statement used as a body gets a scope of its own, so a local declared there
        // does not reach the code after it. A block is unpacked here rather than passed to stmt(),
        // which would call back into this method.
        pushscope();
        if (s->kind == sk::BLOCK)
            stmts(s->body);
        else
            stmt(s);
        popscope();
    }

    void stmt(const vqcstmt *s)
    {
        if (s->kind != sk::BLOCK && s->kind != sk::EMPTY)
            line(s->pos);
        switch (s->kind) {
        case sk::EMPTY:
            break;
        case sk::EXPR:
            if (pure(s->e)) {
                vqcwarn(cx, s->pos, "this expression has no effect");
                size_t n = code.size();
                expr(s->e, false);  // still resolves its names
                code.resize(n);
                break;
            }
            expr(s->e, false);
            op(OP_DISCARD);
            break;
        case sk::SAY:
            opstr(OP_SAY, s->text);
            break;
        case sk::BLOCK:
            body(s);
            break;
        case sk::LOCAL:
            for (const vqclocal &l : s->locals) {
                if (inthisscope(l.name)) {
                    vqcerror(cx, l.pos, "'" + std::string(l.name) + "' is already declared in this block");
                    continue;
                }
                if (l.init)
                    expr(l.init);
                int n = ++nlocals;
                maxlocals = std::max(maxlocals, nlocals);
                if (static_cast<size_t>(n) > locals.size())
                    locals.resize(static_cast<size_t>(n));
                // A slot is reused by a later block; its use is tracked per declaration.
                reportunused(n);
                locals[static_cast<size_t>(n - 1)] = localinfo{l.pos, std::string(l.name), false};
                scopenames.push_back({l.name, n});
                if (l.init) {
                    op(OP_SETLCL, n);
                    op(OP_DISCARD);
                } else if ((static_cast<size_t>(n) < slotdirty.size() && slotdirty[static_cast<size_t>(n)]) ||
                           !loops.empty()) {
                    op(OP_PUSHNIL);
                    op(OP_SETLCL, n);
                    op(OP_DISCARD);
                }
                if (static_cast<size_t>(n) >= slotdirty.size())
                    slotdirty.resize(static_cast<size_t>(n) + 1);
                slotdirty[static_cast<size_t>(n)] = 1;
            }
            break;
        case sk::IF: {
            int f = label();
            cond(s->e, f, false);
            body(s->body[0]);
            if (s->body.size() > 1) {
                int end = label();
                jump(OP_JMP, end);
                place(f);
                body(s->body[1]);
                place(end);
            } else {
                place(f);
            }
            break;
        }
        case sk::WHILE: {
            int top = label(), test = label(), end = label();
            jump(OP_JMP, test);
            place(top);
            loops.push_back({end, test});
            body(s->body[0]);
            loops.pop_back();
            place(test);
            line(start(s->e));
            cond(s->e, top, true);
            place(end);
            break;
        }
        case sk::DO: {
            int top = label(), test = label(), end = label();
            place(top);
            loops.push_back({end, test});
            body(s->body[0]);
            loops.pop_back();
            place(test);
            line(start(s->e));
            cond(s->e, top, true);
            place(end);
            break;
        }
        case sk::FOR: {
            int top = label(), test = label(), next = label(), end = label();
            if (s->init)
                effect(s->init);
            jump(OP_JMP, test);
            place(top);
            loops.push_back({end, next});
            body(s->body[0]);
            loops.pop_back();
            place(next);
            if (s->step) {
                line(start(s->step));
                effect(s->step);
            }
            place(test);
            if (s->e) {
                line(start(s->e));
                cond(s->e, top, true);
            }
            else
                jump(OP_JMP, top);
            place(end);
            break;
        }
        case sk::BREAK:
            if (loops.empty())
                vqcerror(cx, s->pos, "'break' outside a loop or switch");
            else
                jump(OP_JMP, loops.back().brk);
            break;
        case sk::CONTINUE: {
            auto it = std::find_if(loops.rbegin(), loops.rend(), [](auto &l) { return l.cont >= 0; });
            if (it == loops.rend())
                vqcerror(cx, s->pos, "'continue' outside a loop");
            else
                jump(OP_JMP, it->cont);
            break;
        }
        case sk::RETURN:
            if (s->e) {
                expr(s->e);
                op(OP_RETVAL);
            } else {
                op(OP_RETURN);
            }
            break;
        case sk::PASS:
            if (!inmethod)
                vqcerror(cx, s->pos, "'pass' outside a method");
            op(OP_PASS, prop(s->text.empty() ? methodprop : s->text));
            break;
        case sk::EXIT: op(OP_ENDCMD); break;
        case sk::ABORT: op(OP_CANCELCMD); break;
        case sk::ASKDO: op(OP_ASKDIRECT); break;
        case sk::ASKIO: {
            auto v = fold(s->e);
            if (!v || v->type != DT_OBJECT)
                vqcerror(cx, start(s->e), "askio takes an object named in the source (a preposition)");
            op(OP_ASKINDIRECT, v && v->type == DT_OBJECT ? v->word : 0);
            break;
        }
        case sk::SWITCH:
            switchstmt(s);
            break;
        }
    }

    std::vector<uint8_t> slotdirty;   // by local slot: a previous declaration used it

    void reportunused(int n)
    {
        // Clearing the name makes a second call for the same slot silent, so each declaration is
        // reported once at most, either when its slot is reused or at the end of the body.
        if (static_cast<size_t>(n) <= locals.size()) {
            localinfo &li = locals[static_cast<size_t>(n - 1)];
            if (!li.name.empty() && !li.used)
                vqcwarn(cx, li.pos, "local variable '" + li.name + "' is never used");
            li.name.clear();
        }
    }

    // The same treatment that stmt() gives an expression statement, for the first and last part of
    // a for header.
    void effect(const vqcexpr *e)
    {
        if (pure(e)) {
            vqcwarn(cx, e->pos, "this expression has no effect");
            size_t n = code.size();
            expr(e, false);
            code.resize(n);
            return;
        }
        expr(e, false);
        op(OP_DISCARD);
    }

    void switchstmt(const vqcstmt *s)
    {
        expr(s->e);
        int table = label(), end = label();
        jump(OP_SWITCH, table);
        place(table);
        ins t;
        t.kind = ik::CASES;
        t.lab = end;
        std::vector<int> at(s->cases.size());
        std::vector<gwval> seen;
        for (size_t i = 0; i < s->cases.size(); ++i) {
            const vqccase &c = s->cases[i];
            at[i] = label();
            if (c.isdefault) {
                t.lab = at[i];
                continue;
            }
            if (!c.value)
                continue;
            gwcase k;
            k.label = at[i];
            if (c.value->kind == ek::SELF) {
                k.self = true;
            } else {
                auto v = fold(c.value);
                if (!v) {
                    vqcerror(cx, start(c.value), "a case must be a constant (a number, string, list, object, "
                                               "function, &property, nil, true or self)");
                    continue;
                }
                if (std::find(seen.begin(), seen.end(), *v) != seen.end())
                    vqcwarn(cx, c.value->pos, "this case repeats an earlier one and is never chosen");
                seen.push_back(*v);
                k.val = std::move(*v);
            }
            t.more().cases.push_back(std::move(k));
        }
        code.push_back(std::move(t));
        loops.push_back({end, -1});
        pushscope();
        size_t ci = 0;
        for (size_t i = 0; i <= s->body.size(); ++i) {
            while (ci < s->cases.size() && s->cases[ci].at == i)
                place(at[ci++]);
            if (i < s->body.size() && s->body[i])
                stmt(s->body[i]);
        }
        popscope();
        loops.pop_back();
        place(end);
    }

    // A function or method body to byte code.
    std::vector<uint8_t> compile(const vqcbody &b, bool method, std::string_view mprop)
    {
        code.clear();
        nlabels = 0;
        noscopes();
        locals.clear();
        slotdirty.clear();
        lastfile = -1;
        nlocals = maxlocals = 0;
        loops.clear();
        inmethod = method;
        methodprop = mprop;
        pushscope();
        for (size_t i = 0; i < b.params.size(); ++i)
            scopenames.push_back({b.params[i].name, -static_cast<int>(i + 1)});
        if (b.params.size() > 127)
            vqcerror(cx, b.pos, "more than 127 parameters");
        // The list keeps its room from one body to the next; the entry's
        // count of locals is known at the end.
        op(OP_CHKARGC, static_cast<int64_t>((b.varargs ? 0x80 : 0) | std::min<size_t>(b.params.size(), 127)));
        op(OP_ENTER, 0);
        // A body not kept is parsed again, compiled and dropped.
        const vqcstmt *block = b.block;
        if (!block && b.to > b.from)
            block = vqcparsebody(cx, b);
        if (block) {
            pushscope();
            stmts(block->body);
            popscope();
            if (falls(block))
                op(OP_RETURN);
        }
        for (int n = 1; n <= static_cast<int>(locals.size()); ++n)
            reportunused(n);
        code[1].a = maxlocals;
        vqcopt(&code, nlabels, cx->opts);
        try {
            return encode(code, nlabels);
        } catch (gwerror &err) {
            vqcerror(cx, b.pos, std::string("cannot encode this body: ") + err.what());
            return {};
        }
    }

    // ---- declarations ----------------------------------------------------

    void collect()
    {
        mcmon next = 1;
        for (const vqcdecl &d : decls) {
            if (d.kind != dk::FUNCTION && d.kind != dk::OBJECT && d.kind != dk::CLASS)
                continue;
            if (biffind(d.name)) {
                vqcerror(cx, d.pos, "'" + d.name + "' is the name of a built-in function");
                continue;
            }
            auto it = globals.find(d.name);
            if (it != globals.end()) {
                vqcerror(cx, d.pos, "'" + d.name + "' is already defined (at " + vqcwhere(cx, it->second.decl->pos) + ")");
                continue;
            }
            if (next == MCMON_NONE) {
                vqcerror(cx, d.pos, "more than 65534 objects and functions");
                continue;
            }
            gk k = d.kind == dk::FUNCTION ? gk::FUNCTION : d.kind == dk::OBJECT ? gk::OBJECT : gk::CLASS;
            globals[d.name] = global{k, next++, &d};
            if (k == gk::FUNCTION)
                fnvalue[d.name] = d.body.returns;
        }
        // Properties are numbered in the order they first appear.
        for (const vqcdecl &d : decls) {
            for (auto &s : d.supers)
                inherited.insert(s.first);
            if (d.kind == dk::PROPERTY)
                for (auto &n : d.supers) {
                    prop(n.first);
                    propdefined.insert(n.first);
                }
            if (d.kind == dk::FORMAT)
                propmentioned.insert(d.supers[0].first);
            for (const vqcmember &m : d.members) {
                propdefined.emplace(m.prop);
                if (m.value.kind == vk::REDIRECT)
                    propmentioned.emplace(m.value.text);
                for (const vqcform &f : m.value.forms)
                    for (const std::string *n : {&f.chkdo, &f.actdo, &f.chkio, &f.actio})
                        propmentioned.insert(*n);
                propid p = prop(m.prop);
                int v = m.method ? (m.body.returns ? 1 : 0) : 1;
                auto it = propvalue.find(p);
                propvalue[p] = it == propvalue.end() ? v : std::max(it->second, v);
            }
        }
    }

    // An object, class or function named in a declaration; what says which
    // it must be, with its article ("an object", "a class or object").
    mcmon objref(const std::string &name, vqcpos pos, bool wantfn, const char *what)
    {
        const global *g = find(name);
        if (!g) {
            std::string noun = what + std::string_view(what).find(' ') + 1;
            vqcerror(cx, pos, "unknown " + noun + " '" + name + "'" + didyoumean(name, known(!wantfn, wantfn, false)));
            return MCMON_NONE;
        }
        if (wantfn != (g->kind == gk::FUNCTION)) {
            vqcerror(cx, pos, "'" + name + "' is " + (g->kind == gk::FUNCTION ? "a function" : "an object") +
                                  ", not " + what);
            return MCMON_NONE;
        }
        return g->num;
    }

    // A property value's expression: kept, or read again.
    const vqcexpr *valueexpr(const vqcvalue &v) { return v.e ? v.e : vqcparsevalue(cx, v); }

    gwval propval(const vqcmember &m)
    {
        const vqcvalue &v = m.value;
        switch (v.kind) {
        case vk::DSTR: return gwvdstr(v.text);
        case vk::DEFERRED: return gwvdeferred();
        case vk::REDIRECT: return gwvredirect(prop(v.text));
        case vk::TEMPLATE: {
            std::vector<gwtpl> forms;
            for (const vqcform &f : v.forms) {
                gwtpl t;
                if (!f.prep.empty())
                    t.prep = objref(f.prep, f.prepos, false, "an object");
                t.chkio = f.chkio.empty() ? 0 : prop(f.chkio);
                t.actio = f.actio.empty() ? 0 : prop(f.actio);
                t.chkdo = f.chkdo.empty() ? 0 : prop(f.chkdo);
                t.actdo = f.actdo.empty() ? 0 : prop(f.actdo);
                forms.push_back(t);
            }
            if (forms.size() > 255)
                vqcerror(cx, v.pos, "a template of more than 255 forms");
            return gwvtpl(std::move(forms));
        }
        case vk::EXPR: break;
        }
        noscopes();
        const vqcexpr *e = valueexpr(v);
        if (!e)
            return gwvnil();
        if (auto c = fold(e))
            return *c;
        if (e->kind == ek::NAME && !find(e->name))
            vqcerror(cx, e->pos, "unknown name '" + std::string(e->name) + "'");
        else
            vqcerror(cx, start(e), "a property value must be a constant: a number, a string, a list of "
                                   "constants, an object, a function, &property, nil, true, deferred, redirect or "
                                   "a template (write a method for anything computed)");
        return gwvnil();
    }

    // The nouns, adjectives and plurals of an object's classes are the
    // object's too (the parser finds objects by their own words only): the
    // classes' words are added to words, depth first, each word of a class
    // once. Articles, verbs and prepositions stay with the class, which is
    // all their meaning needs.
    void classwords(const vqcdecl &d, std::vector<const vqcword *> &words, int depth)
    {
        if (depth > 100)
            return;
        for (auto &s : d.supers) {
            const global *g = find(s.first);
            if (!g || g->kind == gk::FUNCTION || g->decl->kind != dk::CLASS)
                continue;
            for (const vqcword &w : g->decl->words) {
                if (w.cls != "noun" && w.cls != "adjective" && w.cls != "plural")
                    continue;
                auto same = [&](const vqcword *o) {
                    return o->cls == w.cls && lowered(o->w1) == lowered(w.w1) && lowered(o->w2) == lowered(w.w2);
                };
                if (std::find_if(words.begin(), words.end(), same) == words.end())
                    words.push_back(&w);
            }
            classwords(*g->decl, words, depth + 1);
        }
    }

    // The object value of `location` defined by the object itself, or found
    // through its superclasses (depth first, in order).
    std::optional<mcmon> locationof(const vqcdecl &d, bool own, int depth = 0)
    {
        if (depth > 100)
            return std::nullopt;
        if (own) {
            for (const vqcmember &m : d.members)
                if (m.prop == "location" && !m.method && m.value.kind == vk::EXPR) {
                    noscopes();
                    const vqcexpr *e = valueexpr(m.value);
                    auto v = e ? fold(e) : std::nullopt;
                    if (v && v->type == DT_OBJECT)
                        return v->word;
                    return std::nullopt;
                }
            return std::nullopt;
        }
        for (auto &s : d.supers) {
            const global *g = find(s.first);
            if (!g || g->kind == gk::FUNCTION)
                continue;
            if (auto l = locationof(*g->decl, true, depth + 1))
                return l;
            if (auto l = locationof(*g->decl, false, depth + 1))
                return l;
        }
        return std::nullopt;
    }

    // Whether start, a superclass of it, or one of theirs, inherits from
    // itself. A declaration found not to is remembered as such for the next
    // ones (its state stays DONE); one found to leaves its path ONPATH, so
    // that every later declaration that reaches it is told it loops too.
    enum : uint8_t { ONPATH = 1, DONE = 2 };
    std::unordered_map<const vqcdecl *, uint8_t> visited;
    bool cyclic(const vqcdecl &start) { return reachesloop(&start); }
    bool reachesloop(const vqcdecl *d)
    {
        auto [it, fresh] = visited.emplace(d, ONPATH);
        if (!fresh)
            return it->second == ONPATH;
        for (auto &s : d->supers) {
            const global *g = find(s.first);
            if (g && g->kind != gk::FUNCTION && reachesloop(g->decl))
                return true;
        }
        visited[d] = DONE;
        return false;
    }

    void game(gwgame *g)
    {
        struct slot {
            const char *name;
            int req;      // REQ word, -1 PREINIT
            bool fn;
        };
        static const slot slots[] = {
            {"player", 0, false},     {"actorverb", 1, false},    {"stringobj", 2, false},
            {"numberobj", 3, false},  {"emptycommand", 4, true},  {"againverb", 5, false},
            {"start", 6, true},       {"preparse", 7, true},      {"parsermessage", 8, true},
            {"prompt", 9, true},      {"preinit", -1, true},
        };
        static const gwtextflag flags[] = {
            {"scrambled", GAMF_SCRAMBLED}, {"indexed", GAMF_INDEXED}, {"delaystart", GAMF_NOSTART10}};
        std::vector<mcmon> req(GAM_REQWORDS, MCMON_NONE);
        std::optional<mcmon> preinit;
        std::map<std::string, vqcpos> set;
        for (const vqcdecl &d : decls) {
            if (d.kind != dk::GAME)
                continue;
            for (const vqcsetting &s : d.settings) {
                if (set.count(s.name)) {
                    vqcerror(cx, s.pos, "'" + s.name + "' is set twice (first at " + vqcwhere(cx, set[s.name]) + ")");
                    continue;
                }
                set[s.name] = s.pos;
                const slot *sl = nullptr;
                for (const slot &x : slots)
                    if (s.name == x.name)
                        sl = &x;
                const gwtextflag *fl = nullptr;
                for (const gwtextflag &x : flags)
                    if (s.name == x.name)
                        fl = &x;
                if (sl) {
                    if (s.value.empty() || s.value[0] == '\'') {
                        vqcerror(cx, s.pos, std::string("'") + sl->name + "' needs " +
                                                (sl->fn ? "a function" : "an object") + ": " + sl->name +
                                                " = NAME;");
                        continue;
                    }
                    mcmon v = s.value == "none" ? MCMON_NONE
                                                : objref(s.value, s.valpos, sl->fn, sl->fn ? "a function" : "an object");
                    if (sl->req >= 0)
                        req[static_cast<size_t>(sl->req)] = v;
                    else
                        preinit = v;
                } else if (fl) {
                    if (!s.value.empty())
                        vqcerror(cx, s.pos, "'" + s.name + "' is a flag: write it alone, as " + s.name + ";");
                    g->flags |= fl->bit;
                } else {
                    vqcerror(cx, s.pos, "unknown setting '" + s.name +
                                            "' (player, actorverb, stringobj, numberobj, emptycommand, againverb, "
                                            "start, preparse, parsermessage, prompt, preinit, scrambled, indexed, "
                                            "delaystart)");
                }
            }
        }
        if (!set.count("start")) {
            const global *s = find("start");
            if (s && s->kind == gk::FUNCTION)
                req[6] = s->num;
        }
        for (int i = 0; i < GAM_REQWORDS; ++i)
            gwsetreq(g, i, req[static_cast<size_t>(i)]);
        if (preinit)
            gwsection(g, "PREINIT")->items.emplace_back(gwword16{*preinit});
    }

    // One source-line record for each source file, in the order of the
    // files (a line record's source reference), with no line table. It goes
    // before REQ: the start function may run while the game loads, at REQ,
    // and its errors name the file. A name keeps its last 122 bytes, all that
    // a loader is bound to hold.
    void srcsection(gwgame *g)
    {
        gwsect *src = gwsection(g, "SRC");
        // The position of a record must equal the file's index in the context, because the line
        // instructions refer to it by that number. No file may be left out, even one without code.
        for (const vqcfile &f : cx->files) {
            gwsrc r;
            r.name = f.name.size() > 122 ? f.name.substr(f.name.size() - 122) : f.name;
            src->items.emplace_back(std::move(r));
        }
        auto at = [&](std::string_view name) {
            return std::find_if(g->sects.begin(), g->sects.end(), [&](const gwsect &s) { return s.name == name; });
        };
        // With the order OBJ, INH, REQ, VOC, SRC the rotation gives OBJ, INH, SRC, REQ, VOC: one
        // section moves forward and the others keep their order. Nothing moves when SRC is already
        // in front.
        auto s = at("SRC"), r = at("REQ");
        if (r < s)
            std::rotate(r, s, s + 1);
    }

    // The parser takes the second word of a two-word verb ("pick up") only
    // when the word is also a preposition of one word: without one, the
    // player's "pick up the lamp" meets an unknown word.
    void particles()
    {
        std::set<std::string> preps;
        for (const vqcdecl &d : decls)
            for (const vqcword &w : d.words)
                if (w.cls == "preposition" && w.w2.empty())
                    preps.insert(lowered(w.w1));
        for (const vqcdecl &d : decls)
            for (const vqcword &w : d.words)
                if (w.cls == "verb" && !w.w2.empty() && !preps.count(lowered(w.w2)))
                    vqcwarn(cx, w.pos, "the verb '" + std::string(w.w1) + " " + std::string(w.w2) +
                                           "' cannot be typed: '" + std::string(w.w2) +
                                           "' is no preposition of the game");
    }

    gwgame run()
    {
        gwgame g;
        collect();
        // Sections are looked up each time: adding one moves the others.
        // The records and inheritance records have their room at once (a
        // list grown step by step touches twice the memory it ends with).
        size_t nobj = 0;
        for (auto &[name, gl] : globals)
            nobj += gl.kind != gk::FUNCTION;
        gwsection(&g, "OBJ")->items.reserve(globals.size());
        gwsection(&g, "INH")->items.reserve(nobj);
        auto add = [&](std::string_view sect, gwitem item) { gwsection(&g, sect)->items.push_back(std::move(item)); };
        static const std::map<std::string, uint8_t> specials = {
            {"of", 'O'}, {"and", ','}, {"then", '.'}, {"all", 'A'}, {"both", 'B'}, {"but", 'X'},
            {"one", 'N'}, {"ones", 'P'}, {"it", 'I'}, {"them", 'T'}, {"him", 'M'}, {"her", 'R'},
        };
        // The vocabulary as its records' bytes: a large game has many words.
        gwwords words;
        for (const vqcdecl &d : decls) {
            switch (d.kind) {
            case dk::FUNCTION: {
                const global *gl = find(d.name);
                if (!gl || gl->decl != &d)
                    break;
                std::vector<uint8_t> c = compile(d.body, false, "");
                gwrec r = gwfunc(gl->num, std::move(c));
                add("OBJ", std::move(r));
                break;
            }
            case dk::OBJECT:
            case dk::CLASS: {
                const global *gl = find(d.name);
                if (!gl || gl->decl != &d)
                    break;
                std::vector<mcmon> &supers = scratchsupers;
                supers.clear();
                bool bad = false;
                for (auto &s : d.supers) {
                    mcmon n = objref(s.first, s.second, false, "a class or object");
                    bad |= n == MCMON_NONE;
                    supers.push_back(n);
                }
                if (!bad && cyclic(d)) {
                    vqcerror(cx, d.pos, "'" + d.name + "' inherits from itself");
                    bad = true;
                }
                // The record is made as its bytes, property by property; the
                // first thing too large for the format is reported once the
                // object is compiled.
                std::string toolarge;
                auto put = [&](auto &&f) {
                    if (!toolarge.empty())
                        return;
                    try {
                        f();
                    } catch (const gwerror &e) {
                        toolarge = e.what();
                    }
                };
                put([&] { gwobjbegin(&objbuf, supers); });
                // The properties defined so far, by number (the marks are
                // cleared after the object).
                struct marks {
                    std::vector<uint8_t> &seen;
                    std::vector<propid> set;
                    bool insert(propid p)
                    {
                        if (seen[p])
                            return false;
                        seen[p] = 1;
                        set.push_back(p);
                        return true;
                    }
                    bool count(propid p) const { return seen[p] != 0; }
                    ~marks()
                    {
                        for (propid p : set)
                            seen[p] = 0;
                    }
                } defined{propseen, {}};
                for (const vqcmember &m : d.members) {
                    propid p = prop(m.prop);
                    if (!defined.insert(p)) {
                        vqcerror(cx, m.pos, "property '" + std::string(m.prop) + "' is defined twice in '" + d.name + "'");
                        continue;
                    }
                    if (m.method) {
                        std::vector<uint8_t> c = compile(m.body, true, m.prop);
                        put([&] { gwobjputcode(&objbuf, p, c); });
                    } else {
                        gwval v = propval(m);
                        put([&] { gwobjput(&objbuf, p, v); });
                    }
                }
                // The run-time builds an object's contents on first use.
                if (d.kind == dk::OBJECT && !defined.count(PRP_CONTENTS))
                    put([&] { gwobjput(&objbuf, PRP_CONTENTS, gwvdeferred()); });
                std::vector<uint8_t> data;
                put([&] { data = gwobjend(&objbuf); });
                if (!toolarge.empty())
                    vqcerror(cx, d.pos, "cannot encode this object: " + toolarge);
                add("OBJ", gwobjdata(gl->num, std::move(data)));
                gwinh ir;
                ir.obj = gl->num;
                ir.flags = d.kind == dk::CLASS ? 0x01 : 0;
                if (!bad) {
                    for (auto &s : d.supers)
                        ir.supers.push_back(find(s.first)->num);
                    if (auto l = locationof(d, true))
                        ir.loc = *l;
                    else if (auto il = locationof(d, false))
                        ir.iloc = *il;
                }
                add("INH", std::move(ir));
                std::vector<const vqcword *> &own = scratchwords;
                own.clear();
                for (const vqcword &w : d.words)
                    own.push_back(&w);
                if (d.kind == dk::OBJECT && !bad)
                    classwords(d, own, 0);
                for (const vqcword *wp : own) {
                    const vqcword &w = *wp;
                    gwword v;
                    v.cls = prop(w.cls);
                    v.obj = gl->num;
                    v.w1 = lowered(w.w1);
                    v.w2 = lowered(w.w2);
                    gwwordput(&words, v);
                }
                if (release && !inherited.count(d.name)) {
                    vqcdecl &rd = (*release)[static_cast<size_t>(&d - decls.data())];
                    std::vector<vqcmember>().swap(rd.members);
                    std::erase_if(rd.words, [](const vqcword &w) { return w.cls != "verb" && w.cls != "preposition"; });
                    rd.words.shrink_to_fit();
                }
                break;
            }
            case dk::PROPERTY:
                break;
            case dk::FORMAT:
                gwsection(&g, "FMTSTR")->items.emplace_back(gwfmt{prop(d.supers[0].first), d.texts[0]});
                break;
            case dk::COMPOUND:
                gwsection(&g, "CMPD")->items.emplace_back(gwcmpd{d.texts[0], d.texts[1], d.texts[2]});
                break;
            case dk::SPECIAL: {
                auto it = specials.find(d.name);
                if (it == specials.end()) {
                    vqcerror(cx, d.pos, "unknown special word '" + d.name +
                                            "' (of, and, then, all, both, but, one, ones, it, them, him, her)");
                    break;
                }
                for (const std::string &t : d.texts)
                    gwsection(&g, "SPECWORD")->items.emplace_back(gwspec{it->second, t});
                break;
            }
            case dk::GAME:
            case dk::MODIFY:   // applied by the parser
                break;
            }
        }
        game(&g);
        particles();
        undefinedprops();
        if (!words.bytes.empty())
            gwsection(&g, "VOC")->items.emplace_back(std::move(words));
        // The names of the source, for vqdis: type 1 a function, 2 an object
        // or class, 3 a property.
        std::vector<std::pair<mcmon, gwsym>> syms;
        syms.reserve(globals.size() + props.size());
        for (auto &[name, gl] : globals)
            syms.push_back({gl.num, gwsym{name, static_cast<uint8_t>(gl.kind == gk::FUNCTION ? 1 : 2), gl.num}});
        for (auto &[name, num] : props)
            syms.push_back({static_cast<mcmon>(0x8000u + num), gwsym{name, 3, num}});
        std::sort(syms.begin(), syms.end(), [](auto &a, auto &b) { return a.first < b.first; });
        if (!syms.empty())
            gwsection(&g, "SYMTAB")->items.reserve(syms.size());
        for (auto &s : syms)
            if (s.second.name.size() <= 255)
                add("SYMTAB", s.second);
        if (cx->lines)
            srcsection(&g);
        if (g.flags & GAMF_INDEXED)
            gwindexall(&g);
        return g;
    }
};

} // namespace

gwgame vqcgenfree(vqccx *cx, std::vector<vqcdecl> *decls)
{
    gen gn(cx, *decls);
    gn.release = decls;
    try {
        return gn.run();
    } catch (vqcstop &) {
        return gwgame();
    }
}

// Runs one generator over the declarations, which are only read. The caller must look at the error
// count before it writes the result, since a model is returned either way.
gwgame vqcgen(vqccx *cx, const std::vector<vqcdecl> &decls)
{
    gen gn(cx, decls);
    try {
        return gn.run();
    } catch (vqcstop &) {
        // The messages are already on the context when this is raised, so a partly built model is
        // thrown away and an empty one returned.
        return gwgame();
    }
}
