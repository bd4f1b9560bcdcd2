// Encoding of the game-file model: values, object records, section items and
// the layout of the whole file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "format/crc.h"
#include "format/le.h"
#include "format/opc.h"
#include "format/prp.h"
#include "object/obj.h"
#include "gw.h"

namespace {

// The put functions append to the buffer and can move its storage, so callers that fill in a
// length later remember an offset, not a pointer.
void put8(std::vector<uint8_t> *o, uint8_t v)
{
    o->push_back(v);
}

void put16(std::vector<uint8_t> *o, uint16_t v)
{
    uint8_t b[2];
    lewr16(b, v);
    o->insert(o->end(), b, b + 2);
}

void put32(std::vector<uint8_t> *o, uint32_t v)
{
    uint8_t b[4];
    lewr32(b, v);
    o->insert(o->end(), b, b + 4);
}

void putbytes(std::vector<uint8_t> *o, std::string_view s)
{
    o->insert(o->end(), s.begin(), s.end());
}

void putbytes(std::vector<uint8_t> *o, std::span<const uint8_t> s)
{
    o->insert(o->end(), s.begin(), s.end());
}

// A 16-bit length that counts its own two bytes.
uint16_t countedlen(size_t n, const char *what)
{
    // The stored word includes itself, which leaves 65533 bytes for the content: 5 bytes of text
    // are stored with the length 7.
    if (n > 0xFFFF - 2)
        throw gwerror(std::string(what) + " is longer than 65533 bytes");
    return static_cast<uint16_t>(n + 2);
}

// Declared ahead because the two functions call each other: a list's elements go through valelem,
// which comes back here for their payloads.
void valpayload(std::vector<uint8_t> *o, const gwval &v, int depth);

// A value as it stands inside a list: its type byte, then the payload. Object properties keep the
// type in their own head and so use valpayload directly.
void valelem(std::vector<uint8_t> *o, const gwval &v, int depth)
{
    put8(o, v.type);
    valpayload(o, v, depth);
}

// Appends the value without its type byte. Depth is the number of lists around this value, 0 at
// the outside. A throw can leave part of the payload in o; gwobjput cuts it off again.
void valpayload(std::vector<uint8_t> *o, const gwval &v, int depth)
{
    // Raw values bypass the checks and the length words below, so their bytes must already be a
    // complete payload for the type.
    if (v.raw) {
        putbytes(o, v.bytes);
        return;
    }
    switch (v.type) {
    case DT_NUMBER:
        put32(o, static_cast<uint32_t>(v.num));
        break;
    case DT_OBJECT:
    case DT_FUNCPTR:
    case DT_PROPNUM:
    case DT_REDIRECT:
        put16(o, v.word);
        break;
    case DT_SSTRING:
    case DT_DSTRING:
        put16(o, countedlen(v.text.size(), "a string"));
        putbytes(o, v.text);
        break;
    case DT_LIST: {
        // Bounds the recursion, which goes one level deeper for each list within a list.
        if (depth >= GW_MAXNEST)
            throw gwerror("lists are nested too deeply");
        // The list's length is known only after its elements are written, so a zero word holds the
        // place. A list of one number has 1 + 4 bytes of elements, and its word becomes 7.
        size_t at = o->size();
        put16(o, 0);
        for (const gwval &e : v.elems)
            valelem(o, e, depth + 1);
        lewr16(o->data() + at, countedlen(o->size() - at - 2, "a list"));
        break;
    }
    case DT_TPL:
        // The count is a single byte. The forms follow it with five words each, so a template of
        // two forms takes 1 + 2 * 10 = 21 bytes.
        if (v.forms.size() > 255)
            throw gwerror("a template has more than 255 forms");
        put8(o, static_cast<uint8_t>(v.forms.size()));
        for (const gwtpl &t : v.forms) {
            put16(o, t.prep);
            put16(o, t.chkio);
            put16(o, t.actio);
            put16(o, t.chkdo);
            put16(o, t.actdo);
        }
        break;
    case DT_CODE:
        putbytes(o, v.bytes);
        break;
    default:
        // nil, true, deferred and the codes without a payload
        break;
    }
}


// Compares by the kind gamsecfind gives for the name, so callers need not spell section names.
bool kindis(const gwsect &s, gamsec k)
{
    return gamsecfind(s.name) == k;
}

// Record positions of the OBJ sections, for FST: object number -> position,
// type, block size and data size of the first function or object record of
// that number (held by value: the records may be let go before FST is
// written).
struct recref {
    // Position of the record's type byte, counted from the start of the file.
    uint32_t pos;
    uint8_t type;
    // Negative when the record gave none; encidx then uses count in its place.
    int32_t blocksize;
    uint32_t count;
};
using recmap = std::map<mcmon, recref>;

// What one pass over the file needs. It holds references, so the game and the record map must
// outlive it.
struct enc {
    const gwgame &g;
    const recmap &recs;
    bool final;                     // false in the sizing pass: references may be missing
    bool scrambled() const { return (g.flags & GAMF_SCRAMBLED) != 0; }
};

// Works in place on bytes already in the output, so it must come after they are complete; a plain
// game is left as it is.
void scramble(const enc &e, uint8_t *p, size_t n)
{
    if (e.scrambled())
        fioxor(p, n);
}

// The start of an error message. Items are counted from 1 here, while the code counts them from 0.
std::string where(const gwsect &s, size_t item)
{
    return "section " + s.name + ", item " + std::to_string(item + 1) + ": ";
}

void badkind(const gwsect &s, size_t item)
{
    throw gwerror(where(s, item) + "this kind of item does not belong in this section", s.line);
}

// Writes one record, for an OBJ section or, with inindex set, for the index. In the index a
// function or object must be a gwidx item instead, and reservations have no place, so of the
// records only GAMR_XFCN is accepted there.
void encrec(const enc &e, std::vector<uint8_t> *o, const gwrec &r, const gwsect &s, size_t item, bool inindex)
{
    put8(o, r.type);
    put16(o, r.num);
    switch (r.type) {
    case GAMR_FUNC:
    case GAMR_OBJ: {
        if (inindex)
            badkind(s, item);
        // A record held as its model is encoded here; one held as its bytes
        // is copied straight from them.
        std::vector<uint8_t> model;
        if (r.obj)
            model = gwobjbytes(*r.obj);
        // The span only points at its bytes, so model is declared outside the if to stay alive
        // until they are copied.
        std::span<const uint8_t> d = r.obj ? std::span<const uint8_t>(model) : std::span<const uint8_t>(r.data);
        if (d.size() > 0xFFFF)
            throw gwerror(where(s, item) + "the data of object " + std::to_string(r.num) + " is longer than 65535 bytes",
                          r.line);
        // A negative block size means as large as the data. The 64-bit type lets a given size
        // above 65535 be seen and refused before it is cut to a word.
        int64_t bs = r.blocksize < 0 ? static_cast<int64_t>(d.size()) : r.blocksize;
        if (bs > 0xFFFF)
            throw gwerror(where(s, item) + "a block size is larger than 65535", r.line);
        put16(o, static_cast<uint16_t>(bs));
        put16(o, static_cast<uint16_t>(d.size()));
        // With the type and number this makes a head of 7 bytes before the data. findrecs
        // subtracts the same 7, so the two must change together. The head stays plain; the data
        // after it is scrambled.
        size_t at = o->size();
        putbytes(o, d);
        scramble(e, o->data() + at, d.size());
        break;
    }
    case GAMR_XFCN:
        if (r.name.size() > 255)
            throw gwerror(where(s, item) + "an external function's name is longer than 255 bytes", r.line);
        put8(o, static_cast<uint8_t>(r.name.size()));
        putbytes(o, r.name);
        break;
    default:
        // reservations, and record types of no meaning: the record start only
        if (inindex)
            badkind(s, item);
        break;
    }
}

// Writes an index entry for a function or object. Fields that are negative in x are taken from the
// record of the same number, the others are written as given. An entry takes 1 + 2 + 2 + 2 + 4 =
// 11 bytes whatever its values, which is why the sizing pass can write zeros and still find the
// right positions.
void encidx(const enc &e, std::vector<uint8_t> *o, const gwidx &x, const gwsect &s, size_t item)
{
    const recref *ref = nullptr;
    auto it = e.recs.find(x.num);
    if (it != e.recs.end())
        ref = &it->second;
    // An entry that gives all four fields needs no record at all, so an index may name a number
    // that no OBJ section holds.
    bool need = x.type < 0 || x.blocksize < 0 || x.count < 0 || x.pos < 0;
    if (need && !ref && e.final)
        throw gwerror(where(s, item) + "no function or object record of number " + std::to_string(x.num) +
                          " to index",
                      x.line);
    // Takes the given value, else the record's, else 0. The 0 is reached in the sizing pass, since
    // the final pass has already raised an error for a missing record.
    auto pick = [&](int64_t given, int64_t fromrec) { return given >= 0 ? given : (ref ? fromrec : 0); };
    // The record's own block size may be negative too, meaning its data size: a record with 40
    // bytes of data and no block size is indexed with 40 for both.
    int64_t bs = ref ? (ref->blocksize < 0 ? ref->count : ref->blocksize) : 0;
    put8(o, static_cast<uint8_t>(pick(x.type, ref ? ref->type : 0)));
    put16(o, x.num);
    put16(o, static_cast<uint16_t>(pick(x.blocksize, bs)));
    put16(o, static_cast<uint16_t>(pick(x.count, ref ? ref->count : 0)));
    put32(o, static_cast<uint32_t>(pick(x.pos, ref ? ref->pos : 0)));
}

// A vocabulary record: the two lengths, class, object and flags, then the
// words' bytes, plain (lengths checked by the caller).
void wordrec(std::vector<uint8_t> *o, const gwword &w)
{
    put16(o, static_cast<uint16_t>(w.w1.size()));
    put16(o, static_cast<uint16_t>(w.w2.size()));
    put16(o, w.cls);
    put16(o, w.obj);
    put16(o, w.flags);
    putbytes(o, w.w1);
    putbytes(o, w.w2);
}

// Scrambles the words of the vocabulary records in o from position at on,
// when the game is scrambled: each record's two words as one run.
void scramblewords(const enc &e, std::vector<uint8_t> &o, size_t at)
{
    // Plain games leave here, before the records are walked.
    if (!e.scrambled())
        return;
    // A record is 10 fixed bytes, five words, followed by its text; the first two words are the
    // lengths. These stay plain, so the walk can read them before and after scrambling.
    while (at + 10 <= o.size()) {
        size_t n = static_cast<size_t>(lerd16(&o[at])) + lerd16(&o[at + 2]);
        size_t text = at + 10;
        // Compared by subtraction from the bytes left, which cannot wrap because the loop
        // condition ensures text is at most o.size().
        if (n > o.size() - text)
            throw gwerror("section VOC: a word record runs past its bytes");
        scramble(e, o.data() + text, n);
        at = text + n;
    }
    // Fewer than 10 bytes left over mean that the run did not end on a record boundary.
    if (at != o.size())
        throw gwerror("section VOC: a word record runs past its bytes");
}

// One section's content (without header and pad), appended to the file's
// bytes so far in o. Item spans (positions in o) are appended to spans when
// given.
void enccontent(const enc &e, const gwsect &s, std::vector<uint8_t> &o, std::vector<gwspan> *spans)
{
    gamsec k = gamsecfind(s.name);
    const size_t start = o.size();
    bool table = k == gamsec::FMTSTR || k == gamsec::CMPD || k == gamsec::SPECWORD;
    // These three sections start with a word holding the length of what follows. It is reserved
    // here and filled in after the last item.
    if (table)
        put16(&o, 0);

    // ERRMSG: the index comes first and points at the texts after it.
    size_t nmsg = 0;
    for (const gwitem &it : s.items)
        nmsg += std::holds_alternative<gwmsg>(it);
    if (nmsg) {
        // The index must cover the whole section for its positions to hold, so a raw run among the
        // messages is refused.
        if (nmsg != s.items.size())
            throw gwerror("section ERRMSG: messages and raw bytes cannot be mixed", s.line);
        if (nmsg > 0xFFFF)
            throw gwerror("section ERRMSG: more than 65535 messages", s.line);
        put16(&o, static_cast<uint16_t>(nmsg));
        // the section holds a message file image: its positions count from
        // the image's own first byte
        uint32_t textpos = 2 + static_cast<uint32_t>(nmsg) * 6;
        for (const gwitem &it : s.items) {
            const gwmsg &m = std::get<gwmsg>(it);
            put16(&o, m.code);
            put32(&o, textpos);
            // Must count the same line end as the second loop writes, two bytes for crlf and one
            // otherwise, or the later positions would be off.
            textpos += static_cast<uint32_t>(m.text.size() + (m.crlf ? 2 : 1));
        }
        for (const gwitem &it : s.items) {
            const gwmsg &m = std::get<gwmsg>(it);
            uint32_t at = static_cast<uint32_t>(o.size());
            putbytes(&o, m.text);
            putbytes(&o, m.crlf ? std::string_view("\r\n") : std::string_view("\n"));
            // The span covers the text and its line end, not the index entry, and its position
            // counts from the start of the file, unlike textpos.
            if (spans)
                spans->push_back({at, static_cast<uint32_t>(o.size()) - at});
        }
        return;
    }

    for (size_t i = 0; i < s.items.size(); ++i) {
        const gwitem &it = s.items[i];
        size_t at = o.size();
        if (const gwraw *r = std::get_if<gwraw>(&it)) {
            putbytes(&o, r->bytes);
        } else if (const gwrec *rec = std::get_if<gwrec>(&it)) {
            if (k == gamsec::OBJ)
                encrec(e, &o, *rec, s, i, false);
            else if (k == gamsec::FST)
                encrec(e, &o, *rec, s, i, true);
            else
                badkind(s, i);
        } else if (const gwidx *x = std::get_if<gwidx>(&it)) {
            if (k != gamsec::FST)
                badkind(s, i);
            // Only index entries look into the record map, so a game without them needs no sizing
            // pass.
            encidx(e, &o, *x, s, i);
        } else if (const gwinh *h = std::get_if<gwinh>(&it)) {
            if (k != gamsec::INH)
                badkind(s, i);
            if (h->supers.size() > 0xFFFF)
                throw gwerror(where(s, i) + "too many superclasses", s.line);
            put8(&o, h->flags);
            put16(&o, h->obj);
            put16(&o, h->loc);
            put16(&o, h->iloc);
            put16(&o, static_cast<uint16_t>(h->supers.size()));
            for (mcmon sc : h->supers)
                put16(&o, sc);
        } else if (const gwword *w = std::get_if<gwword>(&it)) {
            if (k != gamsec::VOC)
                badkind(s, i);
            // The lengths must be checked before wordrec, which cuts them to 16 bits.
            if (w->w1.size() > 0xFFFF || w->w2.size() > 0xFFFF)
                throw gwerror(where(s, i) + "a word is longer than 65535 bytes", s.line);
            size_t t = o.size();
            wordrec(&o, *w);
            // Starts at t, not at the section's start: the words before it are scrambled already,
            // and a second pass over them would damage them.
            scramblewords(e, o, t);
        } else if (const gwwords *ws = std::get_if<gwwords>(&it)) {
            if (k != gamsec::VOC)
                badkind(s, i);
            size_t t = o.size();
            putbytes(&o, ws->bytes);
            // The packed run is held plain, as gwwordput makes it. It may hold many records, which
            // still count as one item and get one span.
            scramblewords(e, o, t);
        } else if (const gwword16 *wv = std::get_if<gwword16>(&it)) {
            if (k != gamsec::REQ && k != gamsec::PREINIT && k != gamsec::EXTCNT && k != gamsec::PRPCNT)
                badkind(s, i);
            put16(&o, wv->value);
        } else if (const gwfmt *f = std::get_if<gwfmt>(&it)) {
            if (k != gamsec::FMTSTR)
                badkind(s, i);
            put16(&o, f->prop);
            put16(&o, countedlen(f->name.size(), "a format string"));
            putbytes(&o, f->name);
        } else if (const gwcmpd *c = std::get_if<gwcmpd>(&it)) {
            if (k != gamsec::CMPD)
                badkind(s, i);
            // The three words stand in a row, each with its own counted length, the replacement
            // last.
            for (const std::string *t : {&c->w1, &c->w2, &c->to}) {
                put16(&o, countedlen(t->size(), "a compound word"));
                putbytes(&o, *t);
            }
        } else if (const gwspec *sp = std::get_if<gwspec>(&it)) {
            if (k != gamsec::SPECWORD)
                badkind(s, i);
            if (sp->text.size() > 255)
                throw gwerror(where(s, i) + "a special word is longer than 255 bytes", s.line);
            put8(&o, sp->code);
            put8(&o, static_cast<uint8_t>(sp->text.size()));
            putbytes(&o, sp->text);
        } else if (const gwsym *sy = std::get_if<gwsym>(&it)) {
            if (k != gamsec::SYMTAB)
                badkind(s, i);
            // An entry begins with its length byte, and the section ends with zero bytes, so an
            // empty name could be taken for the end.
            if (sy->name.empty() || sy->name.size() > 255)
                throw gwerror(where(s, i) + "a symbol name must have 1 to 255 bytes", s.line);
            put8(&o, static_cast<uint8_t>(sy->name.size()));
            put8(&o, sy->type);
            put16(&o, sy->value);
            putbytes(&o, sy->name);
        } else if (const gwsrc *sr = std::get_if<gwsrc>(&it)) {
            if (k != gamsec::SRC)
                badkind(s, i);
            if (sr->name.size() > 255)
                throw gwerror(where(s, i) + "a source name is longer than 255 bytes", s.line);
            // Line data takes whole blocks of 4096 bytes, one for each started 1024 lines: a count
            // of 1 needs 4096 bytes and 1025 needs 8192. The 64-bit sum keeps a count near the
            // 32-bit limit from wrapping to a small size.
            uint64_t need = (static_cast<uint64_t>(sr->count) + 1023) / 1024 * 4096;
            // Bounds the zero fill below to 64 MB, which a count of 16777216 lines just reaches;
            // without it a few bytes of model could ask for gigabytes.
            if (need > (64u << 20))
                throw gwerror(where(s, i) + "a source-line count this large must be written as raw bytes", s.line);
            if (sr->blocks.size() > need)
                throw gwerror(where(s, i) + "more source-line data than the count has room for", s.line);
            put8(&o, sr->unused);
            put8(&o, static_cast<uint8_t>(sr->name.size()));
            put32(&o, sr->count);
            putbytes(&o, sr->name);
            putbytes(&o, sr->blocks);
            // Zeros fill the blocks up to the size that the count implies, so short line data may
            // be given without its empty end.
            o.resize(o.size() + (need - sr->blocks.size()), 0);
        } else if (const gwxfcn *xf = std::get_if<gwxfcn>(&it)) {
            if (k != gamsec::XFCN)
                badkind(s, i);
            if (xf->code.size() > 0xFFFF || xf->name.size() > 255)
                throw gwerror(where(s, i) + "an external function's code or name is too long", s.line);
            // Both lengths come first, code before name, but the bytes follow in the other order,
            // name before code.
            put16(&o, static_cast<uint16_t>(xf->code.size()));
            put8(&o, static_cast<uint8_t>(xf->name.size()));
            putbytes(&o, xf->name);
            putbytes(&o, xf->code);
        } else {
            badkind(s, i);
        }
        // One span for each item, in item order. findrecs relies on this to match spans with items
        // by index.
        if (spans)
            spans->push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(o.size() - at)});
    }

    // Four zero bytes have the shape of an entry with no name, type 0 and value 0. With noend set
    // the section stops after its last item.
    if (k == gamsec::SYMTAB && !s.noend)
        put32(&o, 0);
    if (table) {
        // The length leaves out its own two bytes, unlike the counted lengths of strings and
        // lists.
        if (o.size() - start - 2 > 0xFFFF)
            throw gwerror("section " + s.name + ": the table is longer than 65535 bytes", s.line);
        lewr16(o.data() + start, static_cast<uint16_t>(o.size() - start - 2));
        // Done once over the finished table, raw items included, so those must be held plain. The
        // length word itself is not scrambled.
        scramble(e, o.data() + start + 2, o.size() - start - 2);
    }
}

// A section's header: the length of its name, then the next offset (the
// name between).
constexpr size_t sectheadlen = 1 + 4;

// The whole file into out: the header, each section (its header, its content
// and its pad, the next offset filled in once the content is written), then
// the tail. The map is filled in when given. When consume is given (the same
// game), each section's items are let go once the section is written.
void encfile(const gwgame &g, const recmap &recs, bool final, std::vector<uint8_t> &out, gwmap *map,
             gwgame *consume)
{
    // The order of these four fields is the layout of the file header, and the sections start
    // straight after them.
    enc e{g, recs, final};
    putbytes(&out, g.sig);
    putbytes(&out, g.ver);
    put16(&out, g.flags);
    putbytes(&out, g.stamp);
    for (size_t i = 0; i < g.sects.size(); ++i) {
        const gwsect &s = g.sects[i];
        if (s.name.size() > 255)
            throw gwerror("a section name is longer than 255 bytes", s.line);
        gwsectmap m;
        m.pos = static_cast<uint32_t>(out.size());
        put8(&out, static_cast<uint8_t>(s.name.size()));
        putbytes(&out, s.name);
        // The next offset is known only when the content and pad are written, so its place is
        // remembered and holds 0 until then.
        size_t nextat = out.size();
        put32(&out, 0);
        m.content = static_cast<uint32_t>(out.size());
        // Spans are collected only when a map is wanted.
        enccontent(e, s, out, map ? &m.items : nullptr);
        putbytes(&out, s.pad);
        // Positions are kept in 32 bits, so the limit is tested after each section, before its end
        // is recorded or linked to.
        if (out.size() > 0xFFFFFFFFu)
            throw gwerror("the game file is larger than 4 GB", s.line);
        m.end = static_cast<uint32_t>(out.size());
        int64_t next = s.next;
        // A negative next means the usual chain: the section's own end, where the following one
        // starts, or 0 for the end section. Other values are written as given, even if they point
        // elsewhere.
        if (next < 0)
            next = kindis(s, gamsec::END) ? 0 : m.end;
        lewr32(out.data() + nextat, static_cast<uint32_t>(next));
        // Swapping with an empty vector gives the memory back at once, where clear would keep the
        // capacity. This empties s.items as well, since s is part of the same game, so nothing
        // after this line may use the items.
        if (consume)
            std::vector<gwitem>().swap(consume->sects[i].items);
        if (map)
            map->sects.push_back(std::move(m));
    }
    if (map)
        map->tail = static_cast<uint32_t>(out.size());
    putbytes(&out, g.tail);
}

// Positions of the function and object records of every OBJ section, from a
// map of the file.
recmap findrecs(const gwgame &g, const gwmap &map)
{
    recmap recs;
    for (size_t i = 0; i < g.sects.size(); ++i) {
        const gwsect &s = g.sects[i];
        if (!kindis(s, gamsec::OBJ))
            continue;
        // Item spans of this section tell where each record starts.
        const std::vector<gwspan> &sp = map.sects[i].items;
        for (size_t j = 0; j < s.items.size() && j < sp.size(); ++j) {
            const gwrec *r = std::get_if<gwrec>(&s.items[j]);
            if (!r || (r->type != GAMR_FUNC && r->type != GAMR_OBJ))
                continue;
            // The first record of a number wins; later ones with the same number are not indexed.
            // The span less the 7 bytes of the head is the data size: a span of 47 gives a count
            // of 40.
            if (!recs.count(r->num))
                recs[r->num] = {sp[j].pos, r->type, r->blocksize, sp[j].len - 7};
        }
    }
    return recs;
}

// Whether a section indexes records (FST's index records take their
// positions from the OBJ sections).
bool indexes(const gwgame &g)
{
    for (const gwsect &s : g.sects)
        for (const gwitem &it : s.items)
            if (std::holds_alternative<gwidx>(it))
                return true;
    return false;
}

// About the size of the file, so that its bytes are not grown and copied on
// the way: the bytes the records, words and raw runs hold, and a few dozen
// for every other item (room reserved beyond the end is never touched).
size_t sizehint(const gwgame &g)
{
    size_t n = GAM_HEADERLEN + g.tail.size();
    for (const gwsect &s : g.sects) {
        n += sectheadlen + s.name.size() + s.pad.size();
        for (const gwitem &it : s.items) {
            if (const gwrec *r = std::get_if<gwrec>(&it))
                n += 8 + r->data.size() + r->name.size();
            else if (const gwwords *w = std::get_if<gwwords>(&it))
                n += w->bytes.size();
            else if (const gwraw *raw = std::get_if<gwraw>(&it))
                n += raw->bytes.size();
            else if (const gwsrc *sr = std::get_if<gwsrc>(&it))
                n += 8 + sr->name.size() + sr->blocks.size();
            else
                n += 32;
        }
    }
    return n;
}

// Shared by gwwrite and gwwritefree. Consume, when given, must be the game that g refers to,
// because items are freed from it while g is being read.
std::vector<uint8_t> writefile(const gwgame &g, gwmap *map, gwgame *consume)
{
    // A game held as raw bytes is returned as it is, with an empty map, since its sections are not
    // looked at.
    if (g.rawfile) {
        if (map)
            *map = gwmap{};
        return *g.rawfile;
    }
    // Contents do not change size with positions, so when records are
    // indexed a sizing pass gives every record's position and the final pass
    // fills in the references. The file is written in one piece, each
    // section straight after the one before.
    recmap recs;
    // The sizing pass must not consume the items: findrecs and the final pass both read them.
    if (indexes(g)) {
        gwmap sizing;
        std::vector<uint8_t> scratch;
        encfile(g, recmap{}, false, scratch, &sizing, nullptr);
        // Frees the first copy of the file before the second is reserved, so that the two do not
        // take memory together.
        std::vector<uint8_t>().swap(scratch);
        recs = findrecs(g, sizing);
    }
    std::vector<uint8_t> out;
    out.reserve(sizehint(g));
    // encfile appends to the map, so one left over from an earlier call is emptied first.
    if (map)
        *map = gwmap{};
    encfile(g, recs, true, out, map, consume);
    return out;
}

} // namespace

// A new game gets the standard signature, version and stamp; gwstampfile can later replace the
// stamp in the written bytes.
gwgame::gwgame() : sig{}, ver{}, stamp{}
{
    std::memcpy(sig.data(), GAM_SIGNATURE, GAM_SIGLEN);
    std::memcpy(ver.data(), GAM_VERSION, GAM_VERLEN);
    std::memcpy(stamp.data(), GW_STAMP.data(), GW_STAMP.size());
}

gwval gwvnum(int32_t n)
{
    gwval v;
    v.type = DT_NUMBER;
    v.num = n;
    return v;
}

// For the four types whose payload is a single word, object, function, property and redirect;
// valpayload writes them all from this field.
static gwval wordval(uint8_t type, uint16_t w)
{
    gwval v;
    v.type = type;
    v.word = w;
    return v;
}

gwval gwvobj(mcmon obj) { return wordval(DT_OBJECT, obj); }
gwval gwvfn(mcmon fn) { return wordval(DT_FUNCPTR, fn); }
gwval gwvpn(propid prop) { return wordval(DT_PROPNUM, prop); }
gwval gwvredirect(propid prop) { return wordval(DT_REDIRECT, prop); }

gwval gwvsstr(std::string_view text)
{
    gwval v;
    v.type = DT_SSTRING;
    v.text = std::string(text);
    return v;
}

// Both string types have the same payload; only the type byte differs.
gwval gwvdstr(std::string_view text)
{
    gwval v = gwvsstr(text);
    v.type = DT_DSTRING;
    return v;
}

gwval gwvlist(std::vector<gwval> elems)
{
    gwval v;
    v.type = DT_LIST;
    v.elems = std::move(elems);
    return v;
}

// Relies on a default gwval being nil.
gwval gwvnil() { return gwval{}; }

gwval gwvtrue()
{
    gwval v;
    v.type = DT_TRUE;
    return v;
}

gwval gwvtpl(std::vector<gwtpl> forms)
{
    gwval v;
    v.type = DT_TPL;
    v.forms = std::move(forms);
    return v;
}

gwval gwvcode(std::vector<uint8_t> code)
{
    gwval v;
    v.type = DT_CODE;
    v.bytes = std::move(code);
    return v;
}

gwval gwvdeferred()
{
    gwval v;
    v.type = DT_DEFERRED;
    return v;
}

// The payload is written without a check or an added length, so for a string or list it must
// already begin with its counted length word.
gwval gwvraw(uint8_t type, std::vector<uint8_t> payload)
{
    gwval v;
    v.type = type;
    v.bytes = std::move(payload);
    v.raw = true;
    return v;
}

// The payload alone, without the type byte; gwvalput writes both. The difference matters where the
// type is stored apart from the value.
std::vector<uint8_t> gwvalbytes(const gwval &v)
{
    std::vector<uint8_t> o;
    valpayload(&o, v, 0);
    return o;
}

void gwvalput(std::vector<uint8_t> *out, const gwval &v)
{
    valelem(out, v, 0);
}

// Adds the word in its plain form. Scrambling waits until enccontent writes the section, so a
// packed run does not depend on the game's flags.
void gwwordput(gwwords *v, const gwword &w)
{
    if (w.w1.size() > 0xFFFF || w.w2.size() > 0xFFFF)
        throw gwerror("a word is longer than 65535 bytes");
    wordrec(&v->bytes, w);
}

// Appends without looking for an earlier property of the same number, so setting one twice puts it
// in the record twice.
void gwsetprop(gwobject *o, propid prop, gwval val, uint8_t flags)
{
    o->props.push_back({prop, std::move(val), flags});
}

// Encodes through the same buffer functions that can be used directly, then puts the model's own
// header values over the computed ones.
std::vector<uint8_t> gwobjbytes(const gwobject &ob)
{
    if (ob.supers.size() > 0xFFFF || ob.props.size() > 0xFFFF)
        throw gwerror("an object has too many superclasses or properties");
    gwobjbuf b;
    gwobjbegin(&b, ob.supers);
    for (const gwprop &p : ob.props)
        gwobjput(&b, p.prop, p.val, p.flags);
    std::vector<uint8_t> o = gwobjend(&b);
    // A negative value keeps what gwobjend computed. This has to come after gwobjend, which writes
    // the same four fields.
    auto word = [&](int32_t given, size_t at) {
        if (given >= 0)
            lewr16(&o[at], static_cast<uint16_t>(given));
    };
    lewr16(&o[0], ob.reserved[0]);
    lewr16(&o[2], ob.reserved[1]);
    word(ob.nprop, OBJ_OFFNPROP);
    word(ob.freeoff, OBJ_OFFFREE);
    word(ob.lnprop, OBJ_OFFLNPROP);
    word(ob.lfreeoff, OBJ_OFFLFREE);
    return o;
}

// Starts a record: a zeroed header, then the superclasses. Properties follow through gwobjput or
// gwobjputcode, and gwobjend fills in the counts. Earlier content is dropped, so one buffer can
// serve object after object.
void gwobjbegin(gwobjbuf *b, std::span<const mcmon> supers)
{
    if (supers.size() > 0xFFFF)
        throw gwerror("an object has too many superclasses or properties");
    b->bytes.assign(OBJ_OFFSC, 0);
    b->nprop = 0;
    lewr16(&b->bytes[OBJ_OFFNSC], static_cast<uint16_t>(supers.size()));
    for (mcmon sc : supers)
        put16(&b->bytes, sc);
}

// OBJP_PROP, OBJP_TYPE, OBJP_SIZE, OBJP_FLAGS, then the value at OBJP_VAL:
// the size is filled in once the value is written after it.
static size_t propstart(gwobjbuf *b, propid prop, uint8_t type, uint8_t flags)
{
    // The returned offset is needed by propsize, which measures the value from it.
    size_t at = b->bytes.size();
    put16(&b->bytes, prop);
    put8(&b->bytes, type);
    put16(&b->bytes, 0);
    put8(&b->bytes, flags);
    return at;
}

static void propsize(gwobjbuf *b, size_t at)
{
    // The head is 6 bytes: the property word, the type, the size word and the flags. A number
    // property takes 10 bytes in all, and 4 goes into the size word at offset 3.
    size_t n = b->bytes.size() - at - 6;
    if (n > 0xFFFF) {
        // Cuts the buffer back to the last complete property, so that a caller who catches the
        // error can go on with the record.
        b->bytes.resize(at);
        throw gwerror("a property value is longer than 65535 bytes");
    }
    lewr16(&b->bytes[at + 3], static_cast<uint16_t>(n));
    // Counted only when the value is complete, so that the number matches the properties in the
    // buffer.
    ++b->nprop;
}

void gwobjput(gwobjbuf *b, propid prop, const gwval &val, uint8_t flags)
{
    size_t at = propstart(b, prop, val.type, flags);
    // A string that is too long or lists nested too deeply throw with the head already written;
    // cutting it off leaves the record as it was before the call.
    try {
        valpayload(&b->bytes, val, 0);
    } catch (...) {
        b->bytes.resize(at);
        throw;
    }
    propsize(b, at);
}

// Takes the code from a span, which saves building a gwval around a copy of it.
void gwobjputcode(gwobjbuf *b, propid prop, std::span<const uint8_t> code, uint8_t flags)
{
    size_t at = propstart(b, prop, DT_CODE, flags);
    putbytes(&b->bytes, code);
    propsize(b, at);
}

// Closes the record and returns a copy, so the buffer keeps its storage for the next gwobjbegin.
// Both property counts get the same number, and both free offsets the record's end.
std::vector<uint8_t> gwobjend(gwobjbuf *b)
{
    std::vector<uint8_t> &o = b->bytes;
    if (b->nprop > 0xFFFF)
        throw gwerror("an object has too many superclasses or properties");
    if (o.size() > 0xFFFF)
        throw gwerror("an object record is longer than 65535 bytes");
    uint16_t n = static_cast<uint16_t>(b->nprop);
    uint16_t end = static_cast<uint16_t>(o.size());
    lewr16(&o[OBJ_OFFNPROP], n);
    lewr16(&o[OBJ_OFFFREE], end);
    lewr16(&o[OBJ_OFFLNPROP], n);
    lewr16(&o[OBJ_OFFLFREE], end);
    return std::vector<uint8_t>(o.begin(), o.end());
}

std::vector<uint8_t> gwwrite(const gwgame &g, gwmap *map)
{
    return writefile(g, map, nullptr);
}

// For large games: memory is released section by section while the file is built. Afterwards the
// sections are still there but without their items, so the game cannot be written again. A game
// held as raw bytes is left whole.
std::vector<uint8_t> gwwritefree(gwgame *g)
{
    return writefile(*g, nullptr, g);
}

// Derives the stamp from the contents instead of the clock, so equal games get equal files. The
// checksum is read as seconds from 1 January 2000 and written as a date. A file shorter than the
// header is left alone.
void gwstampfile(std::vector<uint8_t> *file)
{
    std::vector<uint8_t> &f = *file;
    if (f.size() < GAM_HEADERLEN)
        return;
    constexpr size_t at = GAM_HEADERLEN - GAM_STAMPLEN;
    // Cleared before the checksum is taken, so the old stamp has no part in the result and
    // stamping twice gives the same bytes.
    std::fill(f.begin() + at, f.begin() + GAM_HEADERLEN, uint8_t{0});
    uint32_t secs = crc32(f);
    // The civil date of a day count from 1 March of year 0 (so that a leap
    // day falls last in its year), in 400-year eras of 146,097 days.
    uint32_t days = secs / 86400 + 730425; // 1 January 2000
    uint32_t era = days / 146097, doe = days % 146097;
    // Year of the era, 0 to 399. For secs = 0, days is 730425, era 4 and doe 146037, so this is
    // (146037 - 100 + 3 - 0) / 365 = 399.
    uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Day of the year that starts on 1 March; in the example 146037 - (145635 + 99 - 3) = 306.
    uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March. Day 306 gives (1530 + 2) / 153 = 10, which is January, and the
    // next line gives 306 - 306 + 1 = 1.
    uint32_t mp = (5 * doy + 2) / 153;
    uint32_t mday = doy - (153 * mp + 2) / 5 + 1;
    uint32_t mon = mp < 10 ? mp + 2 : mp - 10; // 0 for January
    // January and February belong to the March-based year before, so they need one more: 4 * 400 +
    // 399 + 1 = 2000.
    uint32_t year = era * 400 + yoe + (mon < 2 ? 1 : 0);
    // 1 January 2000 was a Saturday.
    static const char *const wdays[] = {"Sat", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    uint32_t tod = secs % 86400;
    char text[GAM_STAMPLEN + 8];
    int n = std::snprintf(text, sizeof text, "%s %s %2u %02u:%02u:%02u %4u\n", wdays[(secs / 86400) % 7],
                          months[mon], mday, tod / 3600, tod / 60 % 60, tod % 60, year);
    // Years stay below 2137, so the text is always 25 characters.
    if (n == static_cast<int>(GAM_STAMPLEN) - 1)
        std::memcpy(&f[at], text, static_cast<size_t>(n));
}

// ---- helpers ---------------------------------------------------------------

static int usualrank(std::string_view name)
{
    static constexpr std::string_view order[] = {"EXTCNT", "OBJ", "FST",      "XFCN", "INH",    "FMTSTR",
                                                 "PREINIT", "REQ", "CMPD", "SPECWORD", "VOC", "ERRMSG",
                                                 "SYMTAB", "SRC", "PRPCNT"};
    for (size_t i = 0; i < std::size(order); ++i)
        if (order[i] == name)
            return static_cast<int>(i);
    if (name == "$EOF")
        return 1000;
    return 999;
}

// Finds the first section of this name or makes one at its usual place, adding $EOF first if the
// game has none. A new section can move the others, so pointers from earlier calls must not be
// used after it.
gwsect *gwsection(gwgame *g, std::string_view name)
{
    for (gwsect &s : g->sects)
        if (s.name == name)
            return &s;
    bool haveeof = false;
    for (gwsect &s : g->sects)
        haveeof |= s.name == "$EOF";
    if (!haveeof && name != "$EOF") {
        gwsect eof;
        eof.name = "$EOF";
        g->sects.push_back(eof);
    }
    int rank = usualrank(name);
    size_t at = g->sects.size();
    // Goes in before the first section of higher rank. With OBJ, INH and $EOF present, FST has
    // rank 2 and lands before INH, which has rank 4.
    for (size_t i = 0; i < g->sects.size(); ++i)
        if (usualrank(g->sects[i].name) > rank) {
            at = i;
            break;
        }
    gwsect s;
    s.name = std::string(name);
    auto it = g->sects.insert(g->sects.begin() + static_cast<std::ptrdiff_t>(at), std::move(s));
    return &*it;
}

// Adds at the end without a search, an order rule or an added $EOF, so a name can appear twice.
// The pointer holds until the section list next changes.
gwsect *gwappend(gwgame *g, std::string_view name)
{
    gwsect s;
    s.name = std::string(name);
    g->sects.push_back(std::move(s));
    return &g->sects.back();
}

gwrec gwfunc(mcmon num, std::vector<uint8_t> code)
{
    gwrec r;
    r.type = GAMR_FUNC;
    r.num = num;
    r.data = std::move(code);
    return r;
}

// Keeps the model in the record; it is encoded when the file is written, and an object that is too
// large raises its error only then. gwobjdata encodes at once.
gwrec gwobj(mcmon num, gwobject o, int32_t blocksize)
{
    gwrec r;
    r.type = GAMR_OBJ;
    r.num = num;
    r.obj = std::move(o);
    r.blocksize = blocksize;
    return r;
}

gwrec gwobjdata(mcmon num, const gwobject &o)
{
    return gwobjdata(num, gwobjbytes(o));
}

gwrec gwobjdata(mcmon num, std::vector<uint8_t> data)
{
    gwrec r;
    r.type = GAMR_OBJ;
    r.num = num;
    r.data = std::move(data);
    return r;
}

// Just a type and a number: encrec writes three bytes for it, provided the type is not one of
// those with a body.
gwrec gwreserve(mcmon num, uint8_t type)
{
    gwrec r;
    r.type = type;
    r.num = num;
    return r;
}

// The index goes into the field that other records use for their object number.
gwrec gwextern(uint16_t index, std::string name)
{
    gwrec r;
    r.type = GAMR_XFCN;
    r.num = index;
    r.name = std::move(name);
    return r;
}

// Builds the index from the OBJ sections in file order. Functions and objects get entries with
// only the number set, the rest being left to encidx; external functions are copied whole.
// Reservations are passed over, as encrec refuses them in the index. Entries are added to those
// already in FST, so a second call repeats them.
void gwindexall(gwgame *g)
{
    std::vector<gwitem> idx;
    for (const gwsect &s : g->sects) {
        if (!kindis(s, gamsec::OBJ))
            continue;
        for (const gwitem &it : s.items) {
            const gwrec *r = std::get_if<gwrec>(&it);
            if (!r)
                continue;
            if (r->type == GAMR_FUNC || r->type == GAMR_OBJ) {
                gwidx x;
                x.num = r->num;
                idx.emplace_back(x);
            } else if (r->type == GAMR_XFCN) {
                idx.emplace_back(*r);
            }
        }
    }
    // Called only after the loop, because it may insert a section and so invalidate the loop's
    // references.
    gwsect *f = gwsection(g, "FST");
    f->items.insert(f->items.end(), idx.begin(), idx.end());
}

void gwsetreq(gwgame *g, int slot, mcmon value, int nwords)
{
    gwsect *s = gwsection(g, "REQ");
    // Slots are found by position, so those before this one must exist and are filled with
    // MCMON_NONE. Slot 3 with nwords 0 makes four words; nwords can ask for more, but a longer
    // section is not cut.
    while (s->items.size() < static_cast<size_t>(std::max(nwords, slot + 1)))
        s->items.emplace_back(gwword16{MCMON_NONE});
    // The slot must hold a gwword16; std::get throws std::bad_variant_access for a section held as
    // raw bytes.
    std::get<gwword16>(s->items[static_cast<size_t>(slot)]).value = value;
}

// Joins image, size word and game. The word holds the size of the whole result: an image of 1000
// bytes and a game of 500 give 1504.
std::vector<uint8_t> gwbindexe(std::span<const uint8_t> image, std::span<const uint8_t> game)
{
    std::vector<uint8_t> out(image.begin(), image.end());
    uint64_t total = image.size() + 4 + game.size();
    if (total > 0xFFFFFFFFu)
        throw gwerror("a bound executable larger than 4 GB");
    put32(&out, static_cast<uint32_t>(total));
    putbytes(&out, game);
    return out;
}

// Makes an image of zeros with just the signature and the two size words. Those take 6 bytes,
// hence the lower limit; the upper one is what a 16-bit page count can express.
std::vector<uint8_t> gwmzimage(uint32_t size)
{
    if (size < 6 || size > 0xFFFFu * 512)
        throw gwerror("a stand-in program image must have 6 to 33553920 bytes");
    std::vector<uint8_t> img(size, 0);
    img[0] = 'M';
    img[1] = 'Z';
    // end = (pages - 1) * 512 + bytes in the last page
    uint32_t pages = (size + 511) / 512;
    // For 1000 bytes there are 2 pages with 488 in the last. A full last page is stored as 512,
    // which fits the formula above.
    uint32_t last = size - (pages - 1) * 512;
    lewr16(&img[2], static_cast<uint16_t>(last));
    lewr16(&img[4], static_cast<uint16_t>(pages));
    return img;
}

// ---- byte code ---------------------------------------------------------------

int gwlabel(gwcode *c)
{
    // -1 marks a label that is not placed yet. The label itself is its index in this list, so
    // labels can be used before their position is known.
    c->labels.push_back(-1);
    return static_cast<int>(c->labels.size() - 1);
}

void gwplace(gwcode *c, int label)
{
    if (label < 0 || static_cast<size_t>(label) >= c->labels.size())
        throw gwerror("no such label");
    if (c->labels[static_cast<size_t>(label)] >= 0)
        throw gwerror("a label is placed twice");
    // The label means the next byte to be written, so it is placed before the instruction it is to
    // lead to.
    c->labels[static_cast<size_t>(label)] = static_cast<int64_t>(c->bytes.size());
}

void gwu8(gwcode *c, uint8_t v) { put8(&c->bytes, v); }
void gwu16(gwcode *c, uint16_t v) { put16(&c->bytes, v); }
void gwu32(gwcode *c, uint32_t v) { put32(&c->bytes, v); }

void gwref(gwcode *c, int label)
{
    if (label < 0 || static_cast<size_t>(label) >= c->labels.size())
        throw gwerror("no such label");
    // Writes a zero word and notes where it is; gwcodeend puts the distance there once the labels
    // are placed.
    c->fixes.push_back({static_cast<uint32_t>(c->bytes.size()), label});
    put16(&c->bytes, 0);
}

// Raises gwerror for an unknown opcode, so callers can use the result without a test.
static const opcinfo &opcneed(uint8_t op)
{
    const opcinfo *o = opcfind(op);
    if (!o)
        throw gwerror("opcode " + std::to_string(op) + " is not an instruction");
    return *o;
}

static void putkind(gwcode *c, opckind k, int64_t v)
{
    auto range = [&](int64_t lo, int64_t hi) {
        if (v < lo || v > hi)
            throw gwerror("operand " + std::to_string(v) + " is out of range (" + std::to_string(lo) + " to " +
                          std::to_string(hi) + ")");
    };
    switch (k) {
    case OPK_ARGC:
    case OPK_ARGRULE:
        range(0, 255);
        gwu8(c, static_cast<uint8_t>(v));
        break;
    case OPK_LONG:
        // Accepts both signed and unsigned 32-bit values; -1 and 4294967295 give the same four
        // bytes.
        range(INT32_MIN, UINT32_MAX);
        gwu32(c, static_cast<uint32_t>(v));
        break;
    case OPK_LCL:
    case OPK_JUMP:
    case OPK_SWITCH:
        // These operands are signed words. A jump given here as a number is written as it is; gwij
        // works it out from a label.
        range(-32768, 32767);
        gwu16(c, static_cast<uint16_t>(v));
        break;
    default:
        range(0, 65535);
        gwu16(c, static_cast<uint16_t>(v));
        break;
    }
}

void gwi(gwcode *c, uint8_t op, std::initializer_list<int64_t> nums)
{
    gwi(c, op, std::span<const int64_t>(nums.begin(), nums.size()));
}

void gwi(gwcode *c, uint8_t op, std::span<const int64_t> nums)
{
    const opcinfo &o = opcneed(op);
    const opcoperands &ops = opclayoutops[o.opclay];
    // A negative size marks a layout of varying length. Those instructions have functions of their
    // own: gwis, gwil and gwiline.
    if (opclayoutsize(o.opclay) < 0)
        throw gwerror(std::string(o.opcname) + " takes a string, a list or a record");
    if (nums.size() != ops.n)
        throw gwerror(std::string(o.opcname) + " takes " + std::to_string(ops.n) + " operand(s)");
    gwu8(c, op);
    for (int i = 0; i < ops.n; ++i)
        putkind(c, ops.kind[i], nums[static_cast<size_t>(i)]);
}

void gwij(gwcode *c, uint8_t op, int label)
{
    const opcinfo &o = opcneed(op);
    if (o.opclay != OPL_JUMP && o.opclay != OPL_SWITCH)
        throw gwerror(std::string(o.opcname) + " is not a jump");
    gwu8(c, op);
    gwref(c, label);
}

void gwis(gwcode *c, uint8_t op, std::string_view text)
{
    if (opcneed(op).opclay != OPL_SSTR)
        throw gwerror("not a string instruction");
    gwu8(c, op);
    gwu16(c, countedlen(text.size(), "a string"));
    putbytes(&c->bytes, text);
}

void gwil(gwcode *c, uint8_t op, const std::vector<gwval> &elems)
{
    if (opcneed(op).opclay != OPL_LIST)
        throw gwerror("not a list instruction");
    gwu8(c, op);
    // The opcode implies the type, so only the list's payload follows: its counted length, then
    // the elements with their type bytes.
    valpayload(&c->bytes, gwvlist(elems), 0);
}

void gwiline(gwcode *c, uint8_t op, std::span<const uint8_t> rec)
{
    if (opcneed(op).opclay != OPL_LINE)
        throw gwerror("not a source-position instruction");
    // The length byte counts itself, so 254 bytes of record are stored with the length 255.
    if (rec.size() > 254)
        throw gwerror("a source-position record holds at most 254 bytes");
    gwu8(c, op);
    gwu8(c, static_cast<uint8_t>(rec.size() + 1));
    putbytes(&c->bytes, rec);
}

// Writes the table of a switch: the number of cases, then for each a push instruction and a jump
// word, and last the default's jump word, which the number does not include.
void gwcases(gwcode *c, std::span<const gwcase> cases, int deflabel)
{
    if (cases.size() > 0xFFFF)
        throw gwerror("a case table has more than 65535 entries");
    gwu16(c, static_cast<uint16_t>(cases.size()));
    for (const gwcase &k : cases) {
        if (k.self) {
            gwu8(c, OP_PUSHSELF);
        } else {
            uint8_t op = opcpushfor(k.val.type);
            // The value is written as the instruction that would push it. opcpushfor gives 0 for a
            // type that has none, and raw payloads are refused because their form is not checked.
            if (!op || k.val.raw)
                throw gwerror("a case value must be a number, object, string, list, nil, true, function or property");
            gwu8(c, op);
            valpayload(&c->bytes, k.val, 0);
        }
        gwref(c, k.label);
    }
    gwref(c, deflabel);
}

// Fills in the jumps and returns a copy of the code. It has to come after the last gwplace; a
// label that was made but not used may stay unplaced.
std::vector<uint8_t> gwcodeend(gwcode *c)
{
    for (const gwcode::fix &f : c->fixes) {
        int64_t to = c->labels[static_cast<size_t>(f.label)];
        if (to < 0)
            throw gwerror("a label is used but never placed");
        // Distances count from the jump word itself, not from the byte after it: a word at 10 with
        // its label at 4 gets -6, and a label straight after the word gives 2.
        int64_t off = to - static_cast<int64_t>(f.at);
        if (off < -32768 || off > 32767)
            throw gwerror("a jump is longer than 32767 bytes");
        lewr16(c->bytes.data() + f.at, static_cast<uint16_t>(off));
    }
    return c->bytes;
}
