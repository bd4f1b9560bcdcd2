// The compiler of the authoring language (docs/language.md): source files and
// their messages, the tokens, the syntax tree, and the three passes that turn
// sources into a game file (reading, parsing, generating through the writer
// library).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gw.h"
#include "vqcopt.h"

// ---- sources and messages --------------------------------------------------

// One source file, held whole; positions are byte offsets into text.
struct vqcfile {
    std::string name;
    std::string text;
    std::vector<uint32_t> lines;   // offset of the first byte of each line
};

// A place in a source: the file's index in vqccx::files and a byte offset.
struct vqcpos {
    int file = -1;
    uint32_t off = 0;
};

// Most errors reported in one run; the compiler stops after them.
inline constexpr int VQC_MAXERRORS = 50;
// Deepest nesting of expressions, statements and lists the parser accepts.
inline constexpr int VQC_MAXDEPTH = 200;

// Raised to abandon a file that cannot be read any further (too many errors,
// nesting too deep); the messages are already reported.
struct vqcstop {};

// A bump allocator for the syntax tree: nodes, their lists and their names
// are cut from large blocks and let go all at once, so that a tree costs no
// allocation per node and leaves no holes in the heap. Only what needs no
// destructor is made here. reset() lets everything go and keeps the blocks
// for what comes next.
class vqcarena {
public:
    template <typename T>
    T *make()
    {
        static_assert(std::is_trivially_destructible_v<T>);
        return new (alloc(sizeof(T), alignof(T))) T();
    }
    // A copy of a list of items.
    template <typename T>
    std::span<T> copy(std::span<const T> items)
    {
        static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);
        if (items.empty())
            return {};
        T *p = static_cast<T *>(alloc(items.size_bytes(), alignof(T)));
        std::memcpy(static_cast<void *>(p), items.data(), items.size_bytes());
        return {p, items.size()};
    }
    std::string_view copy(std::string_view s)
    {
        if (s.empty())
            return {};
        char *p = static_cast<char *>(alloc(s.size(), 1));
        std::memcpy(p, s.data(), s.size());
        return {p, s.size()};
    }
    void reset()
    {
        cur = 0;
        if (!blocks.empty()) {
            free = blocks[0].bytes.get();
            end = free + blocks[0].size;
        }
    }

private:
    static constexpr size_t BLOCK = 256 * 1024;
    struct block {
        std::unique_ptr<std::byte[]> bytes;
        size_t size;
    };
    std::vector<block> blocks;
    size_t cur = 0;                  // the block in use
    std::byte *free = nullptr, *end = nullptr;   // its first byte not in use and its end
    void *alloc(size_t n, size_t align)
    {
        // align is a power of two
        size_t pad = (0 - reinterpret_cast<uintptr_t>(free)) & (align - 1);
        if (static_cast<size_t>(end - free) >= pad + n) {
            std::byte *at = free + pad;
            free = at + n;
            return at;
        }
        return grow(n);
    }
    // The next block, made when there is none or it is too small for n (a
    // block's start is aligned for anything the tree holds); out of line, so
    // that alloc stays small.
    void *grow(size_t n);
};

// What the parser keeps from one reading to the next (vqcparse.cpp).
struct vqcreader;

// The compiler's context: the sources read so far and the messages reported.
struct vqccx {
    std::vector<vqcfile> files;
    std::vector<std::string> msgs;   // every message, formatted, in order
    int nerrors = 0;
    int nwarnings = 0;
    bool nowarn = false;
    bool lines = true;               // write source positions (line records and the SRC section)
    bool quiet = false;              // keep the messages in msgs only, print nothing
    uint32_t opts = VQC_OPTALL;      // the rules that tidy the code (vqcopt.h)
    // Keep the statements of every body and the expression of every
    // property value from parsing to generating. Without it they are
    // dropped once parsed (their errors reported) and parsed again from the
    // source when they are compiled: a large game's trees are never all
    // held at once.
    bool keepbodies = false;
    // Where an include naming a relative path is looked for after the
    // including file's folder: the folders given with -I, in order, then the
    // library folders (the adventure library that ships with vqc).
    std::vector<std::string> incdirs;
    std::vector<std::string> libdirs;
    // The syntax tree of the declarations (and of the bodies, when kept),
    // held until the game is generated; and the statements of the one body
    // being read or compiled, let go after it.
    vqcarena tree;
    vqcarena bodytree;
    std::shared_ptr<vqcreader> reader;
};

// Report "file:line:column: message" with the line and a caret under the column.
void vqcerror(vqccx *cx, vqcpos pos, const std::string &msg);
void vqcwarn(vqccx *cx, vqcpos pos, const std::string &msg);
// The 1-based line and column of a position.
void vqclinecol(const vqccx *cx, vqcpos pos, int *line, int *col);
// "file:line" of a position, for messages that point back at another place.
std::string vqcwhere(const vqccx *cx, vqcpos pos);

// ---- tokens ----------------------------------------------------------------

enum class tk : uint8_t {
    END, NAME, NUMBER, SSTR, DSTR,
    LPAREN, RPAREN, LBRACE, RBRACE, LBRACK, RBRACK,
    COMMA, SEMI, COLON, DOT, AMP, QUEST, ELLIPSIS,
    PLUS, MINUS, STAR, SLASH, ASSIGN, EQ, NE, LT, LE, GT, GE,
    ANDAND, OROR, NOT, PLUSEQ, MINUSEQ, STAREQ, SLASHEQ, INC, DEC,
    BAD,
};

// A token is small, since a file's tokens are held all at once: a name is a
// stretch of the source, and so is a string written on one line (its bytes
// are the source's, escapes and all); only a string that runs over lines is
// kept beside the tokens.
struct vqctoken {
    tk kind = tk::END;
    vqcpos pos;
    // NUMBER: the value; NAME: the name's length, from pos; SSTR, DSTR: the
    // length of the bytes after the opening quote, or VQC_TOKSTORED and the
    // index of the bytes in vqctokens::strs.
    uint32_t num = 0;
};
inline constexpr uint32_t VQC_TOKSTORED = 0x80000000u;

// The tokens of one file, the last tk::END, read as they are asked for: a
// file's tokens are not all held at once. Token k is the k-th of the file
// (from 0), kept in blocks of VQC_TOKBLOCK; the blocks before the one of the
// oldest token still wanted are let go. A token stays put until it is let
// go: a reference to one lasts.
inline constexpr size_t VQC_TOKBLOCK = 256;
struct vqctokens {
    // blocks[0] holds the tokens from number first * VQC_TOKBLOCK; a block's
    // room is set when it is made and never grows (its tokens stay put): the
    // first holds as many tokens as the bytes read could make, up to a block.
    std::vector<std::vector<vqctoken>> blocks;
    size_t first = 0;
    size_t firstroom = VQC_TOKBLOCK;
    size_t count = 0;                // the tokens read so far
    std::vector<std::string> strs;   // the bytes of the strings that run over lines
    std::string_view src;            // the file's text (stays put while its tokens are read)
    // The reader: the context its errors are reported on, the file, where
    // it stands and where it stops; done once tk::END is read.
    vqccx *cx = nullptr;
    int file = -1;
    size_t lexat = 0, lexend = 0;
    bool done = false;

    // Token k (reading up to it); past the end, tk::END.
    const vqctoken &get(size_t k) { return k < count ? at(k) : at(readto(k)); }
    const vqctoken &at(size_t k) const { return blocks[k / VQC_TOKBLOCK - first][k % VQC_TOKBLOCK]; }
    // Read every token left, so that all the errors of the reading are reported.
    void finish();
    // Let go of the tokens before token k (tk::END stays).
    void dropbefore(size_t k);
    size_t readto(size_t k);      // read up to token k; k, or the number of tk::END
    void more();                  // read the tokens to the end of the block, or to tk::END
    void push(const vqctoken &t)
    {
        // A first block kept from an earlier reading has its room already.
        if (count % VQC_TOKBLOCK == 0 && (count != 0 || blocks.empty())) {
            blocks.emplace_back();
            blocks.back().reserve(count == 0 ? firstroom : VQC_TOKBLOCK);
        }
        blocks.back().push_back(t);
        ++count;
    }

    // NAME: the name; SSTR, DSTR: the string's bytes; otherwise nothing.
    std::string_view text(const vqctoken &t) const
    {
        if (t.kind == tk::NAME)
            return src.substr(t.pos.off, t.num);
        if (t.kind == tk::SSTR || t.kind == tk::DSTR)
            return t.num & VQC_TOKSTORED ? std::string_view(strs[t.num & ~VQC_TOKSTORED])
                                         : src.substr(t.pos.off + 1, t.num);
        return {};
    }
};

// The tokens of file `file` of the context, or only of the bytes from `from`
// up to `to`, which must start and end between tokens; they are read as
// they are asked for. Errors (bad characters, unterminated strings and
// comments, numbers out of range) are reported when the token is read, and
// the token list goes on after them.
vqctokens vqclex(vqccx *cx, int file, uint32_t from = 0, uint32_t to = UINT32_MAX);
// The same into tokens already made, whose first block's room serves again.
void vqclex(vqctokens *t, vqccx *cx, int file, uint32_t from, uint32_t to);
std::string_view vqctkname(tk k);

// ---- syntax tree -----------------------------------------------------------

enum class ek : uint8_t {
    NUM, SSTR, NIL, TRUE, SELF, NAME, PROPPTR, LIST, INDEX, ARGCOUNT,
    PROP,        // kids[0].name                  name: property, args in kids[1..]
    PROPPTRCALL, // kids[0].(kids[1])(args kids[2..])
    INHERITED,   // inherited.name(args kids[0..])
    INHPTR,      // inherited.(kids[0])(args kids[1..])
    CALL,        // name(args kids[0..]): a function, a built-in or a local holding a function pointer
    CALLPTR,     // (kids[0])(args kids[1..])
    NEG, NOT, BIN, AND, OR, COND,
    ASSIGN,      // kids[0] op= kids[1]; op: tk::ASSIGN, PLUSEQ, ...
    INCDEC,      // op INC or DEC; post: the old value
};

// The nodes of the tree live in an arena (vqcarena) with their lists and
// names: the pointers and views among them last as long as it.
struct vqcexpr {
    ek kind = ek::NIL;
    tk op = tk::END;
    bool post = false;
    bool hasargs = false;  // PROP: written with parentheses
    int32_t num = 0;
    vqcpos pos;
    std::string_view name; // NAME, PROPPTR, PROP, INHERITED, CALL: the name; SSTR: the bytes
    std::span<vqcexpr *> kids;
};

enum class sk : uint8_t {
    EXPR, SAY, BLOCK, IF, WHILE, DO, FOR, BREAK, CONTINUE, RETURN, SWITCH, LOCAL,
    PASS, EXIT, ABORT, ASKDO, ASKIO, EMPTY,
};

struct vqccase {
    vqcpos pos;
    bool isdefault = false;
    vqcexpr *value = nullptr;
    size_t at = 0;           // index in the switch's body of the first statement after the label
};

struct vqclocal {
    vqcpos pos;
    std::string_view name;
    vqcexpr *init = nullptr;
};

// Like the expressions, the statements live in an arena.
struct vqcstmt {
    sk kind = sk::EMPTY;
    vqcpos pos;
    std::string_view text;             // SAY: the bytes; PASS: the property (empty: the running one)
    vqcexpr *e = nullptr;              // EXPR, IF, WHILE, DO, RETURN, SWITCH: the expression; ASKIO: the object
    vqcexpr *init = nullptr, *step = nullptr;   // FOR (init and step may be empty; e the condition)
    std::span<vqcstmt *> body;         // BLOCK, SWITCH; IF: [then, else]; loops: [body]
    std::span<vqccase> cases;          // SWITCH
    std::span<vqclocal> locals;        // LOCAL
};

// A verb template entry as written: each field a name.
struct vqcform {
    vqcpos pos;
    std::string prep, chkio, actio, chkdo, actdo;
    vqcpos prepos;
};

// A property value as written in an object.
enum class vk : uint8_t { EXPR, DSTR, DEFERRED, REDIRECT, TEMPLATE };
struct vqcvalue {
    vk kind = vk::EXPR;
    vqcpos pos;
    // EXPR: a constant expression, the source from `from` up to `to` in
    // pos.file; e holds it (in vqccx::tree) when it is kept
    // (vqccx::keepbodies) or is a single name or constant, else
    // vqcparsevalue reads it again.
    const vqcexpr *e = nullptr;
    uint32_t from = 0, to = 0;
    std::string_view text; // DSTR: the bytes; REDIRECT: the property (in vqccx::tree)
    std::vector<vqcform> forms;
};

struct vqcparam {
    vqcpos pos;
    std::string name;
};

// A function or method body. Its block is the source from `from` (the '{')
// up to `to` (just after the '}') in pos.file; block holds its statements
// (in vqccx::tree) when they are kept (vqccx::keepbodies), else vqcparsebody
// reads them again.
struct vqcbody {
    vqcpos pos;
    std::vector<vqcparam> params;
    bool varargs = false;  // (a, b, ...): at least that many arguments
    bool returns = false;  // some statement returns a value (or passes to the inherited method)
    uint32_t from = 0, to = 0;
    const vqcstmt *block = nullptr;
};

struct vqcmember {
    vqcpos pos;
    std::string_view prop;   // in vqccx::tree
    bool method = false;
    bool replace = false;  // in a modification: replace the method wholesale (inherited skips the old one)
    vqcvalue value;
    vqcbody body;
};

// A vocabulary entry; its texts are in vqccx::tree.
struct vqcword {
    vqcpos pos;
    std::string_view cls;  // noun, adjective, plural, verb, preposition, article
    std::string_view w1, w2;
};

// MODIFY: "modify NAME { ... }", properties, methods and vocabulary added to
// an object or class declared elsewhere; vqcparse applies it to the
// declaration it modifies (vqcmodify) and leaves none in its result.
enum class dk : uint8_t { FUNCTION, OBJECT, CLASS, PROPERTY, FORMAT, COMPOUND, SPECIAL, GAME, MODIFY };

struct vqcsetting {
    vqcpos pos;
    std::string name;
    std::string value;     // a name, or empty for a flag
    vqcpos valpos;
};

struct vqcdecl {
    dk kind;
    vqcpos pos;
    std::string name;                   // FUNCTION, OBJECT, CLASS; SPECIAL: the meaning
    std::vector<std::pair<std::string, vqcpos>> supers;  // OBJECT, CLASS; PROPERTY: the names
    std::vector<vqcmember> members;
    std::vector<vqcword> words;
    vqcbody body;                       // FUNCTION
    bool replace = false;               // FUNCTION: "replace function": takes the place of one declared elsewhere
    std::vector<std::string> texts;     // FORMAT: name; COMPOUND: w1, w2, result; SPECIAL: words
    std::vector<vqcsetting> settings;   // GAME
};

// Parse every file reachable from the named sources through include
// declarations (each file once), in order. An include of a relative path is
// looked for beside the including file, then in cx->incdirs, then in
// cx->libdirs. Unreadable files and syntax errors are reported on the
// context.
std::vector<vqcdecl> vqcparse(vqccx *cx, const std::vector<std::string> &sources);
// The same for sources held in memory (tests, the fuzz target): no includes
// beyond the given files.
std::vector<vqcdecl> vqcparsetext(vqccx *cx, std::string_view name, std::string_view text);

// The statements of a body (its block) parsed again from the source, in
// vqccx::bodytree (which is reset first); errors are reported as when it was
// first parsed. Null when the block cannot be read.
const vqcstmt *vqcparsebody(vqccx *cx, const vqcbody &b);

// The expression of a property value parsed again from the source, in
// vqccx::bodytree (reset first), as vqcparsebody does; null when it cannot
// be read.
const vqcexpr *vqcparsevalue(vqccx *cx, const vqcvalue &v);

// Apply the modifications and replacements among the declarations: each
// "replace function" takes the place of the function of that name, and each
// "modify NAME" (in order) changes the object or class NAME. The methods of
// the version modified move to a class of their own that NAME then inherits
// from, as do its properties the modification defines again, so that
// `inherited` and `pass` in the modification reach them, and the moved
// methods go on inheriting as before; NAME keeps its number, its other
// properties and its vocabulary. Called by vqcparse and vqcparsetext.
void vqcmodify(vqccx *cx, std::vector<vqcdecl> *decls);

// Generate the game's model from the declarations. Errors are reported on the
// context; the model is complete only when there are none.
gwgame vqcgen(vqccx *cx, const std::vector<vqcdecl> &decls);
// The same, dropping the properties and the vocabulary of each object and
// class nothing inherits from once generated (the game's model takes their
// place): what is left of the declarations serves no other generation.
gwgame vqcgenfree(vqccx *cx, std::vector<vqcdecl> *decls);

// Add a file to the context (the text is checked for NUL bytes); the index.
int vqcaddfile(vqccx *cx, std::string name, std::string text);
