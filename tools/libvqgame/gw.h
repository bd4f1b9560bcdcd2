// Game-file writer: a game file as an in-memory model, and its encoding.
//
// The model follows the file: a header, then sections in the order they are
// written, each holding items (records, table entries, words) and raw bytes.
// Everything the writer computes (lengths, sizes, counts, next offsets, index
// positions, message positions, scrambling) it computes from the model; a
// field set explicitly (a next offset, a header word of an object record, a
// raw run of bytes) is written as given, so odd and damaged layouts can be
// built as easily as sound ones.
//
// Text (object data, vocabulary words, format strings, compound and special
// words) is held plain: the writer scrambles it when the header's flags ask
// for it. Raw bytes (gwraw items, pads, the tail) are written as they stand,
// except inside a table section (FMTSTR, CMPD, SPECWORD), whose whole table is
// one scrambled run.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "format/dt.h"
#include "format/gam.h"
#include "object/obj.h"

// Raised for a model the writer cannot encode (a value too long for its length
// word, a reference to a record that does not exist, ...). line: the source
// line the item came from, 0 when not known.
struct gwerror : std::runtime_error {
    int line;
    explicit gwerror(const std::string &msg, int ln = 0) : std::runtime_error(msg), line(ln) {}
};

// ---- values ----------------------------------------------------------------

// One verb template entry.
struct gwtpl {
    mcmon prep = MCMON_NONE;
    propid chkio = 0, actio = 0, chkdo = 0, actdo = 0;
    bool operator==(const gwtpl &) const = default;
};

// A value as stored in a property record or a list element. Which fields are
// used follows from the type; a raw value writes its payload bytes unchanged,
// whatever the type.
struct gwval {
    uint8_t type = DT_NIL;
    int32_t num = 0;             // DT_NUMBER
    uint16_t word = 0;           // DT_OBJECT, DT_FUNCPTR, DT_PROPNUM, DT_REDIRECT
    std::string text;            // DT_SSTRING, DT_DSTRING: the text, without its length word
    std::vector<gwval> elems;    // DT_LIST
    std::vector<gwtpl> forms;    // DT_TPL
    std::vector<uint8_t> bytes;  // DT_CODE: the byte code; a raw value: its payload
    bool raw = false;
    bool operator==(const gwval &) const = default;
};

gwval gwvnum(int32_t n);
gwval gwvobj(mcmon obj);
gwval gwvsstr(std::string_view text);
gwval gwvdstr(std::string_view text);
gwval gwvlist(std::vector<gwval> elems);
gwval gwvnil();
gwval gwvtrue();
gwval gwvfn(mcmon fn);
gwval gwvpn(propid prop);
gwval gwvtpl(std::vector<gwtpl> forms);
gwval gwvcode(std::vector<uint8_t> code);
gwval gwvdeferred();
gwval gwvredirect(propid prop);
gwval gwvraw(uint8_t type, std::vector<uint8_t> payload);

// Deepest nesting of lists the writer and the reader accept.
inline constexpr int GW_MAXNEST = 64;

// The stored payload of a value (what follows its type byte).
std::vector<uint8_t> gwvalbytes(const gwval &v);
// Append a list element: the type byte, then the payload.
void gwvalput(std::vector<uint8_t> *out, const gwval &v);

// ---- objects ---------------------------------------------------------------

// A property record. flags: OBJPF_LOADED for every record a game file delivers.
struct gwprop {
    propid prop = 0;
    gwval val;
    uint8_t flags = OBJPF_LOADED;
    bool operator==(const gwprop &) const = default;
};

// The data of an object record as the cache holds it. The four header words
// are computed from the records unless set (>= 0).
struct gwobject {
    uint16_t reserved[2] = {0, 0};
    std::vector<mcmon> supers;
    std::vector<gwprop> props;
    int32_t nprop = -1, freeoff = -1, lnprop = -1, lfreeoff = -1;
    bool operator==(const gwobject &) const = default;
};

void gwsetprop(gwobject *o, propid prop, gwval val, uint8_t flags = OBJPF_LOADED);
std::vector<uint8_t> gwobjbytes(const gwobject &o);

// An object record's bytes made one property at a time, for a compiler that
// has done with each value once it is added: gwobjend gives the bytes that
// gwobjbytes gives for the same object (reserved and header words computed).
// The buffer keeps its room from one object to the next. Raise gwerror as
// gwobjbytes does.
struct gwobjbuf {
    std::vector<uint8_t> bytes;
    size_t nprop = 0;
};
void gwobjbegin(gwobjbuf *b, std::span<const mcmon> supers);
void gwobjput(gwobjbuf *b, propid prop, const gwval &val, uint8_t flags = OBJPF_LOADED);
// A DT_CODE value from its byte code.
void gwobjputcode(gwobjbuf *b, propid prop, std::span<const uint8_t> code, uint8_t flags = OBJPF_LOADED);
std::vector<uint8_t> gwobjend(gwobjbuf *b);

// ---- section items ---------------------------------------------------------

// Bytes written where they stand.
struct gwraw {
    std::vector<uint8_t> bytes;
};

// An object record (OBJ), or a name record (OBJ or FST). A function's data is
// its byte code; an object's is obj when set, else data (the object record as
// the cache will hold it). Types other than those of GAMR_ are written as their
// first three bytes only.
struct gwrec {
    uint8_t type = GAMR_OBJ;
    mcmon num = 0;
    int32_t blocksize = -1;       // functions and objects: -1 is the stored count
    std::optional<gwobject> obj;
    std::vector<uint8_t> data;
    std::string name;             // GAMR_XFCN
    int line = 0;
};

// An index record (FST) of a function or object. Fields left at -1 are taken
// from the first OBJ record of type 1 or 2 with the same object number; pos is
// that record's position, counted from the game file's first byte.
struct gwidx {
    int16_t type = -1;
    mcmon num = 0;
    int32_t blocksize = -1;
    int32_t count = -1;
    int64_t pos = -1;
    int line = 0;
};

// An inheritance record (INH).
struct gwinh {
    uint8_t flags = 0;
    mcmon obj = 0;
    mcmon loc = MCMON_NONE;
    mcmon iloc = MCMON_NONE;
    std::vector<mcmon> supers;
};

// A vocabulary record (VOC); w2 empty for a one-word entry.
struct gwword {
    propid cls = 0;
    mcmon obj = 0;
    std::string w1, w2;
    uint16_t flags = 0;
};

// Many vocabulary records (VOC) held as their bytes, as the file has them
// but for the scrambling, which the writer does when the header asks for it:
// a compiler's tens of thousands of words in a fraction of the room of as
// many gwword items. gwwordput appends one.
struct gwwords {
    std::vector<uint8_t> bytes;
};
// Raises gwerror for a word longer than 65535 bytes.
void gwwordput(gwwords *v, const gwword &w);

// One word of REQ, PREINIT, EXTCNT or PRPCNT.
struct gwword16 {
    uint16_t value = 0;
};

// Format-string table entry (FMTSTR).
struct gwfmt {
    propid prop = 0;
    std::string name;
};

// Compound word (CMPD): w1 w2 become to.
struct gwcmpd {
    std::string w1, w2, to;
};

// Special word (SPECWORD).
struct gwspec {
    uint8_t code = 0;
    std::string text;
};

// Symbol record (SYMTAB); the section's end record is added by the writer.
struct gwsym {
    std::string name;
    uint8_t type = 0;
    uint16_t value = 0;
};

// Source-line record (SRC): blocks holds the count four-byte entries and is
// padded with zeros to whole 4096-byte blocks.
struct gwsrc {
    uint8_t unused = 0;
    std::string name;
    uint32_t count = 0;
    std::vector<uint8_t> blocks;
};

// One message of an ERRMSG section, which is written as a message file image
// (count, index, texts) whose positions count from the image's first byte.
// The text ends with a line feed (crlf: a carriage return and a line feed).
struct gwmsg {
    uint16_t code = 0;
    std::string text;
    bool crlf = false;
};

// The one external function of an XFCN section.
struct gwxfcn {
    std::string name;
    std::vector<uint8_t> code;
};

using gwitem = std::variant<gwraw, gwrec, gwidx, gwinh, gwword, gwword16, gwfmt, gwcmpd, gwspec, gwsym, gwsrc,
                            gwmsg, gwxfcn, gwwords>;

// ---- sections and the file -------------------------------------------------

struct gwsect {
    std::string name;            // bytes of the name
    int64_t next = -1;           // -1: where the following section starts ($EOF: 0)
    std::vector<gwitem> items;
    std::vector<uint8_t> pad;    // bytes after the content, before the next section
    bool noend = false;          // SYMTAB: leave out the end record
    int line = 0;
};

struct gwgame {
    std::array<uint8_t, GAM_SIGLEN> sig;
    std::array<uint8_t, GAM_VERLEN> ver;
    uint16_t flags = 0;
    std::array<uint8_t, GAM_STAMPLEN> stamp;
    std::vector<gwsect> sects;
    std::vector<uint8_t> tail;   // bytes after the last section
    // When set, the file is exactly these bytes and nothing else is looked at.
    std::optional<std::vector<uint8_t>> rawfile;

    gwgame();                    // the standard header, flags 0, no sections
};

// The time stamp of files that do not set one: "Sat Jan  1 00:00:00 2000\n".
inline constexpr std::string_view GW_STAMP = "Sat Jan  1 00:00:00 2000\n";

// Where things went in a written file, for tests that damage files on purpose.
// Positions count from the game file's first byte.
struct gwspan {
    uint32_t pos = 0;
    uint32_t len = 0;
};
struct gwsectmap {
    uint32_t pos = 0;            // the section header
    uint32_t content = 0;        // first byte after the header
    uint32_t end = 0;            // first byte after the pad
    std::vector<gwspan> items;   // one per item, in order
};
struct gwmap {
    std::vector<gwsectmap> sects;
    uint32_t tail = 0;
};

// Encode the game file. Raises gwerror.
std::vector<uint8_t> gwwrite(const gwgame &g, gwmap *map = nullptr);
// The same, letting each section's items go as soon as the section is
// written, so that a large game is not held twice: the model is left with
// its sections but none of their items (when gwerror is raised, the items
// of the sections written before).
std::vector<uint8_t> gwwritefree(gwgame *g);

// Gives an encoded game file the time stamp of its contents: a date text of
// the usual form ("Www Mmm dd hh:mm:ss yyyy", a line feed and a NUL) for the
// instant that many seconds after 1 January 2000, 00:00:00, that the CRC-32 of
// the file's bytes says, the stamp's own 26 bytes counted as zeros. So one
// source compiles to one file again and again, while a compile that differs
// anywhere carries another stamp (but for one chance in 2^32), and a saved
// game of one is refused by the other. A file shorter than its header is left
// as it is.
void gwstampfile(std::vector<uint8_t> *file);

// ---- building helpers ------------------------------------------------------

// The first section of that name; when there is none, one is added in the
// usual order (EXTCNT, OBJ, FST, XFCN, INH, FMTSTR, PREINIT, REQ, CMPD,
// SPECWORD, VOC, ERRMSG, SYMTAB, SRC, PRPCNT, then $EOF last). $EOF is added
// together with the first section.
gwsect *gwsection(gwgame *g, std::string_view name);
// A new section of that name at the end, after any $EOF (for odd layouts).
gwsect *gwappend(gwgame *g, std::string_view name);

gwrec gwfunc(mcmon num, std::vector<uint8_t> code);
gwrec gwobj(mcmon num, gwobject o, int32_t blocksize = -1);
// The same record held as its bytes (gwobjbytes), which take far less room
// than the object's model: for a compiler that is done with the object.
gwrec gwobjdata(mcmon num, const gwobject &o);
// An object record of bytes made by gwobjend.
gwrec gwobjdata(mcmon num, std::vector<uint8_t> data);
gwrec gwreserve(mcmon num, uint8_t type = GAMR_RES7);
gwrec gwextern(uint16_t index, std::string name);

// Fill FST (creating it) with an index record for every function and object of
// the OBJ sections, and a copy of every name record, in order.
void gwindexall(gwgame *g);

// REQ words 0..n-1: n words of 0xFFFF (n 9 or 10 normally), then set them.
void gwsetreq(gwgame *g, int slot, mcmon value, int nwords = GAM_REQWORDS);

// A bound executable: the program image, a 4-byte word holding the total
// length, and the game file.
std::vector<uint8_t> gwbindexe(std::span<const uint8_t> image, std::span<const uint8_t> game);
// A stand-in program image of that size whose old-style executable header
// ("MZ", bytes in the last page, page count) says where it ends.
std::vector<uint8_t> gwmzimage(uint32_t size);

// ---- byte code -------------------------------------------------------------

// A body of byte code under construction, with jump labels.
struct gwcode {
    std::vector<uint8_t> bytes;
    std::vector<int64_t> labels;     // position of each label, -1 until placed
    struct fix {
        uint32_t at;                 // the offset word
        int label;
    };
    std::vector<fix> fixes;
};

// One entry of a case table: self (opcode 28) or a value of one of the types
// that have a push opcode (opcpushfor).
struct gwcase {
    bool self = false;
    gwval val;
    int label = -1;
};

int gwlabel(gwcode *c);                        // a new label, not yet placed
void gwplace(gwcode *c, int label);            // the label is here
void gwu8(gwcode *c, uint8_t v);
void gwu16(gwcode *c, uint16_t v);
void gwu32(gwcode *c, uint32_t v);
void gwref(gwcode *c, int label);              // offset word to the label
// One instruction. nums: the operands in the order of the opcode's layout
// (for jumps, the raw offset; use gwij for labels). Raises gwerror when the
// operands do not fit the layout.
void gwi(gwcode *c, uint8_t op, std::initializer_list<int64_t> nums = {});
void gwi(gwcode *c, uint8_t op, std::span<const int64_t> nums);
void gwij(gwcode *c, uint8_t op, int label);   // a jump or switch to a label
void gwis(gwcode *c, uint8_t op, std::string_view text);        // OP_SAY, OP_PUSHSTR
void gwil(gwcode *c, uint8_t op, const std::vector<gwval> &elems); // OP_PUSHLST
void gwiline(gwcode *c, uint8_t op, std::span<const uint8_t> rec); // OP_LINE, OP_LINE2: the L - 1 bytes
// A case table here: count, the entries, the default offset.
void gwcases(gwcode *c, std::span<const gwcase> cases, int deflabel);
// The finished code with every jump offset filled in. Raises gwerror for a
// label that was never placed or an offset out of range.
std::vector<uint8_t> gwcodeend(gwcode *c);
