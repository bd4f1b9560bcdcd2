// Random programs of the authoring language and what they print, for the
// compiler's differential tests: a generator of whole programs (expressions
// of every operator over locals, parameters and constants, calls, conditions
// of every kind, loops with break and continue, switches) and an evaluator of
// the language's documented meaning, independent of the compiler. Besides
// locals and parameters, the programs read and assign the properties of an
// object g (v0, v1) and the elements of a list held by a local (l). A program
// is printed as source with no more parentheses than precedence needs, so
// that the parser's precedence and associativity are tested too.
//
// Header only, without the test framework, so that the fuzz target can use
// it as well as the unit test. The choices come from a function giving a
// number below n; the fuzz target draws them from its input.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pg {

// A value: a number, nil or true (the programs make no others).
struct val {
    // Starts as nil, so a val declared without a value, such as ret in call(), is nil until
    // something is stored in it.
    enum kind : uint8_t { NUM, NIL, TRUE } k = NIL;
    int32_t n = 0;
    // n counts only between two numbers. 0 == nil and 1 == true are both false here, although
    // truth() treats each pair alike.
    bool operator==(const val &o) const { return k == o.k && (k != NUM || n == o.n); }
};
inline val num(int32_t n) { return {val::NUM, n}; }
inline val boolv(bool b) { return {b ? val::TRUE : val::NIL, 0}; }
// False are nil and the number 0; any other number is true, negative ones included.
inline bool truth(const val &v) { return v.k == val::TRUE || (v.k == val::NUM && v.n != 0); }

// PROP: g.v<n>; ELEM: l[n]; ASSIGN, PREINC, POSTINC: to variable n, or to
// g.v<n> when onprop.
enum class ek : uint8_t { NUM, NIL, TRUE, VAR, BIN, NEG, NOT, AND, OR, COND, ASSIGN, PREINC, POSTINC, CALL, TRACE,
                          PROP, ELEM };

// A tree node that owns its operands. kids holds them in source order (for COND: condition, value
// if true, value if false; for CALL: the arguments), and both the printer and the evaluator index
// them by that order.
struct expr {
    ek k;
    char op = 0;          // BIN: + - * / < l(<=) > g(>=) = (==) ! (!=); ASSIGN: = + - * /; INC: + or -
    int32_t n = 0;        // NUM: the value; VAR, ASSIGN, INC: the variable; CALL: the function; TRACE: the mark
    // Says which numbering n belongs to: the function's variables or g's properties. n = 1 is the
    // second variable when false and g.v1 when true.
    bool onprop = false;
    std::vector<std::unique_ptr<expr>> kids;
};
using exprp = std::unique_ptr<expr>;

// SETELEM: l[counter] = e.
enum class sk : uint8_t { EXPR, PRINT, IF, FOR, WHILE, DO, BREAK, CONTINUE, SWITCH, RETURN, SETELEM };

// A statement that owns its expression and blocks. For SETELEM the counter field is the list
// index, from 1 to 3, not a variable.
struct stmt {
    sk k;
    exprp e;                                  // EXPR, PRINT, IF, WHILE (besides the count), SWITCH, RETURN
    int counter = 0, times = 0;               // loops: the counter variable and the bound
    std::vector<std::vector<std::unique_ptr<stmt>>> blocks;  // IF: then, else; loops: body; SWITCH: one per case
    std::vector<int32_t> cases;               // SWITCH: the case values (the last block may be default)
    // When set, blocks has one more entry than cases, and that last block is the default.
    bool hasdefault = false;
    // One entry for each block, default included, so it is as long as blocks. A 0 lets control
    // fall into the next block.
    std::vector<char> brk;                    // SWITCH: the case ends in break
};
using stmtp = std::unique_ptr<stmt>;
using block = std::vector<stmtp>;

// Variables of a function, by number: the parameters first, then two locals
// a program may assign, then the loop counters (read, never assigned but by
// their loops).
struct func {
    int nparams = 0;
    std::vector<exprp> inits;   // the assignable locals' first values
    std::array<int32_t, 3> list{};
    block body;
    exprp result;
};
inline constexpr int NLOCALS = 2, NCOUNTERS = 3, NPROPS = 2;

// Since a function calls only later ones, there is no recursion, and calls nest no deeper than the
// number of functions.
struct program {
    std::vector<func> funcs;                      // f0 .. fN-1; fi calls only fj with j > i
    std::vector<std::vector<int32_t>> calls;      // start: f0 and the others called with these arguments
    // Goes in step with calls: callee[c] is the function that receives the arguments calls[c].
    std::vector<int> callee;
    std::array<int32_t, NPROPS> props{};          // g's first values
};

// ---- the generator ---------------------------------------------------------

struct gen {
    // Results index tables and vectors directly, so the bound must hold. It is not asked with n =
    // 0: var() and the CALL case test for an empty range first.
    std::function<uint32_t(uint32_t)> below;   // a number in [0, n)
    // Points at the program make() is building, a local of make(); the other methods look up
    // function and parameter counts through it while make() runs.
    program *prog = nullptr;
    // fn is the function being built. depth counts nested expressions as well as enclosing ifs and
    // switches, loops the enclosing loops, breakable the loops and switches a break could leave.
    // marks runs through the whole program, so each trace has its own number.
    int fn = 0, depth = 0, loops = 0, breakable = 0, marks = 0;
    bool init = false;   // a local's first value: only the parameters are set yet

    // True once in n on average, so coin(3) is the rarer outcome of a choice.
    bool coin(uint32_t n = 2) { return below(n) == 0; }

    int32_t constant()
    {
        // The lowest number is written as a subtraction because 2147483648 does not fit a 32-bit
        // int before the minus applies. 46341 squared is 2147488281, just past the largest
        // int32_t, so a product of two of them wraps.
        static const int32_t edges[] = {0, 1, -1, 2, 3, 7, -7, 10, 100, 65536, 2147483647, -2147483647 - 1, 46341};
        // A third of the constants are ordinary numbers from -1000 to 999; the others come from
        // the table.
        if (coin(3))
            return static_cast<int32_t>(below(2000)) - 1000;
        return edges[below(sizeof edges / sizeof edges[0])];
    }
    int nparams() const { return prog->funcs[static_cast<size_t>(fn)].nparams; }
    // A variable to read or to assign, or -1 when there is none.
    int32_t var(bool assign)
    {
        // Follows the numbering of func. With one parameter, reading chooses among 0..5
        // (parameter, two locals, three counters) and assigning among 0..2, which leaves the
        // counters out. While init is set, reading sees the parameters alone and assigning finds
        // nothing.
        int n = init ? (assign ? 0 : nparams()) : nparams() + NLOCALS + (assign ? 0 : NCOUNTERS);
        return n == 0 ? -1 : static_cast<int32_t>(below(static_cast<uint32_t>(n)));
    }

    exprp mk(ek k, char op = 0, int32_t n = 0)
    {
        auto e = std::make_unique<expr>();
        e->k = k;
        e->op = op;
        e->n = n;
        return e;
    }

    // A number-valued expression.
    exprp number()
    {
        // Raised on entry and lowered before the return, so statement() finds depth as it was and
        // can take a value above 0 to mean an enclosing if or switch.
        ++depth;
        exprp e;
        // Past depth 4 only the two leaves, constant and variable, can be chosen, which ends the
        // recursion.
        uint32_t pick = depth > 4 ? below(2) : below(14);
        switch (pick) {
        case 0: e = mk(ek::NUM, 0, constant()); break;
        case 1:
            if (int32_t v = var(false); v >= 0)
                e = mk(ek::VAR, 0, v);
            else
                e = mk(ek::NUM, 0, constant());
            break;
        case 2: case 3: case 4: {
            static const char ops[] = "+-*/";
            e = mk(ek::BIN, ops[below(4)]);
            e->kids.push_back(number());
            e->kids.push_back(number());
            break;
        }
        case 5: e = mk(ek::NEG); e->kids.push_back(number()); break;
        case 6: e = mk(ek::COND); e->kids.push_back(any()); e->kids.push_back(number()); e->kids.push_back(number()); break;
        case 7: case 8:
            // Asks whether there is anything to assign, which is not so in a local's first value;
            // a constant is used then. The variable drawn here is dropped, and effect() draws its
            // own.
            if (var(true) >= 0) {
                e = effect(pick == 7);
                break;
            }
            e = mk(ek::NUM, 0, constant());
            break;
        case 9:
            // The last function has no later one to call and falls through to a trace.
            if (fn + 1 < static_cast<int>(prog->funcs.size())) {
                // With five functions and fn = 2, below(2) gives 0 or 1, so the callee is f3 or
                // f4.
                int callee = fn + 1 + static_cast<int>(below(static_cast<uint32_t>(prog->funcs.size()) - fn - 1));
                e = mk(ek::CALL, 0, callee);
                // The callee's parameter count is already final, because make() sets the counts of
                // all functions before it builds any body.
                for (int i = 0; i < prog->funcs[static_cast<size_t>(callee)].nparams; ++i)
                    e->kids.push_back(number());
                break;
            }
            [[fallthrough]];
        case 10:
            // Wraps a number in a call of t, so that the output shows whether and when this
            // operand was evaluated.
            e = mk(ek::TRACE, 0, marks++);
            e->kids.push_back(number());
            break;
        case 11: e = mk(ek::PROP, 0, static_cast<int32_t>(below(NPROPS))); break;
        case 12:
            // The list is set after the locals' first values.
            e = init ? mk(ek::NUM, 0, constant()) : mk(ek::ELEM, 0, 1 + static_cast<int32_t>(below(3)));
            break;
        default: e = mk(ek::NUM, 0, constant()); break;
        }
        --depth;
        return e;
    }

    // An expression of any value: a number, or a truth value.
    exprp any()
    {
        // Too deep, or one time in three, the value is a number; number() then applies its own
        // depth limit.
        if (depth > 4 || coin(3))
            return number();
        ++depth;
        exprp e;
        switch (below(8)) {
        case 0: e = mk(coin() ? ek::NIL : ek::TRUE); break;
        case 1: case 2: {
            static const char ops[] = "<l>g";
            // Ordering takes operands from number() because the evaluator compares their n fields
            // without looking at the kind. Equality, in the next case, is defined for every kind
            // and takes any().
            e = mk(ek::BIN, ops[below(4)]);
            e->kids.push_back(number());
            e->kids.push_back(number());
            break;
        }
        case 3: e = mk(ek::BIN, coin() ? '=' : '!'); e->kids.push_back(any()); e->kids.push_back(any()); break;
        case 4: e = mk(coin() ? ek::AND : ek::OR); e->kids.push_back(any()); e->kids.push_back(any()); break;
        case 5: e = mk(ek::NOT); e->kids.push_back(any()); break;
        case 6: e = mk(ek::COND); e->kids.push_back(any()); e->kids.push_back(any()); e->kids.push_back(any()); break;
        default: e = mk(ek::TRACE, 0, marks++); e->kids.push_back(any()); break;
        }
        --depth;
        return e;
    }

    // An assignment (or ++, --) to a variable that can be assigned, or to a
    // property of g.
    exprp effect(bool assign)
    {
        // Assigns to a property of g one time in three, otherwise to a parameter or local.
        bool onprop = var(true) < 0 || coin(3);
        int32_t target = onprop ? static_cast<int32_t>(below(NPROPS)) : var(true);
        exprp e;
        if (!assign) {
            e = mk(coin() ? ek::PREINC : ek::POSTINC, coin() ? '+' : '-', target);
        } else {
            static const char ops[] = "=+-*/";
            e = mk(ek::ASSIGN, ops[below(5)], target);
            // The value comes from number(), not any(), so variables and properties hold numbers
            // only and compound assignments and ++ always have a number to work on.
            e->kids.push_back(number());
        }
        e->onprop = onprop;
        return e;
    }

    // An expression with an effect, for a statement of its own.
    exprp effect()
    {
        // Of five draws one gives a conditional, one an && or ||, one a ++ or --, and two an
        // assignment.
        switch (below(5)) {
        case 0: {
            auto e = mk(ek::COND);
            e->kids.push_back(any());
            for (int i = 0; i < 2; ++i) {
                // Both branches are traced with different marks, so the output shows which one ran
                // and that the other did not.
                auto t = mk(ek::TRACE, 0, marks++);
                t->kids.push_back(number());
                e->kids.push_back(std::move(t));
            }
            return e;
        }
        case 1: {
            auto e = mk(coin() ? ek::AND : ek::OR);
            e->kids.push_back(any());
            // Only the right operand is traced: its mark is printed just when the left operand did
            // not already decide the result.
            auto t = mk(ek::TRACE, 0, marks++);
            t->kids.push_back(any());
            e->kids.push_back(std::move(t));
            return e;
        }
        case 2: return effect(false);
        default: return effect(true);
        }
    }

    stmtp mks(sk k)
    {
        auto s = std::make_unique<stmt>();
        s->k = k;
        return s;
    }

    block stmts(int n)
    {
        block b;
        for (int i = 0; i < n; ++i)
            b.push_back(statement());
        return b;
    }

    stmtp statement()
    {
        // Inside two loops, or inside an if or switch, only the simple kinds 0 to 3 remain. This
        // bounds the nesting of statements and keeps the loops within the available counters.
        uint32_t pick = loops >= 2 || depth > 0 ? below(4) : below(10);
        // A break or continue is put inside an if, so the statements after it can still be
        // reached. Outside a loop, within a switch alone, only break is possible.
        if ((pick == 2 || pick == 3) && breakable > 0 && coin(2)) {
            auto s = mks(loops > 0 && coin() ? sk::CONTINUE : sk::BREAK);
            auto c = mks(sk::IF);
            c->e = any();
            c->blocks.resize(1);
            c->blocks[0].push_back(std::move(s));
            return c;
        }
        if (pick == 2 && coin(3)) {
            auto s = mks(sk::SETELEM);
            s->counter = 1 + static_cast<int>(below(3));
            s->e = number();
            return s;
        }
        switch (pick) {
        case 0: { auto s = mks(sk::PRINT); s->e = any(); return s; }
        case 1: case 2: { auto s = mks(sk::EXPR); s->e = effect(); return s; }
        case 3: {
            auto s = mks(sk::RETURN);
            // The return is conditional for the same reason as break: the rest of the body and the
            // final result stay reachable.
            auto c = mks(sk::IF);
            c->e = any();
            s->e = number();
            c->blocks.resize(1);
            c->blocks[0].push_back(std::move(s));
            return c;
        }
        case 4: case 5: {
            auto s = mks(sk::IF);
            s->e = any();
            // Raised after the condition is built and before the blocks, so the condition gets the
            // full expression depth while the blocks are held to simple statements.
            ++depth;
            s->blocks.push_back(stmts(1 + static_cast<int>(below(2))));
            if (coin())
                s->blocks.push_back(stmts(1 + static_cast<int>(below(2))));
            --depth;
            return s;
        }
        case 6: case 7: case 8: {
            static const sk kinds[] = {sk::FOR, sk::WHILE, sk::DO};
            auto s = mks(kinds[pick - 6]);
            // Each loop level has its own counter. With two parameters the outer loop uses
            // variable 4 and a loop inside it variable 5, so an inner loop does not disturb the
            // outer count.
            s->counter = nparams() + NLOCALS + loops;
            // From 0 to 3 rounds. With 0 a for or while body does not run, while a do body still
            // runs once.
            s->times = static_cast<int>(below(4));
            // The extra condition can only end the loop sooner; the count still bounds it.
            if (s->k == sk::WHILE && coin())
                s->e = any();
            ++loops;
            ++breakable;
            s->blocks.push_back(stmts(1 + static_cast<int>(below(3))));
            --breakable;
            --loops;
            return s;
        }
        default: {
            auto s = mks(sk::SWITCH);
            s->e = number();
            int n = 1 + static_cast<int>(below(3));
            ++depth;
            ++breakable;
            for (int i = 0; i < n; ++i) {
                // Values from -1 to 3, which may repeat within one switch; the evaluator enters at
                // the first that matches.
                s->cases.push_back(static_cast<int32_t>(below(5)) - 1);
                s->blocks.push_back(stmts(static_cast<int>(below(2)) + 1));
                s->brk.push_back(coin() ? 1 : 0);
            }
            if (coin()) {
                s->hasdefault = true;
                s->blocks.push_back(stmts(1));
                // Nothing follows the default block, so it needs no break of its own.
                s->brk.push_back(0);
            }
            --breakable;
            --depth;
            return s;
        }
        }
    }

    program make()
    {
        program p;
        prog = &p;
        int n = 2 + static_cast<int>(below(4));
        p.funcs.resize(static_cast<size_t>(n));
        // Done for every function before any body is built, since a call needs the parameter count
        // of a later function.
        for (func &f : p.funcs)
            f.nparams = static_cast<int>(below(3));
        // Goes from the last function to the first. fn is the member that var(), nparams() and
        // number() read, so it must name the function being built throughout the body of this
        // loop.
        for (fn = n; fn-- > 0;) {
            func &f = p.funcs[static_cast<size_t>(fn)];
            for (int32_t &v : f.list)
                v = constant();
            // Covers just the locals' first values: they may read parameters, but not each other,
            // the counters or the list, which are not set yet at that point of the printed
            // function.
            init = true;
            for (int i = 0; i < NLOCALS; ++i)
                f.inits.push_back(coin() ? mk(ek::NUM, 0, constant()) : number());
            init = false;
            f.body = stmts(2 + static_cast<int>(below(5)));
            f.result = number();
        }
        for (int32_t &v : p.props)
            v = constant();
        int ncalls = 1 + static_cast<int>(below(3));
        for (int c = 0; c < ncalls; ++c) {
            // The first call is to f0; later ones may go to any function, f0 again included.
            int callee = c == 0 ? 0 : static_cast<int>(below(static_cast<uint32_t>(n)));
            std::vector<int32_t> args;
            for (int i = 0; i < p.funcs[static_cast<size_t>(callee)].nparams; ++i)
                args.push_back(constant());
            p.callee.push_back(callee);
            p.calls.push_back(std::move(args));
        }
        return p;
    }
};

// ---- the source ------------------------------------------------------------

// Precedence levels, as the language's table gives them (higher binds
// tighter).
enum : int { PASSIGN = 1, PCOND, POR, PAND, PEQ, PREL, PADD, PMUL, PUNARY, PPOSTFIX };

// With two parameters, variables 0 and 1 are p0 and p1, 2 and 3 are a and b, and 4 to 6 are i, j
// and k.
inline std::string varname(const program &p, int fn, int v)
{
    int np = p.funcs[static_cast<size_t>(fn)].nparams;
    if (v < np)
        return "p" + std::to_string(v);
    if (v < np + NLOCALS)
        return std::string(1, static_cast<char>('a' + (v - np)));
    return std::string(1, static_cast<char>('i' + (v - np - NLOCALS)));
}

inline int level(const expr &e)
{
    switch (e.k) {
    // A negative constant is printed with a minus sign, so to the parser it is a unary expression,
    // not a plain literal.
    case ek::NUM: return e.n < 0 ? PUNARY : PPOSTFIX;
    case ek::BIN:
        switch (e.op) {
        case '+': case '-': return PADD;
        case '*': case '/': return PMUL;
        case '=': case '!': return PEQ;
        default: return PREL;
        }
    case ek::NEG: case ek::NOT: case ek::PREINC: return PUNARY;
    case ek::PROP: case ek::ELEM: return PPOSTFIX;
    case ek::AND: return PAND;
    case ek::OR: return POR;
    case ek::COND: return PCOND;
    case ek::ASSIGN: return PASSIGN;
    default: return PPOSTFIX;
    }
}

inline std::string source(const program &p, int fn, const expr &e, int need = PASSIGN);

// What an assignment or ++, -- changes.
inline std::string target(const program &p, int fn, const expr &e)
{
    return e.onprop ? "g.v" + std::to_string(e.n) : varname(p, fn, e.n);
}

// Adds parentheses only where e binds less tightly than its place needs. The sum in a product has
// level PADD, below PMUL, giving "(a + b) * 2"; a product in a sum gets none.
inline std::string sub(const program &p, int fn, const expr &e, int need)
{
    std::string s = source(p, fn, e, need);
    return level(e) < need ? "(" + s + ")" : s;
}

// Prints e without parentheses around the whole; those around operands come from sub() through
// kid.
inline std::string source(const program &p, int fn, const expr &e, int)
{
    auto kid = [&](size_t i, int need) { return sub(p, fn, *e.kids[i], need); };
    switch (e.k) {
    case ek::NUM: return std::to_string(e.n);
    case ek::NIL: return "nil";
    case ek::TRUE: return "true";
    case ek::VAR: return varname(p, fn, e.n);
    case ek::BIN: {
        static const char *names[] = {"+", "-", "*", "/", "<", "<=", ">", ">=", "==", "!="};
        static const char ops[] = "+-*/<l>g=!";
        // The position of the operator character in ops selects the spelling in names, so both
        // must keep the same order: 'l' is at index 5, which is "<=".
        const char *name = names[std::string_view(ops).find(e.op)];
        int l = level(e);
        // The right operand must bind one level tighter, because these operators group to the
        // left: (a - b) - c prints as "a - b - c", while a - (b - c) keeps its parentheses.
        return kid(0, l) + " " + name + " " + kid(1, l + 1);
    }
    case ek::NEG: {
        std::string k = kid(0, PUNARY);
        // The space keeps two minus signs apart: the negation of -7 becomes "- -7", since "--7"
        // would read as a decrement.
        return k[0] == '-' ? "- " + k : "-" + k;
    }
    case ek::NOT: return "!" + kid(0, PUNARY);
    case ek::AND: return kid(0, PAND) + " && " + kid(1, PAND + 1);
    case ek::OR: return kid(0, POR) + " || " + kid(1, POR + 1);
    // A conditional used as the condition is parenthesised, one in the last place is not, as ?:
    // groups to the right. The middle part stands between ? and : and takes even an assignment
    // bare.
    case ek::COND: return kid(0, POR) + " ? " + kid(1, PASSIGN) + " : " + kid(2, PCOND);
    case ek::ASSIGN: {
        std::string op = e.op == '=' ? "=" : std::string(1, e.op) + "=";
        return target(p, fn, e) + " " + op + " " + kid(0, PASSIGN);
    }
    // Doubles the operator character, '+' giving "++".
    case ek::PREINC: return std::string(2, e.op) + target(p, fn, e);
    case ek::POSTINC: return target(p, fn, e) + std::string(2, e.op);
    case ek::PROP: return "g.v" + std::to_string(e.n);
    case ek::ELEM: return "l[" + std::to_string(e.n) + "]";
    case ek::CALL: {
        std::string s = "f" + std::to_string(e.n) + "(";
        for (size_t i = 0; i < e.kids.size(); ++i)
            s += (i ? ", " : "") + kid(i, PASSIGN);
        return s + ")";
    }
    case ek::TRACE: return "t(" + std::to_string(e.n) + ", " + kid(0, PASSIGN) + ")";
    }
    return "";
}

// Declared ahead because statements contain blocks and blocks contain statements. Both forms
// append to *out.
inline void source(const program &p, int fn, const block &b, int indent, std::string *out);

// The right side of "c < N && e" in a while: e as the right operand of &&.
inline std::string sub_(const program &p, int fn, const expr &e) { return sub(p, fn, e, PAND + 1); }

inline void source(const program &p, int fn, const stmt &s, int indent, std::string *out)
{
    std::string pad(static_cast<size_t>(indent) * 4, ' ');
    // Within this function the name sub means this lambda and hides the expression helper; the
    // while case reaches that helper through sub_.
    auto sub = [&](const block &b) {
        *out += " {\n";
        source(p, fn, b, indent + 1, out);
        *out += pad + "}";
    };
    switch (s.k) {
    case sk::EXPR: *out += pad + source(p, fn, *s.e) + ";\n"; break;
    case sk::PRINT: *out += pad + "p(" + source(p, fn, *s.e) + ");\n"; break;
    case sk::BREAK: *out += pad + "break;\n"; break;
    case sk::CONTINUE: *out += pad + "continue;\n"; break;
    case sk::RETURN: *out += pad + "return " + source(p, fn, *s.e) + ";\n"; break;
    case sk::SETELEM: *out += pad + "l[" + std::to_string(s.counter) + "] = " + source(p, fn, *s.e) + ";\n"; break;
    case sk::IF:
        *out += pad + "if (" + source(p, fn, *s.e) + ")";
        sub(s.blocks[0]);
        // Blocks are printed in braces, so an else belongs to its own if whatever the first block
        // ends with.
        if (s.blocks.size() > 1) {
            *out += " else";
            sub(s.blocks[1]);
        }
        *out += "\n";
        break;
    case sk::FOR: {
        std::string c = varname(p, fn, s.counter);
        *out += pad + "for (" + c + " = 0; " + c + " < " + std::to_string(s.times) + "; " + c + "++)";
        sub(s.blocks[0]);
        *out += "\n";
        break;
    }
    case sk::WHILE: {
        // The counter is raised as the first statement of the body, so a continue cannot skip it
        // and the loop still ends.
        std::string c = varname(p, fn, s.counter);
        *out += pad + c + " = 0;\n" + pad + "while (" + c + " < " + std::to_string(s.times) +
                (s.e ? " && " + sub_(p, fn, *s.e) : "") + ") {\n" + pad + "    " + c + "++;\n";
        source(p, fn, s.blocks[0], indent + 1, out);
        *out += pad + "}\n";
        break;
    }
    case sk::DO: {
        // The test comes after the body: with a bound of 0 the body runs once, the counter is 1,
        // and 1 < 0 ends the loop.
        std::string c = varname(p, fn, s.counter);
        *out += pad + c + " = 0;\n" + pad + "do {\n" + pad + "    " + c + "++;\n";
        source(p, fn, s.blocks[0], indent + 1, out);
        *out += pad + "} while (" + c + " < " + std::to_string(s.times) + ");\n";
        break;
    }
    case sk::SWITCH:
        *out += pad + "switch (" + source(p, fn, *s.e) + ") {\n";
        for (size_t i = 0; i < s.blocks.size(); ++i) {
            *out += pad + (i < s.cases.size() ? "case " + std::to_string(s.cases[i]) + ":\n" : "default:\n");
            source(p, fn, s.blocks[i], indent + 1, out);
            // The break is printed from brk, apart from any break statement generated inside the
            // block.
            if (s.brk[i])
                *out += pad + "    break;\n";
        }
        *out += pad + "}\n";
        break;
    }
}

inline void source(const program &p, int fn, const block &b, int indent, std::string *out)
{
    for (const stmtp &s : b)
        source(p, fn, *s, indent, out);
}

// The whole program: the functions, p (prints a value on a line), t (prints
// its mark on a line and gives its value) and start.
inline std::string source(const program &p)
{
    std::string out =
        "function p(v) {\n    if (v == nil) \"nil\"; else if (v == true) \"true\"; else say(v);\n    \"\\n\";\n}\n"
        "function t(m, v) {\n    \"t\"; say(m); \"\\n\";\n    return v;\n}\n";
    for (size_t f = 0; f < p.funcs.size(); ++f) {
        const func &fu = p.funcs[f];
        int fn = static_cast<int>(f);
        out += "function f" + std::to_string(f) + "(";
        for (int i = 0; i < fu.nparams; ++i)
            out += (i ? ", " : "") + varname(p, fn, i);
        out += ") {\n    local ";
        // First values come in the order call() sets them: assignable locals, counters, then the
        // list. Each entry can end in a comma because the list always follows.
        for (int i = 0; i < NLOCALS; ++i)
            out += varname(p, fn, fu.nparams + i) + " = " + source(p, fn, *fu.inits[static_cast<size_t>(i)]) + ", ";
        for (int i = 0; i < NCOUNTERS; ++i)
            out += varname(p, fn, fu.nparams + NLOCALS + i) + " = 0, ";
        out += "l = [" + std::to_string(fu.list[0]) + ", " + std::to_string(fu.list[1]) + ", " +
               std::to_string(fu.list[2]) + "];\n";
        source(p, fn, fu.body, 1, &out);
        out += "    return " + source(p, fn, *fu.result) + ";\n}\n";
    }
    out += "object g {\n";
    for (int i = 0; i < NPROPS; ++i)
        out += "    v" + std::to_string(i) + " = " + std::to_string(p.props[static_cast<size_t>(i)]) + ";\n";
    out += "}\nfunction start() {\n";
    for (size_t c = 0; c < p.calls.size(); ++c) {
        out += "    p(f" + std::to_string(p.callee[c]) + "(";
        for (size_t i = 0; i < p.calls[c].size(); ++i)
            out += (i ? ", " : "") + std::to_string(p.calls[c][i]);
        out += "));\n";
    }
    return out + "}\n";
}

// ---- the evaluator ---------------------------------------------------------

// Raised for a division by zero (the program is not used) and when a
// program runs too long or prints too much.
struct refused {};

// Walks the tree directly, with one run() for expressions, one for statements and one for blocks.
// props, steps and out carry over from call to call and are not reset, so each evaluation of a
// program needs a new eval.
struct eval {
    const program &prog;
    std::string out;
    long steps = 0;
    static constexpr long maxsteps = 200000;
    static constexpr size_t maxout = 20000;

    // The state of one call: vars uses the numbering of func, and list is this call's own copy, so
    // stores into it do not reach other calls.
    struct frame {
        std::vector<val> vars;
        std::array<int32_t, 3> list{};
    };
    std::array<val, NPROPS> props;
    // How a statement ended. Anything but NEXT stops the blocks around it until a loop, switch or
    // call takes it up.
    enum class flow { NEXT, BREAK, CONTINUE, RETURN };

    explicit eval(const program &p) : prog(p)
    {
        for (size_t i = 0; i < props.size(); ++i)
            props[i] = num(p.props[i]);
    }

    // The reference stays valid while other expressions run, since vars keeps its size after
    // call() has set it up.
    val &target(frame &f, const expr &e)
    {
        return e.onprop ? props[static_cast<size_t>(e.n)] : f.vars[static_cast<size_t>(e.n)];
    }

    // Called for each expression, statement and loop round. Output is checked only here, so a
    // print may pass the limit and be noticed at the next step.
    void tick()
    {
        if (++steps > maxsteps || out.size() > maxout)
            throw refused{};
    }

    void print(const val &v)
    {
        out += v.k == val::NIL ? "nil" : v.k == val::TRUE ? "true" : std::to_string(v.n);
        out += "\n";
    }

    static int32_t arith(char op, int32_t a, int32_t b)
    {
        // Computed unsigned, where overflow wraps instead of being undefined: 2147483647 + 1
        // becomes -2147483648.
        uint32_t x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
        switch (op) {
        case '+': return static_cast<int32_t>(x + y);
        case '-': return static_cast<int32_t>(x - y);
        case '*': return static_cast<int32_t>(x * y);
        default:
            if (b == 0)
                throw refused{};
            // The lowest number divided by -1 does not fit an int32_t and is undefined in C++;
            // negating as unsigned gives the lowest number again.
            if (b == -1)
                return static_cast<int32_t>(0u - x);
            return a / b;   // toward zero
        }
    }

    val run(frame &f, const expr &e)
    {
        tick();
        switch (e.k) {
        case ek::NUM: return num(e.n);
        case ek::NIL: return boolv(false);
        case ek::TRUE: return boolv(true);
        case ek::VAR: return f.vars[static_cast<size_t>(e.n)];
        case ek::BIN: {
            // Two separate statements fix the order, left before right, which shows when the
            // operands print marks or assign.
            val l = run(f, *e.kids[0]);
            val r = run(f, *e.kids[1]);
            switch (e.op) {
            case '<': return boolv(l.n < r.n);
            case 'l': return boolv(l.n <= r.n);
            case '>': return boolv(l.n > r.n);
            case 'g': return boolv(l.n >= r.n);
            case '=': return boolv(l == r);
            case '!': return boolv(!(l == r));
            default: return num(arith(e.op, l.n, r.n));
            }
        }
        case ek::NEG: return num(static_cast<int32_t>(0u - static_cast<uint32_t>(run(f, *e.kids[0]).n)));
        case ek::NOT: return boolv(!truth(run(f, *e.kids[0])));
        // The result is true or nil, not an operand's value: 5 && 7 gives true. The right operand
        // runs only when the left is true; || below likewise stops at a true left operand.
        case ek::AND: return boolv(truth(run(f, *e.kids[0])) && truth(run(f, *e.kids[1])));
        case ek::OR: return boolv(truth(run(f, *e.kids[0])) || truth(run(f, *e.kids[1])));
        case ek::COND: return truth(run(f, *e.kids[0])) ? run(f, *e.kids[1]) : run(f, *e.kids[2]);
        case ek::ASSIGN: {
            // The value first, then the variable as it is after it.
            val v = run(f, *e.kids[0]);
            val &x = target(f, e);
            // For a compound operator x is read only now: with a = 1, a += (a = 5) computes 5 + 5
            // and gives 10.
            x = e.op == '=' ? v : num(arith(e.op, x.n, v.n));
            return x;
        }
        case ek::PREINC: case ek::POSTINC: {
            val &x = target(f, e);
            // A copy, because x refers to the variable itself and the next line changes it.
            val old = x;
            x = num(arith(e.op, x.n, 1));
            return e.k == ek::PREINC ? x : old;
        }
        case ek::CALL: {
            // Arguments from the last to the first.
            std::vector<val> args(e.kids.size());
            for (size_t i = e.kids.size(); i-- > 0;)
                args[i] = run(f, *e.kids[i]);
            return call(e.n, args);
        }
        case ek::TRACE: {
            // The operand runs before its mark is printed, as an argument of t does: t(1, t(2, 5))
            // prints t2, then t1.
            val v = run(f, *e.kids[0]);
            out += "t" + std::to_string(e.n) + "\n";
            return v;
        }
        case ek::PROP: return props[static_cast<size_t>(e.n)];
        // List indexes in the language start at 1, those of the array at 0.
        case ek::ELEM: return num(f.list[static_cast<size_t>(e.n - 1)]);
        }
        return {};
    }

    flow run(frame &f, const block &b, val *ret)
    {
        for (const stmtp &s : b) {
            flow fl = run(f, *s, ret);
            if (fl != flow::NEXT)
                return fl;
        }
        return flow::NEXT;
    }

    // Takes up break and continue so they do not leave the loop: both come back as NEXT, with
    // *stop set for break only. A return is passed on to the caller.
    flow loopbody(frame &f, const stmt &s, val *ret, bool *stop)
    {
        flow fl = run(f, s.blocks[0], ret);
        *stop = fl == flow::BREAK || fl == flow::RETURN;
        return fl == flow::RETURN ? fl : flow::NEXT;
    }

    flow run(frame &f, const stmt &s, val *ret)
    {
        tick();
        // Bound for every kind of statement but used only by loops. The index is valid for the
        // others too: counter is then 0 to 3, and a frame has at least five variables.
        val &c = f.vars[static_cast<size_t>(s.counter)];
        bool stop = false;
        switch (s.k) {
        case sk::EXPR: run(f, *s.e); return flow::NEXT;
        case sk::PRINT: print(run(f, *s.e)); return flow::NEXT;
        case sk::BREAK: return flow::BREAK;
        case sk::CONTINUE: return flow::CONTINUE;
        case sk::RETURN: *ret = run(f, *s.e); return flow::RETURN;
        // Evaluates the value in full before storing it, so an l[n] inside it reads the old
        // element.
        case sk::SETELEM: f.list[static_cast<size_t>(s.counter - 1)] = run(f, *s.e).n; return flow::NEXT;
        case sk::IF:
            if (truth(run(f, *s.e)))
                return run(f, s.blocks[0], ret);
            return s.blocks.size() > 1 ? run(f, s.blocks[1], ret) : flow::NEXT;
        case sk::FOR: case sk::WHILE: case sk::DO:
            // for counts after the body; while and do at its top, do
            // testing only after the first time round.
            c = num(0);
            // With a bound of 2 a for body sees the counter as 0 and 1, a while or do body as 1
            // and 2. In each case the counter is left at 2 when the count ends the loop.
            for (bool first = true;; first = false) {
                // Runs before every round but the first, also after a continue, as the step of a
                // printed for loop does.
                if (s.k == sk::FOR && !first)
                    c = num(c.n + 1);
                // The count is tested before the extra condition, in the order of the printed "c <
                // N && e"; once the count is used up, e is not evaluated and its effects do not
                // happen.
                bool go = (s.k == sk::DO && first) ||
                          (c.n < s.times && (s.k != sk::WHILE || !s.e || truth(run(f, *s.e))));
                if (!go)
                    return flow::NEXT;
                tick();
                if (s.k != sk::FOR)
                    c = num(c.n + 1);
                if (loopbody(f, s, ret, &stop) == flow::RETURN)
                    return flow::RETURN;
                if (stop)
                    return flow::NEXT;
            }
        case sk::SWITCH: {
            val v = run(f, *s.e);
            // The number of blocks stands for no match. If it is still that after the default is
            // considered, the loop below runs nothing.
            size_t at = s.blocks.size();
            for (size_t i = 0; i < s.cases.size() && at == s.blocks.size(); ++i)
                if (v == num(s.cases[i]))
                    at = i;
            if (at == s.blocks.size() && s.hasdefault)
                at = s.blocks.size() - 1;
            // Starts at the chosen block and falls through: with cases 1 and 2 and a break only
            // after the second, the value 1 runs both blocks.
            for (size_t i = at; i < s.blocks.size(); ++i) {
                flow fl = run(f, s.blocks[i], ret);
                // A break statement inside a block ends the switch only, not a loop around it.
                if (fl == flow::BREAK)
                    return flow::NEXT;
                if (fl != flow::NEXT)
                    return fl;   // continue goes on with the loop around the switch
                if (s.brk[i])
                    return flow::NEXT;
            }
            return flow::NEXT;
        }
        }
        return flow::NEXT;
    }

    val call(int fn, const std::vector<val> &args)
    {
        const func &fu = prog.funcs[static_cast<size_t>(fn)];
        frame f;
        // One slot for each parameter, local and counter, all 0 at first; the arguments then fill
        // the parameter slots.
        f.vars.assign(static_cast<size_t>(fu.nparams + NLOCALS + NCOUNTERS), num(0));
        for (size_t i = 0; i < args.size(); ++i)
            f.vars[i] = args[i];
        for (int i = 0; i < NLOCALS; ++i)
            f.vars[static_cast<size_t>(fu.nparams + i)] = run(f, *fu.inits[static_cast<size_t>(i)]);
        // Set after the first values, matching the printed function, where l is the last local.
        f.list = fu.list;
        val ret;
        // The final result expression is evaluated only if the body did not return, and sees the
        // variables as the body left them.
        if (run(f, fu.body, &ret) == flow::RETURN)
            return ret;
        return run(f, *fu.result);
    }

    // What the program prints, or nothing when it is refused.
    std::optional<std::string> all()
    {
        // A refusal may come from any depth of calls; it ends the whole evaluation, and the output
        // gathered so far is dropped.
        try {
            for (size_t c = 0; c < prog.calls.size(); ++c) {
                std::vector<val> args;
                for (int32_t a : prog.calls[c])
                    args.push_back(num(a));
                print(call(prog.callee[c], args));
            }
        } catch (refused &) {
            return std::nullopt;
        }
        return out;
    }
};

} // namespace pg
