// The parser: tokens to declarations, statements and expressions, by
// recursive descent. After an error it skips to the end of the statement or
// declaration and goes on, so that one run reports several errors.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "vqc.h"

// Moves the arena on to a block with at least n free bytes and returns its start, with free left
// just past those n bytes. Whatever remained of the block before is passed over. The memory is not
// initialised, so the caller has to construct what it puts there.
void *vqcarena::grow(size_t n)
{
    // With no block yet, cur means nothing and the first goes in at index 0; otherwise the
    // candidate is the one right after cur, which may be left from earlier use.
    size_t next = blocks.empty() ? 0 : cur + 1;
    if (next >= blocks.size() || blocks[next].size < n) {
        // A request larger than BLOCK gets a block of exactly its size. The new block goes in at
        // next, so a block too small for this request is pushed one place on and stays available
        // for later ones. Inserting moves only the vector's entries: the bytes are held by
        // pointer, so addresses already handed out remain valid.
        size_t size = std::max(BLOCK, n);
        blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(next),
                      block{std::make_unique_for_overwrite<std::byte[]>(size), size});
    }
    cur = next;
    std::byte *at = blocks[cur].bytes.get();
    free = at + n;
    end = at + blocks[cur].size;
    return at;
}

// Working room that outlives a single parser. It hangs off the context and is made on first use,
// so that reading thousands of bodies again does not allocate these vectors each time. Between
// readings the vectors are empty but keep their capacity, since every list takes its own items off
// again.
struct vqcreader {
    std::vector<vqcexpr *> exprs;
    std::vector<vqcstmt *> stmts;
    std::vector<vqccase> cases;
    std::vector<vqclocal> locals;
    // The tokens of the last part read again, whose first block serves the
    // next.
    vqctokens tokens;
};

namespace {

struct recover {};  // unwinds to the nearest statement or declaration

// Whether some statement returns a value (a pass gives whatever the inherited
// method gives).
bool returnsvalue(const vqcstmt *s)
{
    // Lets the function be called on a null block or a null child without a test at the call.
    if (!s)
        return false;
    // A plain "return;" has no expression and does not count.
    if ((s->kind == sk::RETURN && s->e) || s->kind == sk::PASS)
        return true;
    // The arms of an if, the body of a loop and the statements of a switch are all held in body,
    // so this one recursion reaches every nested statement.
    for (const vqcstmt *b : s->body)
        if (returnsvalue(b))
            return true;
    return false;
}

// The items of a list being read (a call's arguments, a block's
// statements), gathered at the end of a vector the parser keeps for all
// lists of that kind, then copied into the arena in one piece. Lists nest,
// so each one's items follow those of the lists around it; whatever a list
// leaves (it is read or abandoned) is taken off the end again.
template <typename T>
struct pending {
    std::vector<T> &v;
    // An index and not a pointer, since a list nested inside this one may grow v and move its
    // storage. In f(a, g(b, c), d) the outer list has mark 0 and holds a; the list of g gets mark
    // 1, puts b and c at 1 and 2, copies them out and cuts v back to one item; then the call of g
    // itself is added at 1 and d at 2.
    size_t mark;
    explicit pending(std::vector<T> &vec) : v(vec), mark(vec.size()) {}
    // Runs on a thrown error too, which keeps the vector right for the lists around this one. It
    // relies on inner lists being destroyed before outer ones, as scopes do.
    ~pending() { v.erase(v.begin() + static_cast<std::ptrdiff_t>(mark), v.end()); }
    pending(const pending &) = delete;
    pending &operator=(const pending &) = delete;
    void add(const T &t) { v.push_back(t); }
    size_t size() const { return v.size() - mark; }
    // To be called when the list is complete and before this object goes: the span returned lies
    // in the arena and does not depend on v afterwards.
    std::span<T> keep(vqcarena *ar) const { return ar->copy(std::span<const T>(v.data() + mark, size())); }
};

// One token cursor and a method for each construct of the grammar. A method starts with the cursor
// on its construct's first token and leaves it on the first token after it. On an error it reports
// and throws recover, which is caught where a statement, a member or a declaration is read in a
// loop. Nodes are made in ar and are never freed one by one.
struct parser {
    vqccx *cx;
    // Mutable because looking at a token, which the const methods do, may first have to read it.
    mutable vqctokens tl;   // read as the parser asks
    size_t p = 0;
    int depth = 0;
    std::vector<std::pair<std::string, vqcpos>> includes;
    // Saves a lookup each time the same token is tested, which happens many times in a row. It
    // must be set to null whenever p changes, or the tests would go on seeing the old token.
    mutable const vqctoken *curtok = nullptr;   // token p, once asked for
    vqcarena *ar = nullptr;                     // where the tree is made
    // The lists being read, by kind (see pending), kept by the context so
    // that their room serves every reading (one parser reads at a time).
    vqcreader &rd;
    // References into rd, so they have to be declared after it: members are initialised in the
    // order of their declaration, whatever the constructor's list says.
    std::vector<vqcexpr *> &exprs;
    std::vector<vqcstmt *> &stmts;
    std::vector<vqccase> &cases;
    std::vector<vqclocal> &locals;

    // The context's reader, made the first time a parser is constructed for it.
    static vqcreader &reader(vqccx *cx)
    {
        if (!cx->reader)
            cx->reader = std::make_shared<vqcreader>();
        return *cx->reader;
    }
    parser(vqccx *c, vqcarena *a)
        : cx(c), ar(a), rd(reader(c)), exprs(rd.exprs), stmts(rd.stmts), cases(rd.cases), locals(rd.locals)
    {
    }

    const vqctoken &cur() const { return curtok ? *curtok : *(curtok = &tl.get(p)); }
    const vqctoken &peek(size_t k = 1) const { return tl.get(p + k); }
    bool is(tk k) const { return cur().kind == k; }
    // Keywords come from the lexer as plain names, so the parser knows them by their text. This is
    // what lets words such as "form" or "noun" be keywords in one place and names elsewhere.
    bool isname(std::string_view n) const { return cur().kind == tk::NAME && tl.text(cur()) == n; }
    std::string text(const vqctoken &t) const { return std::string(tl.text(t)); }
    // The tokens of a declaration stay put while it is parsed: a reference
    // to one lasts.
    const vqctoken &next()
    {
        // The end token is never passed: next() at the end returns it again and p stays. A loop
        // that consumes tokens therefore has to test for tk::END itself, or it would not finish.
        const vqctoken &t = cur();
        if (t.kind != tk::END) {
            ++p;
            curtok = nullptr;
        }
        return t;
    }
    // The messages of the reading come first: before the first message of
    // the parser, the rest of the file is read.
    void error(vqcpos pos, const std::string &msg)
    {
        tl.finish();
        vqcerror(cx, pos, msg);
    }
    void warn(vqcpos pos, const std::string &msg)
    {
        tl.finish();
        vqcwarn(cx, pos, msg);
    }
    bool accept(tk k)
    {
        if (!is(k))
            return false;
        next();
        return true;
    }
    // For errors after which the construct cannot be completed. Where reading can go on sensibly,
    // error() is called alone, as for a second 'default' in a switch.
    [[noreturn]] void fail(vqcpos pos, const std::string &msg)
    {
        error(pos, msg);
        throw recover{};
    }
    std::string found() const
    {
        // A name is quoted as written; another token is described by its kind.
        const vqctoken &t = cur();
        if (t.kind == tk::NAME)
            return "'" + text(t) + "'";
        return std::string(vqctkname(t.kind));
    }
    // Consumes a token of kind k or fails. The text in what, when given, replaces the kind's own
    // name in the message, to say what was wanted at that place.
    const vqctoken &expect(tk k, std::string_view what = {})
    {
        if (!is(k))
            fail(cur().pos, "expected " + std::string(what.empty() ? vqctkname(k) : what) + ", found " + found());
        return next();
    }
    const vqctoken &expectnametoken(std::string_view what)
    {
        if (!is(tk::NAME))
            fail(cur().pos, "expected " + std::string(what) + ", found " + found());
        return next();
    }
    // Gives a copy of the name, for fields that own their string. Fields that are views take the
    // token and copy its bytes into an arena instead.
    std::string expectname(std::string_view what) { return text(expectnametoken(what)); }
    // The bytes of a name or string in the arena, where the tree points at them.
    std::string_view keep(const vqctoken &t) { return ar->copy(tl.text(t)); }

    // Counts a level of nesting for as long as it is in scope. The parser recurses on the
    // machine's stack, so the bound turns an absurdly nested source into a message instead of a
    // stack overflow.
    struct deeper {
        parser *ps;
        deeper(parser *p, vqcpos pos) : ps(p)
        {
            // Throws vqcstop and not recover: no handler inside the parser catches it, so the
            // reading of the file ends here. A constructor that throws has no destructor run, and
            // depth stays one too high, which no longer matters because the parser is abandoned.
            if (++ps->depth > VQC_MAXDEPTH) {
                ps->error(pos, "nested too deeply (more than " + std::to_string(VQC_MAXDEPTH) + " levels)");
                throw vqcstop{};
            }
        }
        ~deeper() { --ps->depth; }
    };

    // Skip to just after the next ';' at this level, or to a '}' that closes
    // the current block (left in place), counting brackets on the way.
    void skipstmt()
    {
        // Counts the brackets opened since the skip began, so that a ';' inside them does not end
        // it.
        int nest = 0;
        while (!is(tk::END)) {
            tk k = cur().kind;
            if (nest == 0 && k == tk::SEMI) {
                next();
                return;
            }
            // This '}' belongs to the block or object being read, whose own loop has to see it to
            // finish.
            if (nest == 0 && k == tk::RBRACE)
                return;
            if (k == tk::LPAREN || k == tk::LBRACE || k == tk::LBRACK)
                ++nest;
            if (k == tk::RPAREN || k == tk::RBRACE || k == tk::RBRACK) {
                --nest;
                // A block opened during the skip has just closed, and the bad statement is taken
                // to end with it. In "x = = { a; } b;" the skip passes over "{ a; }" and reading
                // goes on at b.
                if (nest == 0 && k == tk::RBRACE) {
                    next();
                    return;
                }
            }
            next();
        }
    }

    // ---- expressions ---------------------------------------------------

    vqcexpr *mk(ek k, vqcpos pos)
    {
        vqcexpr *e = ar->make<vqcexpr>();
        e->kind = k;
        e->pos = pos;
        return e;
    }
    // The children are copied into the arena because the initializer list's array lasts only for
    // the call.
    vqcexpr *mk(ek k, vqcpos pos, std::initializer_list<vqcexpr *> kids)
    {
        vqcexpr *e = mk(k, pos);
        e->kids = ar->copy(std::span<vqcexpr *const>(kids.begin(), kids.size()));
        return e;
    }

    // There is no comma operator: a comma separates arguments, elements or variables, and those
    // lists call assign() for each item.
    vqcexpr *expr() { return assign(); }

    // Assignment groups to the right by calling itself for the right side: "a = b = 3" reads a,
    // then "b = 3" as the value. The node stands at the operator's position, and op tells = from
    // +=, -=, *= and /=.
    vqcexpr *assign()
    {
        deeper d(this, cur().pos);
        vqcexpr *l = conditional();
        tk k = cur().kind;
        if (k == tk::ASSIGN || k == tk::PLUSEQ || k == tk::MINUSEQ || k == tk::STAREQ || k == tk::SLASHEQ) {
            vqcpos pos = next().pos;
            // Tested before the right side is read, so that the message about the target comes
            // before any about the value.
            checktarget(l, pos);
            vqcexpr *r = assign();
            vqcexpr *e = mk(ek::ASSIGN, pos, {l, r});
            e->op = k;
            return e;
        }
        return l;
    }

    // Returns when t can be assigned to and throws otherwise; ++ and -- use it as well. It judges
    // by the shape of the expression alone, not by what a name refers to.
    void checktarget(const vqcexpr *t, vqcpos pos)
    {
        if (t->kind == ek::NAME || t->kind == ek::PROP || t->kind == ek::PROPPTRCALL)
            if (!t->hasargs)
                return;
        // An element is assigned by changing the list and storing it back, so the list must be
        // held somewhere: "a[1] = x" and "o.p[1] = x" pass, while "a[1][2] = x", "f()[1] = x" and
        // "o.p(3)[1] = x" are refused.
        if (t->kind == ek::INDEX && (t->kids[0]->kind == ek::NAME || (t->kids[0]->kind == ek::PROP && !t->kids[0]->hasargs)))
            return;
        if (t->kind == ek::INDEX)
            fail(pos, "an element can be assigned only in a list held by a local variable or a property");
        fail(pos, "cannot assign to this expression");
    }

    // The last arm is read by conditional(), so "a ? b : c ? d : e" is "a ? b : (c ? d : e)". The
    // middle arm stands between two marks and may be an assignment. The last may not without
    // parentheses: in "a ? b : c = 1" the '=' is applied to the whole conditional and refused.
    vqcexpr *conditional()
    {
        vqcexpr *c = binary(0);
        if (is(tk::QUEST)) {
            vqcpos pos = next().pos;
            vqcexpr *a = assign();
            expect(tk::COLON);
            vqcexpr *b = conditional();
            return mk(ek::COND, pos, {c, a, b});
        }
        return c;
    }

    // How tightly a binary operator binds, a larger number binding tighter; -1 for a token that is
    // not one, which ends the expression.
    static int prec(tk k)
    {
        switch (k) {
        case tk::OROR: return 1;
        case tk::ANDAND: return 2;
        case tk::EQ: case tk::NE: return 3;
        case tk::LT: case tk::LE: case tk::GT: case tk::GE: return 4;
        case tk::PLUS: case tk::MINUS: return 5;
        case tk::STAR: case tk::SLASH: return 6;
        default: return -1;
        }
    }

    // Precedence climbing: takes operators of at least minprec and reads each right side with one
    // more, so that equal ones group to the left. For "1 + 2 * 3 - 4" the '+' (5) asks for
    // binary(6), which takes "2 * 3" but stops at '-' (5); the sum becomes l, then '-' takes 4,
    // giving "(1 + (2 * 3)) - 4".
    vqcexpr *binary(int minprec)
    {
        vqcexpr *l = unary();
        while (true) {
            tk k = cur().kind;
            int pr = prec(k);
            if (pr < 0 || pr < minprec)
                return l;
            vqcpos pos = next().pos;
            // In scope for one turn of the loop, so a long chain such as "a + b + c + ..." does
            // not add a level for each operator.
            deeper d(this, pos);
            vqcexpr *r = binary(pr + 1);
            // && and || have kinds of their own, set apart from the operators that go under BIN.
            vqcexpr *e = mk(k == tk::ANDAND ? ek::AND : k == tk::OROR ? ek::OR : ek::BIN, pos, {l, r});
            e->op = k;
            l = e;
        }
    }

    // Prefix operators apply from the right, and after any postfix: "-a.b" negates the property's
    // value. A negative number is not a constant here but NEG of a NUM.
    vqcexpr *unary()
    {
        deeper d(this, cur().pos);
        tk k = cur().kind;
        if (k == tk::MINUS || k == tk::NOT) {
            vqcpos pos = next().pos;
            vqcexpr *x = unary();
            return mk(k == tk::MINUS ? ek::NEG : ek::NOT, pos, {x});
        }
        // A unary plus leaves nothing in the tree.
        if (k == tk::PLUS) {
            next();
            return unary();
        }
        if (k == tk::INC || k == tk::DEC) {
            vqcpos pos = next().pos;
            vqcexpr *t = unary();
            checktarget(t, pos);
            vqcexpr *e = mk(ek::INCDEC, pos, {t});
            e->op = k;
            return e;
        }
        return postfix(primary());
    }

    // The kids of e: those given, then the arguments in parentheses when
    // withargs.
    void kids(vqcexpr *e, std::initializer_list<vqcexpr *> first, bool withargs)
    {
        // Each argument is read completely before it is added, since the calls and lists inside it
        // use the same vector meanwhile. After a comma another argument has to follow: "f(a,)"
        // fails on the ')'.
        pending<vqcexpr *> k(exprs);
        for (vqcexpr *f : first)
            k.add(f);
        if (withargs) {
            expect(tk::LPAREN);
            if (!is(tk::RPAREN)) {
                do {
                    vqcexpr *a = assign();
                    k.add(a);
                } while (accept(tk::COMMA));
            }
            expect(tk::RPAREN, "',' or ')'");
        }
        e->kids = k.keep(ar);
    }

    // Wraps e once for each suffix, so a chain nests to the left: in "a.b(1)[2]" the INDEX holds
    // the PROP, which holds a. The loop ends at the first token that is no suffix.
    vqcexpr *postfix(vqcexpr *e)
    {
        while (true) {
            if (is(tk::DOT)) {
                vqcpos pos = next().pos;
                if (accept(tk::LPAREN)) {
                    vqcexpr *x = mk(ek::PROPPTRCALL, pos);
                    vqcexpr *pp = expr();
                    expect(tk::RPAREN);
                    // Tells "o.(p)" from "o.(p)()", whose kids are the same: the object and the
                    // pointer. It has to be set before kids() consumes the '('. checktarget() uses
                    // it to refuse a call as a target.
                    x->hasargs = is(tk::LPAREN);
                    kids(x, {e, pp}, x->hasargs);
                    e = x;
                } else {
                    vqcexpr *x = mk(ek::PROP, pos);
                    x->name = keep(expectnametoken("a property name after '.'"));
                    // As above, "o.p()" has the object as its only kid but hasargs true.
                    x->hasargs = is(tk::LPAREN);
                    kids(x, {e}, x->hasargs);
                    e = x;
                }
            } else if (is(tk::LBRACK)) {
                vqcpos pos = next().pos;
                vqcexpr *i = expr();
                expect(tk::RBRACK);
                e = mk(ek::INDEX, pos, {e, i});
            } else if (is(tk::LPAREN)) {
                // A call of a computed value, such as "(x)(1)" or "f(1)(2)"; its first kid is what
                // is called. A name followed at once by '(' never gets here, since primary() has
                // made a CALL of it.
                vqcexpr *x = mk(ek::CALLPTR, cur().pos);
                kids(x, {e}, true);
                e = x;
            } else if (is(tk::INC) || is(tk::DEC)) {
                vqcpos pos = cur().pos;
                // Tested while the cursor is still on the operator, so that a refusal is reported
                // at its position.
                checktarget(e, pos);
                vqcexpr *x = mk(ek::INCDEC, pos, {e});
                x->op = next().kind;
                x->post = true;
                e = x;
            } else {
                return e;
            }
        }
    }

    // The smallest parts of an expression: constants, names, lists, parentheses and calls by name.
    // Parentheses leave no node, so "(a)" and "a" give the same tree.
    vqcexpr *primary()
    {
        const vqctoken &t = cur();
        vqcpos pos = t.pos;
        switch (t.kind) {
        case tk::NUMBER: {
            vqcexpr *e = mk(ek::NUM, pos);
            e->num = static_cast<int32_t>(next().num);
            return e;
        }
        case tk::SSTR: {
            vqcexpr *e = mk(ek::SSTR, pos);
            e->name = keep(next());
            return e;
        }
        case tk::DSTR:
            fail(pos, "a double-quoted string prints itself and has no value; write it as a statement, or use "
                      "single quotes for a string value");
        case tk::LPAREN: {
            next();
            vqcexpr *e = expr();
            expect(tk::RPAREN);
            return e;
        }
        case tk::LBRACK: {
            next();
            vqcexpr *e = mk(ek::LIST, pos);
            pending<vqcexpr *> el(exprs);
            if (!is(tk::RBRACK)) {
                do {
                    // Reached after a comma, this allows one trailing comma: "[1, 2,]" has two
                    // elements. Arguments of a call have no such allowance.
                    if (is(tk::RBRACK))
                        break;
                    vqcexpr *x = assign();
                    el.add(x);
                } while (accept(tk::COMMA));
            }
            expect(tk::RBRACK, "',' or ']'");
            e->kids = el.keep(ar);
            return e;
        }
        case tk::AMP: {
            next();
            vqcexpr *e = mk(ek::PROPPTR, pos);
            e->name = keep(expectnametoken("a property name after '&'"));
            return e;
        }
        case tk::NAME: {
            std::string_view n = tl.text(t);
            // These words are also in reserved(), so they must be tested before it is asked, as
            // must "inherited" below.
            if (n == "nil" || n == "true" || n == "self" || n == "argcount") {
                next();
                return mk(n == "nil" ? ek::NIL : n == "true" ? ek::TRUE : n == "self" ? ek::SELF : ek::ARGCOUNT, pos);
            }
            if (n == "inherited") {
                next();
                expect(tk::DOT, "'.' after 'inherited'");
                if (accept(tk::LPAREN)) {
                    vqcexpr *e = mk(ek::INHPTR, pos);
                    vqcexpr *pp = expr();
                    expect(tk::RPAREN);
                    // hasargs is not set for either form of inherited, and the parentheses are not
                    // recorded: "inherited.p" and "inherited.p()" give the same tree.
                    kids(e, {pp}, is(tk::LPAREN));
                    return e;
                }
                vqcexpr *e = mk(ek::INHERITED, pos);
                e->name = keep(expectnametoken("a property name after 'inherited.'"));
                kids(e, {}, is(tk::LPAREN));
                return e;
            }
            if (reserved(n))
                fail(pos, "'" + std::string(n) + "' cannot be used in an expression");
            vqcexpr *e = mk(ek::NAME, pos);
            e->name = keep(next());
            // For a call by name the kids are the arguments alone; the function is in the node's
            // name.
            if (is(tk::LPAREN)) {
                e->kind = ek::CALL;
                kids(e, {}, true);
            }
            return e;
        }
        default:
            // fail() does not return, so no path leaves this switch without a value.
            fail(pos, "expected an expression, found " + found());
        }
    }

    // Tokens that go on an expression: after a printed string they show that
    // it was taken for a value.
    static bool valueop(tk k)
    {
        // Chooses the longer message in stmt(). Anything not listed here gets the plain complaint
        // about a missing ';'.
        switch (k) {
        case tk::PLUS: case tk::MINUS: case tk::STAR: case tk::SLASH: case tk::EQ: case tk::NE: case tk::LT:
        case tk::LE: case tk::GT: case tk::GE: case tk::ANDAND: case tk::OROR: case tk::QUEST: case tk::DOT:
        case tk::LBRACK: case tk::ASSIGN: case tk::PLUSEQ: case tk::MINUSEQ: case tk::STAREQ: case tk::SLASHEQ:
        case tk::COMMA:
            return true;
        default:
            return false;
        }
    }

    // Words that cannot name a variable, parameter, function, object or property. Those with a
    // meaning in one context only, such as "form", "noun" or "verb", are left out and remain
    // usable as names.
    static bool reserved(std::string_view n)
    {
        // By length and first letter, so that most names are told apart
        // without a comparison.
        if (n.empty() || n[0] < 'a' || n[0] > 'w')
            return false;
        auto any = [n](std::initializer_list<std::string_view> words) {
            for (std::string_view w : words)
                if (n == w)
                    return true;
            return false;
        };
        // A new word has to be put under its own length, or it is never found. The first letters
        // run from "abort" to "while", which the test above depends on: a word beginning with x, y
        // or z would need that range widened.
        switch (n.size()) {
        case 2: return any({"if", "do"});
        case 3: return any({"for", "nil"});
        case 4: return any({"game", "else", "case", "pass", "exit", "self", "true"});
        case 5: return any({"class", "while", "break", "local", "abort", "askdo", "askio"});
        case 6: return any({"object", "return", "switch", "format", "modify"});
        case 7: return any({"include", "default", "special", "replace"});
        case 8: return any({"function", "property", "continue", "deferred", "redirect", "template", "compound",
                            "argcount"});
        case 9: return any({"inherited"});
        default: return false;
        }
    }

    // ---- statements ----------------------------------------------------

    vqcstmt *mks(sk k, vqcpos pos)
    {
        vqcstmt *s = ar->make<vqcstmt>();
        s->kind = k;
        s->pos = pos;
        return s;
    }

    // Reads up to the matching '}'. A bad statement is reported and left out, and the rest of the
    // block is still read, so that one run finds errors in several statements.
    vqcstmt *block()
    {
        vqcpos pos = expect(tk::LBRACE).pos;
        deeper d(this, pos);
        vqcstmt *b = mks(sk::BLOCK, pos);
        pending<vqcstmt *> body(stmts);
        while (!is(tk::RBRACE)) {
            // Needed for the loop to finish, since a statement read at the end of the file
            // consumes nothing. The '{' is blamed, being the place to look at, and not the end of
            // the file.
            if (is(tk::END))
                fail(pos, "this '{' is never closed");
            if (vqcstmt *s = stmtrecover())
                body.add(s);
        }
        // The '}' is the last token consumed; fnbody() counts on this to find where the body ends.
        next();
        b->body = body.keep(ar);
        return b;
    }

    // Reads a statement, or returns null after an error, with the cursor moved to where the next
    // one may begin. Only recover is caught: vqcstop passes through and ends the reading.
    vqcstmt *stmtrecover()
    {
        size_t start = p;
        try {
            return stmt();
        } catch (recover &) {
            skipstmt();
            // At least one token goes by for each failure before the end, so the loops that call
            // this make progress.
            if (p == start)
                next();
            return nullptr;
        }
    }

    void semi() { expect(tk::SEMI, "';'"); }

    // Shared by if, while, do and switch, which keep the condition or the value switched on in e.
    void paren_cond(vqcstmt *s)
    {
        expect(tk::LPAREN, "'('");
        s->e = expr();
        expect(tk::RPAREN, "')'");
    }

    // Calls stmt() and not stmtrecover(), so an error in an unbraced body abandons the whole if or
    // loop. Inside braces, each statement recovers for itself.
    vqcstmt *body()
    {
        if (is(tk::SEMI)) {
            warn(cur().pos, "empty statement as a body; write {} if nothing is meant to happen");
        }
        return stmt();
    }

    // The body of a loop: its one statement.
    void loopbody(vqcstmt *s)
    {
        // The span covers the local pointer b for the length of the copy only; what is stored is
        // in the arena.
        vqcstmt *b = body();
        s->body = ar->copy(std::span<vqcstmt *const>(&b, 1));
    }

    // Decides on the first token. Keywords are tried one after another, and whatever matches none
    // is read as an expression followed by ';'. So a misplaced keyword such as "class" ends in
    // primary(), which refuses it.
    vqcstmt *stmt()
    {
        deeper d(this, cur().pos);
        const vqctoken &t = cur();
        vqcpos pos = t.pos;
        if (t.kind == tk::LBRACE)
            return block();
        if (t.kind == tk::SEMI) {
            next();
            return mks(sk::EMPTY, pos);
        }
        if (t.kind == tk::DSTR) {
            vqcstmt *s = mks(sk::SAY, pos);
            s->text = keep(next());
            if (!is(tk::SEMI) && valueop(cur().kind))
                fail(cur().pos, "expected ';' after the printed string, found " + found() +
                                    ": a double-quoted string prints itself and has no value (a string value is "
                                    "written in single quotes; say(...) prints a value)");
            semi();
            return s;
        }
        if (t.kind == tk::NAME) {
            std::string_view n = tl.text(t);
            if (n == "if") {
                next();
                vqcstmt *s = mks(sk::IF, pos);
                paren_cond(s);
                // An 'else' goes to the nearest if: in "if (a) if (b) x(); else y();" the inner if
                // is read as the body here and takes the 'else' before the outer one looks for it.
                vqcstmt *arms[2] = {body(), nullptr};
                if (isname("else")) {
                    next();
                    arms[1] = body();
                }
                // The span has one entry or two, so its size says whether there is an else.
                s->body = ar->copy(std::span<vqcstmt *const>(arms, arms[1] ? 2 : 1));
                return s;
            }
            if (n == "while") {
                next();
                vqcstmt *s = mks(sk::WHILE, pos);
                paren_cond(s);
                loopbody(s);
                return s;
            }
            if (n == "do") {
                next();
                // The body is read before the condition, as written, but is stored in the same
                // fields as for while.
                vqcstmt *s = mks(sk::DO, pos);
                loopbody(s);
                if (!isname("while"))
                    fail(cur().pos, "expected 'while' after the body of 'do', found " + found());
                next();
                paren_cond(s);
                semi();
                return s;
            }
            if (n == "for") {
                next();
                vqcstmt *s = mks(sk::FOR, pos);
                expect(tk::LPAREN, "'('");
                if (isname("local"))
                    fail(cur().pos, "declare the loop variable with 'local' before the 'for'");
                // Each of the three parts may be missing, and its field is then left as it was
                // made. "for (;;)" sets none of them.
                if (!is(tk::SEMI))
                    s->init = expr();
                semi();
                if (!is(tk::SEMI))
                    s->e = expr();
                semi();
                if (!is(tk::RPAREN))
                    s->step = expr();
                expect(tk::RPAREN, "')'");
                loopbody(s);
                return s;
            }
            if (n == "break" || n == "continue" || n == "exit" || n == "abort" || n == "askdo") {
                next();
                vqcstmt *s = mks(n == "break" ? sk::BREAK : n == "continue" ? sk::CONTINUE : n == "exit" ? sk::EXIT
                             : n == "abort" ? sk::ABORT : sk::ASKDO, pos);
                semi();
                return s;
            }
            if (n == "askio") {
                next();
                vqcstmt *s = mks(sk::ASKIO, pos);
                expect(tk::LPAREN, "'('");
                s->e = expr();
                expect(tk::RPAREN, "')'");
                semi();
                return s;
            }
            if (n == "return") {
                next();
                vqcstmt *s = mks(sk::RETURN, pos);
                // A return without a value leaves e unset, which is what returnsvalue() looks at.
                if (!is(tk::SEMI))
                    s->e = expr();
                semi();
                return s;
            }
            if (n == "pass") {
                next();
                vqcstmt *s = mks(sk::PASS, pos);
                // The name after pass is optional; when given it is kept in text.
                if (is(tk::NAME))
                    s->text = keep(next());
                semi();
                return s;
            }
            if (n == "local") {
                next();
                vqcstmt *s = mks(sk::LOCAL, pos);
                pending<vqclocal> ls(locals);
                do {
                    vqclocal l;
                    l.pos = cur().pos;
                    l.name = keep(expectnametoken("a local variable's name"));
                    if (reserved(l.name))
                        fail(l.pos, "'" + std::string(l.name) + "' cannot name a local variable");
                    // The initial value is read by assign(), so a comma after it begins the next
                    // variable: "local a = 1, b" declares two.
                    if (accept(tk::ASSIGN))
                        l.init = assign();
                    ls.add(l);
                } while (accept(tk::COMMA));
                semi();
                s->locals = ls.keep(ar);
                return s;
            }
            if (n == "switch")
                return switchstmt();
            // A case directly inside a switch is taken by switchstmt(), so this is reached from
            // elsewhere, including a block nested in a switch.
            if (n == "case" || n == "default")
                fail(pos, "'" + std::string(n) + "' outside a switch");
            if (n == "else")
                fail(pos, "'else' without an 'if'");
        }
        vqcstmt *s = mks(sk::EXPR, pos);
        s->e = expr();
        semi();
        return s;
    }

    // The statements of all cases go into one flat list, and each case records the index where it
    // begins. "case 1: a(); break; case 2: case 3: b(); default: c();" gives the body a, break, b,
    // c with the cases at 0, 2, 2 and 3. Falling through from one case to the next, and several
    // cases sharing statements, need nothing more.
    vqcstmt *switchstmt()
    {
        vqcstmt *s = mks(sk::SWITCH, next().pos);
        paren_cond(s);
        pending<vqcstmt *> body(stmts);
        pending<vqccase> cs(cases);
        vqcpos open = expect(tk::LBRACE, "'{'").pos;
        bool sawdefault = false;
        while (!is(tk::RBRACE)) {
            if (is(tk::END))
                fail(open, "this '{' is never closed");
            if (isname("case") || isname("default")) {
                vqccase c;
                c.pos = cur().pos;
                if (text(next()) == "default") {
                    // Reported without giving up: the case is still recorded, and the rest of the
                    // switch is read.
                    if (sawdefault)
                        error(c.pos, "a second 'default' in one switch");
                    sawdefault = true;
                    c.isdefault = true;
                } else {
                    try {
                        c.value = expr();
                    } catch (recover &) {
                        // Only the value is given up. Stopping at the ':' lets the case keep its
                        // place, so that the statements after it are read as usual and not
                        // reported as well.
                        while (!is(tk::COLON) && !is(tk::RBRACE) && !is(tk::END))
                            next();
                    }
                }
                if (!accept(tk::COLON)) {
                    error(cur().pos, "expected ':' after the case, found " + found());
                }
                // The number of statements read so far, and so the index of the next one. It
                // equals the body's size for a case with no statement after it.
                c.at = body.size();
                cs.add(c);
                continue;
            }
            // The statement is then read all the same, to find the errors inside it.
            if (cs.size() == 0) {
                error(cur().pos, "a statement in a switch before its first 'case'");
            }
            if (vqcstmt *st = stmtrecover())
                body.add(st);
        }
        next();
        s->body = body.keep(ar);
        s->cases = cs.keep(ar);
        return s;
    }

    // ---- declarations --------------------------------------------------

    // A body or value not kept is read into the arena of one body, let go
    // after it; the declarations' own tree goes on where it was.
    struct within {
        // Puts the parser on another arena for one scope. Bodies and values do not nest in each
        // other, so the reset below never takes away a tree still being built.
        parser *ps;
        vqcarena *was;
        explicit within(parser *p) : ps(p), was(p->ar)
        {
            if (!ps->cx->keepbodies) {
                // Everything read into this arena before is gone from here on: a pointer into the
                // previous body must not be used any more.
                ps->cx->bodytree.reset();
                ps->ar = &ps->cx->bodytree;
            }
        }
        // Done by a destructor so that an error thrown in the body cannot leave the declarations
        // after it in the wrong arena.
        ~within() { ps->ar = was; }
        within(const within &) = delete;
        within &operator=(const within &) = delete;
    };

    // The names are held as strings of their own, unlike those in the body's tree, so they outlast
    // the arena of the body.
    void params(vqcbody *b)
    {
        expect(tk::LPAREN, "'('");
        if (!is(tk::RPAREN)) {
            do {
                if (accept(tk::ELLIPSIS)) {
                    // Nothing may follow "...": the loop ends and a ')' is required.
                    b->varargs = true;
                    break;
                }
                vqcparam pm;
                pm.pos = cur().pos;
                pm.name = expectname("a parameter name");
                if (reserved(pm.name))
                    fail(pm.pos, "'" + pm.name + "' cannot name a parameter");
                for (auto &o : b->params)
                    if (o.name == pm.name)
                        fail(pm.pos, "parameter '" + pm.name + "' is named twice");
                b->params.push_back(pm);
            } while (accept(tk::COMMA));
        }
        expect(tk::RPAREN, "',' or ')'");
    }

    // Reads parameters and block, and notes where the block lies in the source. When bodies are
    // not kept, the tree serves only to report errors and to set returns; vqcparsebody() builds it
    // again from the offsets when it is wanted.
    void fnbody(vqcbody *b)
    {
        b->pos = cur().pos;
        params(b);
        if (!is(tk::LBRACE))
            fail(cur().pos, "expected '{' to begin the body, found " + found());
        // The range includes both braces, since block() begins by expecting '{'. With the '{' at
        // offset 40 and its '}' at 52, from is 40 and to is 53, one past the end.
        b->from = cur().pos.off;
        within w(this);
        b->block = block();
        b->to = tl.get(p - 1).pos.off + 1;   // the '}' that closes it
        // Worked out now, while the tree exists.
        b->returns = returnsvalue(b->block);
        // The arena is reset for the next body or value, which would leave this pointer dangling.
        if (!cx->keepbodies)
            b->block = nullptr;
    }

    // The part after '=' in an object, up to but not including the ';'. Its first token decides
    // the kind, and anything that is not a special form is an expression. Texts are copied into
    // cx->tree, which has to last as long as the declarations.
    vqcvalue value()
    {
        vqcvalue v;
        v.pos = cur().pos;
        if (is(tk::DSTR)) {
            v.kind = vk::DSTR;
            v.text = cx->tree.copy(tl.text(next()));
        } else if (isname("deferred")) {
            next();
            v.kind = vk::DEFERRED;
        } else if (isname("redirect")) {
            next();
            v.kind = vk::REDIRECT;
            expect(tk::AMP, "'&' and a property after 'redirect'");
            // Moves the position from the word redirect to the property it names.
            v.pos = cur().pos;
            v.text = cx->tree.copy(tl.text(expectnametoken("a property name")));
        } else if (isname("template")) {
            next();
            v.kind = vk::TEMPLATE;
            expect(tk::LBRACE, "'{'");
            // Needs no test for the end of the file: the end token is not "form", so it fails just
            // below.
            while (!accept(tk::RBRACE)) {
                vqcform f;
                f.pos = cur().pos;
                if (!isname("form"))
                    fail(cur().pos, "expected 'form' or '}' in a template, found " + found());
                next();
                expect(tk::LPAREN, "'('");
                if (!is(tk::RPAREN)) {
                    do {
                        vqcpos fp = cur().pos;
                        std::string field = expectname("a field of a form (prep, chkdo, actdo, chkio, actio)");
                        expect(tk::COLON, "':'");
                        vqcpos vp = cur().pos;
                        std::string val = expectname("a name");
                        // Finds the string to fill by the field's name; null means there is no
                        // such field. A name is never empty, so a string that already holds
                        // something shows a field given before.
                        std::string *slot = field == "prep" ? &f.prep : field == "chkdo" ? &f.chkdo
                                            : field == "actdo" ? &f.actdo : field == "chkio" ? &f.chkio
                                            : field == "actio" ? &f.actio : nullptr;
                        if (!slot)
                            fail(fp, "unknown field '" + field + "' of a form (prep, chkdo, actdo, chkio, actio)");
                        if (!slot->empty())
                            fail(fp, "field '" + field + "' given twice");
                        *slot = val;
                        if (field == "prep")
                            f.prepos = vp;
                    } while (accept(tk::COMMA));
                }
                expect(tk::RPAREN, "',' or ')'");
                // Each form ends with its own ';', and the template as a whole needs another after
                // its '}', which objbody() reads.
                semi();
                v.forms.push_back(std::move(f));
            }
        } else {
            // Like a body, an expression not kept is read into the arena of
            // one body and let go after it; but a single name or constant
            // (the most common value), which costs less to keep than to read
            // again, is copied out into the declarations' tree.
            v.kind = vk::EXPR;
            within w(this);
            v.from = cur().pos.off;
            v.e = expr();
            // May take in blanks or a comment after the expression, which does no harm when the
            // range is read again.
            v.to = cur().pos.off;   // the token after it
            if (!cx->keepbodies && !v.e->kids.empty()) {
                // The tree is let go but from and to remain, and vqcparsevalue() reads the
                // expression again from them.
                v.e = nullptr;
            } else if (!cx->keepbodies) {
                vqcexpr *leaf = cx->tree.make<vqcexpr>();
                *leaf = *v.e;
                // The copied node's name still points into the body's arena, so its bytes are
                // moved as well. It has no kids, so nothing else in it needs following.
                leaf->name = cx->tree.copy(v.e->name);
                v.e = leaf;
            }
        }
        return v;
    }

    // These are not reserved words: one begins a vocabulary line only when a string follows it
    // directly. "noun = 5" defines a property called noun.
    static bool wordclass(std::string_view n)
    {
        return n == "noun" || n == "adjective" || n == "plural" || n == "verb" || n == "preposition" ||
               n == "article";
    }

    // An object's members and words as they are read, kept from one object
    // to the next (objects do not nest), then moved to the declaration.
    std::vector<vqcmember> members;
    std::vector<vqcword> words;

    void objbody(vqcdecl *d)
    {
        // An object abandoned because of an error may have left members here.
        members.clear();
        words.clear();
        vqcpos open = expect(tk::LBRACE, "'{'").pos;
        while (!accept(tk::RBRACE)) {
            // Outside the try below, so this error leaves the object altogether and is caught by
            // run(). Inside, it would be caught at once and the loop would never end.
            if (is(tk::END))
                fail(open, "this '{' is never closed");
            size_t start = p;
            try {
                vqcpos pos = cur().pos;
                std::string n = expectname("a property, a method or a vocabulary line");
                if (wordclass(n) && (is(tk::SSTR) || is(tk::DSTR))) {
                    do {
                        vqcword w;
                        w.pos = cur().pos;
                        w.cls = cx->tree.copy(n);
                        if (!is(tk::SSTR) && !is(tk::DSTR))
                            fail(cur().pos, "expected a word in quotes, found " + found());
                        std::string_view word = cx->tree.copy(tl.text(next()));
                        // Splits at the first space: in 'magic lamp' it is at 5, giving "magic"
                        // and "lamp". Without a space, substr takes the whole word and w2 stays
                        // empty.
                        size_t sp = word.find(' ');
                        w.w1 = word.substr(0, sp);
                        if (sp != std::string::npos)
                            w.w2 = word.substr(sp + 1);
                        // Refuses an empty entry, a space at either end, a double space and a
                        // third word. In 'a b c' w2 would be "b c", which still holds a space.
                        if (w.w1.empty() || w.w2.find(' ') != std::string::npos ||
                            (sp != std::string::npos && w.w2.empty()))
                            fail(w.pos, "a vocabulary entry is one word or two words separated by one space");
                        words.push_back(std::move(w));
                    } while (accept(tk::COMMA));
                    semi();
                    continue;
                }
                vqcmember m;
                m.pos = pos;
                // Only a method can be marked as replacing another. vqcmodify() later checks that
                // the object modified has it; a member without the mark is added over the old one
                // instead.
                if (n == "replace" && d->kind == dk::MODIFY) {
                    m.replace = true;
                    n = expectname("the name of the method to replace");
                    if (!is(tk::LPAREN))
                        fail(cur().pos, "expected '(' and the parameters of the method that replaces '" + n +
                                            "', found " + found());
                } else if (n == "replace") {
                    fail(pos, "'replace' inside an object is for a method of a modification "
                              "(modify NAME { replace method(...) { ... } })");
                }
                m.prop = cx->tree.copy(n);
                if (reserved(n))
                    fail(pos, "'" + n + "' cannot name a property");
                // A '(' right after the name makes a method, even with no parameters; its body
                // ends at '}' and takes no ';'. A property needs both '=' and ';'.
                if (is(tk::LPAREN)) {
                    m.method = true;
                    fnbody(&m.body);
                } else {
                    expect(tk::ASSIGN, "'=' or '(' after the property name");
                    m.value = value();
                    semi();
                }
                // Reached only when the member was read completely, so one with an error leaves
                // nothing behind.
                members.push_back(std::move(m));
            } catch (recover &) {
                // Only the bad member or vocabulary line is given up, and the object is read on to
                // its '}'.
                skipstmt();
                if (p == start)
                    next();
            }
        }
        // Held until the game is generated: no room to spare.
        d->members.assign(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end()));
        d->words.assign(std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
    }

    // Reads one declaration and appends it as the last step, so that one with an error is not
    // appended. An include makes no declaration; it is noted in includes for the caller.
    void decl(std::vector<vqcdecl> *out)
    {
        vqcpos pos = cur().pos;
        if (!is(tk::NAME))
            fail(pos, "expected a declaration (function, object, class, ...), found " + found());
        std::string kw = text(next());
        vqcdecl d;
        d.pos = pos;
        if (kw == "include") {
            vqcpos ip = cur().pos;
            std::string name = is(tk::DSTR) ? text(next()) : text(expect(tk::SSTR, "a file name in quotes"));
            semi();
            includes.push_back({name, ip});
            return;
        }
        if (kw == "replace") {
            if (!isname("function"))
                fail(cur().pos, "expected 'function' after 'replace', found " + found() +
                                    " (a method is replaced inside a modification: modify NAME { replace "
                                    "method(...) { ... } })");
            d.replace = true;
            // The word is now "function", so the branch for functions below reads the rest; only
            // the flag tells the two apart.
            kw = text(next());
        }
        if (kw == "modify") {
            d.kind = dk::MODIFY;
            vqcpos np = cur().pos;
            d.name = expectname("the name of the object or class to modify");
            if (reserved(d.name))
                fail(np, "'" + d.name + "' cannot name an object or class");
            if (is(tk::COLON))
                fail(cur().pos, "a modification keeps the superclasses of what it modifies: write modify " + d.name +
                                    " { ... }");
            objbody(&d);
        } else if (kw == "function") {
            d.kind = dk::FUNCTION;
            vqcpos np = cur().pos;
            d.name = expectname("the function's name");
            if (reserved(d.name))
                fail(np, "'" + d.name + "' cannot name a function");
            fnbody(&d.body);
        } else if (kw == "object" || kw == "class") {
            d.kind = kw == "object" ? dk::OBJECT : dk::CLASS;
            vqcpos np = cur().pos;
            d.name = expectname("the " + kw + "'s name");
            if (reserved(d.name))
                fail(np, "'" + d.name + "' cannot name an " + kw);
            if (accept(tk::COLON)) {
                do {
                    vqcpos sp = cur().pos;
                    d.supers.push_back({expectname("a superclass name"), sp});
                } while (accept(tk::COMMA));
            }
            objbody(&d);
        } else if (kw == "property") {
            // A property declaration has no field of its own: the names and their positions are
            // kept in supers.
            d.kind = dk::PROPERTY;
            do {
                vqcpos sp = cur().pos;
                d.supers.push_back({expectname("a property name"), sp});
            } while (accept(tk::COMMA));
            semi();
        } else if (kw == "format") {
            d.kind = dk::FORMAT;
            d.texts.push_back(text(expect(tk::SSTR, "the format name in single quotes")));
            expect(tk::ASSIGN, "'='");
            // The position is stored before the name is read, since reading it moves the cursor
            // on. The format's name is in texts and its property in supers.
            d.supers.push_back({"", cur().pos});
            d.supers.back().first = expectname("a property name");
            semi();
        } else if (kw == "compound") {
            d.kind = dk::COMPOUND;
            // The three texts are kept in the order written: the two words, then what they become.
            d.texts.push_back(text(expect(tk::SSTR, "a word in single quotes")));
            d.texts.push_back(text(expect(tk::SSTR, "a second word in single quotes")));
            expect(tk::ASSIGN, "'='");
            d.texts.push_back(text(expect(tk::SSTR, "the compound word in single quotes")));
            semi();
        } else if (kw == "special") {
            d.kind = dk::SPECIAL;
            d.pos = cur().pos;
            d.name = expectname("the meaning of the special words (of, and, then, all, ...)");
            expect(tk::ASSIGN, "'='");
            do {
                d.texts.push_back(text(expect(tk::SSTR, "a word in single quotes")));
            } while (accept(tk::COMMA));
            semi();
        } else if (kw == "game") {
            d.kind = dk::GAME;
            vqcpos open = expect(tk::LBRACE, "'{'").pos;
            while (!accept(tk::RBRACE)) {
                if (is(tk::END))
                    fail(open, "this '{' is never closed");
                vqcsetting st;
                st.pos = cur().pos;
                st.name = expectname("a setting of the game");
                if (accept(tk::ASSIGN)) {
                    // A setting may stand without a value. A string is stored with a leading quote
                    // to tell it from a name: 'abc' becomes "'abc", while the name abc stays as it
                    // is.
                    st.valpos = cur().pos;
                    if (is(tk::SSTR))
                        st.value = "'" + text(next());
                    else
                        st.value = expectname("a name");
                }
                semi();
                d.settings.push_back(std::move(st));
            }
        } else {
            fail(pos, "expected a declaration (function, object, class, modify, replace, property, format, "
                      "compound, special, game or include), found '" + kw + "'");
        }
        out->push_back(std::move(d));
    }

    // Reads declarations to the end of the file, going on after one that failed.
    void run(std::vector<vqcdecl> *out)
    {
        while (!is(tk::END)) {
            // Tokens of finished declarations are let go here and nowhere inside one, which is why
            // a token reference holds while a declaration is being parsed but not beyond it.
            tl.dropbefore(p);
            size_t start = p;
            try {
                decl(out);
            } catch (recover &) {
                // Go on at the next line that starts a declaration.
                if (p == start)
                    next();
                // The current token is looked at before any is skipped, because the failure may
                // have stopped right at the next declaration.
                while (!is(tk::END)) {
                    const vqctoken &t = cur();
                    // Must name every word that decl() accepts, or declarations of the kind left
                    // out would be passed over after an error.
                    if (t.kind == tk::NAME &&
                        (tl.text(t) == "function" || tl.text(t) == "object" || tl.text(t) == "class" ||
                         tl.text(t) == "modify" || tl.text(t) == "replace" ||
                         tl.text(t) == "property" || tl.text(t) == "game" || tl.text(t) == "include" ||
                         tl.text(t) == "format" || tl.text(t) == "compound" || tl.text(t) == "special")) {
                        int l1, c1;
                        vqclinecol(cx, t.pos, &l1, &c1);
                        // Words such as "object" or "property" may also turn up in the middle of
                        // the broken text, so only one in the first column is trusted to begin a
                        // declaration. An indented one is skipped along with the rest.
                        if (c1 == 1)
                            break;
                    }
                    next();
                }
            }
        }
    }
};

// Appends the declarations of one file to out and sets incs to its includes, in order. Too deep a
// nesting ends this file alone: what was read before it is kept, and the caller goes on with the
// next file.
void parsefile(vqccx *cx, int file, std::vector<vqcdecl> *out, std::vector<std::pair<std::string, vqcpos>> *incs)
{
    const std::string &text = cx->files[static_cast<size_t>(file)].text;
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        // Nothing of such a file is parsed, and incs is left as the caller passed it.
        vqcerror(cx, vqcpos{file, static_cast<uint32_t>(nul)}, "this is not a text file (it holds a NUL byte)");
        return;
    }
    // Room for about as many declarations as the file can hold (one in a few
    // hundred bytes), so that a large file's are not moved again and again
    // as the list grows; room beyond what is used is never touched.
    size_t need = out->size() + text.size() / 256;
    // Never less than double the present capacity, so that many small files do not each move the
    // whole list. For a file of 256000 bytes, need is 1000 more than the declarations so far.
    if (out->capacity() < need)
        out->reserve(std::max(need, 2 * out->capacity()));
    parser ps(cx, &cx->tree);
    try {
        ps.tl = vqclex(cx, file);
        ps.run(out);
    } catch (vqcstop &) {
        // At the limit of errors the stop is meant for the whole run and is passed on.
        if (cx->nerrors >= VQC_MAXERRORS)
            throw;
    }
    *incs = std::move(ps.includes);
}

// The whole file, read in one piece when its size is known (a large source
// is then never copied or grown on the way).
bool readfile(const std::string &name, std::string *text)
{
    // Opened as binary so that the text holds the file's bytes unchanged, and offsets into it are
    // offsets into the file.
    std::ifstream f(name, std::ios::binary);
    if (!f)
        return false;
    // With an error code, file_size does not throw for something that has no size, such as a pipe;
    // the stream is used for it instead.
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(name, ec);
    if (!ec && size < (uintmax_t{1} << 31)) {
        text->resize(static_cast<size_t>(size));
        f.read(text->data(), static_cast<std::streamsize>(size));
        // The size is believed only if that many bytes came and none follow.
        if (f.gcount() == static_cast<std::streamsize>(size) && f.peek() == std::char_traits<char>::eof())
            return !f.bad();
        // The file changed size under us: read it as a stream after all.
        f.clear();
        // A short read has set the fail bit, with which seekg would do nothing, so the state is
        // cleared first.
        f.seekg(0);
    }
    std::ostringstream ss;
    // For an empty file this sets the fail bit of ss, which is not looked at; the text is then
    // empty and the read counts as good.
    ss << f.rdbuf();
    *text = ss.str();
    return !f.bad();
}

// The file an include names: an absolute path as it stands; a relative one
// beside the including file (in dir), else in the first folder of -I or of
// the library that holds it. When none does, the path beside the including
// file, whose reading then fails.
std::string findinclude(const vqccx *cx, const std::filesystem::path &dir, const std::string &name)
{
    namespace fs = std::filesystem;
    fs::path p = name;
    if (p.is_absolute())
        return name;
    // The error code keeps the tests from throwing: a folder that is missing or cannot be read
    // simply does not hold the file.
    std::error_code ec;
    fs::path beside = dir / p;
    if (fs::is_regular_file(beside, ec))
        return beside.string();
    // The folders given with -I come first, so a file there hides one of the same name in the
    // library.
    for (const auto *dirs : {&cx->incdirs, &cx->libdirs})
        for (const std::string &d : *dirs) {
            fs::path q = fs::path(d) / p;
            if (fs::is_regular_file(q, ec))
                return q.string();
        }
    return beside.string();
}

} // namespace

// Reads the sources and all they include into one list, then applies the modifications. Errors are
// counted in cx and do not show in the result, which holds whatever could be read.
std::vector<vqcdecl> vqcparse(vqccx *cx, const std::vector<std::string> &sources)
{
    namespace fs = std::filesystem;
    std::vector<vqcdecl> out;
    // Holds one key for each file met, so a file included from several places is read once and
    // files that include each other do not loop.
    std::set<std::string> seen;
    // Depth first, so that an included file's declarations come where the
    // include stands relative to the files named after it.
    struct pending {
        std::string name;
        vqcpos from;
        std::string asked;   // an include: the name as written
    };
    std::vector<pending> stack;
    // Pushed last first, so that the first source is on top of the stack.
    for (auto it = sources.rbegin(); it != sources.rend(); ++it)
        stack.push_back({*it, vqcpos{}, {}});
    try {
        while (!stack.empty()) {
            pending pd = stack.back();
            stack.pop_back();
            std::error_code ec;
            // Makes different spellings of a path one key, as for "lib/../a" and "a". The weak
            // form also accepts a path that does not exist, and the failure is then reported by
            // the reading below.
            fs::path canon = fs::weakly_canonical(pd.name, ec);
            std::string key = ec ? pd.name : canon.string();
            if (!seen.insert(key).second)
                continue;
            std::string text;
            // On some systems a directory can be opened as a stream, so it is asked about
            // separately.
            if (!readfile(pd.name, &text) || fs::is_directory(pd.name, ec)) {
                std::string msg = "cannot read " + pd.name;
                // An absolute path was looked for in one place only, and a source named by the
                // caller has no asked, so neither gets the list of folders.
                if (!pd.asked.empty() && fs::path(pd.asked).is_relative()) {
                    // Say everywhere it was looked for.
                    std::string dirs;
                    for (const auto *list : {&cx->incdirs, &cx->libdirs})
                        for (const std::string &d : *list)
                            dirs += (dirs.empty() ? "" : ", ") + d;
                    msg += " ('" + pd.asked + "' is not beside the including file" +
                           (dirs.empty() ? std::string(")") : ", nor in " + dirs + ")");
                }
                vqcerror(cx, pd.from, msg);
                continue;
            }
            int file = vqcaddfile(cx, pd.name, std::move(text));
            std::vector<std::pair<std::string, vqcpos>> incs;
            parsefile(cx, file, &out, &incs);
            fs::path dir = fs::path(pd.name).parent_path();
            // Pushed last first as well. With sources a and b, where a includes c and d, the stack
            // after a is b, d, c, and the files are read in the order a, c, d, b.
            for (auto it = incs.rbegin(); it != incs.rend(); ++it)
                stack.push_back({findinclude(cx, dir, it->first), it->second, it->first});
        }
    } catch (vqcstop &) {
    }
    // After an error some declarations may be missing from the list, and a modification of one of
    // them would be reported wrongly as having nothing to modify.
    if (!cx->nerrors)
        vqcmodify(cx, &out);
    return out;
}

namespace {

// A part of a source read again by one of the parser's functions (a body's
// block or a value's expression), into vqccx::bodytree, reset first; null
// when it cannot be read. Its first reading has already said everything
// there is to say about it: this one warns of nothing again.
template <typename T>
T *reread(vqccx *cx, int file, uint32_t from, uint32_t to, T *(parser::*read)())
{
    // Restores the earlier setting on every way out, including a vqcstop, which is not caught here
    // and goes on to the caller.
    struct quiet {
        vqccx *cx;
        bool was;
        ~quiet() { cx->nowarn = was; }
    } q{cx, cx->nowarn};
    cx->nowarn = true;
    // So a tree returned from here is good only until the next body or value is read.
    cx->bodytree.reset();
    parser ps(cx, &cx->bodytree);
    // Gives the token storage back to the reader for the next call. It is declared after ps and
    // thus destroyed before it, while ps still has the tokens to give.
    struct handback {
        parser &ps;
        ~handback() { ps.rd.tokens = std::move(ps.tl); }
    } h{ps};
    ps.tl = std::move(ps.rd.tokens);
    try {
        // Only the bytes from from up to to are lexed, so the parser meets its end token right
        // after the part wanted.
        vqclex(&ps.tl, cx, file, from, to);
        return (ps.*read)();
    } catch (recover &) {
    }
    return nullptr;
}

} // namespace

// The block of b, read again from its range, which begins at '{'. The result lies in the shared
// arena: finish with one body before asking for another.
const vqcstmt *vqcparsebody(vqccx *cx, const vqcbody &b)
{
    return reread(cx, b.pos.file, b.from, b.to, &parser::block);
}

// The expression of v, read again from the range that value() noted. It uses the same arena as
// vqcparsebody(), so it ends the life of a body still held from there.
const vqcexpr *vqcparsevalue(vqccx *cx, const vqcvalue &v)
{
    return reread(cx, v.pos.file, v.from, v.to, &parser::expr);
}

// As vqcparse(), for a text in memory that is given a name for its messages. Its includes are
// collected but not followed.
std::vector<vqcdecl> vqcparsetext(vqccx *cx, std::string_view name, std::string_view text)
{
    std::vector<vqcdecl> out;
    int file = vqcaddfile(cx, std::string(name), std::string(text));
    std::vector<std::pair<std::string, vqcpos>> incs;
    try {
        parsefile(cx, file, &out, &incs);
    } catch (vqcstop &) {
    }
    if (!cx->nerrors)
        vqcmodify(cx, &out);
    return out;
}
