// The disassembler: decoding a game file into the model (structure only where
// it writes back to the same bytes), listing byte code, and printing the
// model in the text form.
#include "gwdis.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "format/bifnum.h"
#include "format/le.h"
#include "format/opc.h"
#include "format/prp.h"
#include "gwasm.h"
#include "gwtext.h"
#include "object/obj.h"

namespace {

using bytes = std::vector<uint8_t>;
using cspan = std::span<const uint8_t>;

// Copies the half-open range [b, e). There is no bounds check here, so a caller must have compared
// e with the size of f first, as the section readers do before they call it.
bytes slice(cspan f, size_t b, size_t e)
{
    return bytes(f.begin() + static_cast<std::ptrdiff_t>(b), f.begin() + static_cast<std::ptrdiff_t>(e));
}

// Same half-open range as slice. The string is built from a range rather than a C string, so zero
// bytes inside a name survive.
std::string text(cspan f, size_t b, size_t e)
{
    return std::string(f.begin() + static_cast<std::ptrdiff_t>(b), f.begin() + static_cast<std::ptrdiff_t>(e));
}

// ---- values ----------------------------------------------------------------

bool decodeval(uint8_t type, cspan pay, gwval *out, int depth);

// The elements of a list's payload after its length word. Only the types the
// text form writes in a list are accepted.
bool decodeelems(cspan b, std::vector<gwval> *out, int depth)
{
    // An element is a tag byte followed by its payload. For the fixed types the tag alone gives
    // the payload size, and p is moved past the payload only after it has decoded, so success
    // means the elements filled b exactly.
    size_t p = 0;
    while (p < b.size()) {
        uint8_t t = b[p++];
        size_t n;
        switch (t) {
        case DT_NUMBER: n = 4; break;
        case DT_OBJECT: case DT_FUNCPTR: case DT_PROPNUM: n = 2; break;
        case DT_NIL: case DT_TRUE: n = 0; break;
        case DT_SSTRING: case DT_DSTRING: case DT_LIST:
            if (p + 2 > b.size())
                return false;
            // The length word counts its own two bytes, so p stays on the word and the whole of it
            // is passed on as payload. A word below 2 passes the size test that follows but is
            // refused by decodeval, which wants at least two bytes.
            n = lerd16(&b[p]);
            break;
        default:
            return false;
        }
        if (p + n > b.size())
            return false;
        gwval v;
        if (!decodeval(t, b.subspan(p, n), &v, depth + 1))
            return false;
        out->push_back(std::move(v));
        p += n;
    }
    return true;
}

// A value's payload as the model's structure; false when it has none that
// writes back to the same bytes.
bool decodeval(uint8_t type, cspan pay, gwval *out, int depth)
{
    // The value is built in a local and moved out at the end, so *out is untouched when the
    // payload is refused, even if some list elements had already been decoded.
    gwval v;
    v.type = type;
    switch (type) {
    case DT_NUMBER:
        if (pay.size() != 4)
            return false;
        v.num = lerd32s(pay.data());
        break;
    case DT_OBJECT: case DT_FUNCPTR: case DT_PROPNUM: case DT_REDIRECT:
        if (pay.size() != 2)
            return false;
        v.word = lerd16(pay.data());
        break;
    case DT_SSTRING: case DT_DSTRING:
        // The length word includes itself: a three-character string has a payload of 5 bytes whose
        // first word is 5. A word that disagrees with the payload size could not be written back
        // from the text alone.
        if (pay.size() < 2 || lerd16(pay.data()) != pay.size())
            return false;
        v.text = std::string(pay.begin() + 2, pay.end());
        break;
    case DT_LIST:
        // The depth test bounds the mutual recursion with decodeelems, so a file full of nested
        // lists cannot use up the stack. A list nested too deeply is refused here and ends up as
        // raw bytes, in a property or in a code listing.
        if (depth >= GW_MAXNEST || pay.size() < 2 || lerd16(pay.data()) != pay.size())
            return false;
        if (!decodeelems(pay.subspan(2), &v.elems, depth))
            return false;
        break;
    case DT_NIL: case DT_TRUE: case DT_DEFERRED:
        if (!pay.empty())
            return false;
        break;
    case DT_TPL: {
        // A count byte is followed by ten-byte entries of five words each, so two forms need
        // exactly 1 + 2 * 10 = 21 bytes.
        if (pay.empty() || pay.size() != 1 + static_cast<size_t>(pay[0]) * 10)
            return false;
        for (size_t i = 0; i < pay[0]; ++i) {
            const uint8_t *e = pay.data() + 1 + i * 10;
            v.forms.push_back({lerd16(e), lerd16(e + 2), lerd16(e + 4), lerd16(e + 6), lerd16(e + 8)});
        }
        break;
    }
    case DT_CODE:
        v.bytes = bytes(pay.begin(), pay.end());
        break;
    default:
        return false;
    }
    *out = std::move(v);
    return true;
}

// Gives a value for whatever it is handed: the structured one if encoding it again yields the same
// bytes, otherwise a raw value with the type and payload as they stand. A gwerror from the encoder
// counts as a mismatch, which is why it is swallowed.
gwval decodeprop(uint8_t type, cspan pay)
{
    gwval v;
    if (decodeval(type, pay, &v, 0)) {
        try {
            if (gwvalbytes(v) == bytes(pay.begin(), pay.end()))
                return v;
        } catch (gwerror &) {
        }
    }
    return gwvraw(type, bytes(pay.begin(), pay.end()));
}

// An object record's data as a gwobject, or nothing.
std::optional<gwobject> decodeobject(cspan d)
{
    // The superclass words start at OBJ_OFFSC, so this one test covers the reads of the fixed
    // header fields below.
    if (d.size() < OBJ_OFFSC)
        return std::nullopt;
    gwobject o;
    o.reserved[0] = lerd16(&d[0]);
    o.reserved[1] = lerd16(&d[2]);
    size_t nsc = lerd16(&d[OBJ_OFFNSC]);
    size_t p = OBJ_OFFSC;
    if (p + nsc * 2 > d.size())
        return std::nullopt;
    for (size_t i = 0; i < nsc; ++i, p += 2)
        o.supers.push_back(lerd16(&d[p]));
    // Properties are packed without gaps: a header of OBJP_VAL bytes, then n value bytes. One that
    // runs past the end refuses the whole object, and decoder::obj then keeps the record's data as
    // plain bytes instead.
    while (p < d.size()) {
        if (p + OBJP_VAL > d.size())
            return std::nullopt;
        size_t n = lerd16(&d[p + OBJP_SIZE]);
        if (p + OBJP_VAL + n > d.size())
            return std::nullopt;
        gwprop pr;
        pr.prop = lerd16(&d[p + OBJP_PROP]);
        pr.flags = d[p + OBJP_FLAGS];
        pr.val = decodeprop(d[p + OBJP_TYPE], d.subspan(p + OBJP_VAL, n));
        o.props.push_back(std::move(pr));
        p += OBJP_VAL + n;
    }
    // header words the writer would not compute are kept as given
    uint16_t n = static_cast<uint16_t>(o.props.size());
    uint16_t end = static_cast<uint16_t>(d.size());
    // A stored word equal to the computed one becomes -1, meaning "compute it"; any other is kept.
    // With three properties, a count word of 3 gives -1 while a count word of 5 gives 5, which
    // printer::record then shows on a header line.
    auto keep = [](uint16_t have, uint16_t computed) { return have == computed ? -1 : static_cast<int32_t>(have); };
    o.nprop = keep(lerd16(&d[OBJ_OFFNPROP]), n);
    o.freeoff = keep(lerd16(&d[OBJ_OFFFREE]), end);
    o.lnprop = keep(lerd16(&d[OBJ_OFFLNPROP]), n);
    o.lfreeoff = keep(lerd16(&d[OBJ_OFFLFREE]), end);
    // The object is encoded once more and compared as a whole. This catches differences the field
    // checks above do not look for, and makes the caller fall back to the record's bytes.
    try {
        if (gwobjbytes(o) != bytes(d.begin(), d.end()))
            return std::nullopt;
    } catch (gwerror &) {
        return std::nullopt;
    }
    return o;
}

// ---- sections --------------------------------------------------------------

struct decoder {
    // The readers below take absolute file offsets q and e into this view and append to the
    // section's items. What they cannot decode goes into a raw item, so bytes are kept in order
    // even when a section is only partly understood. The view must outlive the decoder.
    cspan f;
    bool scrambled;

    // Works in place, so callers pass a copy and the file view stays as it was read. The units are
    // one record's data, one vocabulary entry's two words together, or one whole table; headers
    // and counts outside them are read directly from the file.
    void unscramble(bytes *b) const
    {
        if (scrambled)
            fioxor(b->data(), b->size());
    }

    // An empty range adds no item, so the readers can call this unconditionally after their loops.
    void rawrest(gwsect *s, size_t q, size_t e) const
    {
        if (q < e)
            s->items.emplace_back(gwraw{slice(f, q, e)});
    }

    // Serves both the OBJ and the FST section. The same type bytes mean a record with its data in
    // the first and a fixed-length index entry in the second, which is what inindex selects. An
    // unknown type or an entry that does not fit stops the walk, since there is no way to find
    // where the next one starts.
    void obj(gwsect *s, size_t q, size_t e, bool inindex) const
    {
        while (q < e) {
            uint8_t t = f[q];
            if (!inindex && (t == GAMR_FUNC || t == GAMR_OBJ)) {
                if (q + 7 > e)
                    break;
                // The seven header bytes are the type, then three words: number, block size and
                // count. Only count bytes follow in the file, so the step to the next record uses
                // cnt and not bs.
                size_t bs = lerd16(&f[q + 3]), cnt = lerd16(&f[q + 5]);
                if (q + 7 + cnt > e)
                    break;
                gwrec r;
                r.type = t;
                r.num = lerd16(&f[q + 1]);
                // -1 says that the block size equals the count. With 40 bytes of data, a size word
                // of 40 is stored as -1 and one of 64 is stored as 64.
                r.blocksize = bs == cnt ? -1 : static_cast<int32_t>(bs);
                r.data = slice(f, q + 7, q + 7 + cnt);
                unscramble(&r.data);
                // The contents live in one place only: a decoded object empties data, and an
                // object that cannot be decoded leaves obj unset. printer::record picks its output
                // form by testing obj.
                if (t == GAMR_OBJ) {
                    if (auto o = decodeobject(r.data)) {
                        r.obj = std::move(o);
                        r.data.clear();
                    }
                }
                s->items.emplace_back(std::move(r));
                q += 7 + cnt;
            } else if (!inindex && (t == GAMR_RES7 || t == GAMR_RES8)) {
                if (q + 3 > e)
                    break;
                s->items.emplace_back(gwreserve(lerd16(&f[q + 1]), t));
                q += 3;
            } else if (t == GAMR_XFCN) {
                // The first test has to come first: it makes sure the name's length byte at q + 3
                // is inside the section before the second test reads it.
                if (q + 4 > e || q + 4 + f[q + 3] > e)
                    break;
                s->items.emplace_back(gwextern(lerd16(&f[q + 1]), text(f, q + 4, q + 4 + f[q + 3])));
                q += 4 + f[q + 3];
            } else if (inindex && (t == GAMR_FUNC || t == GAMR_OBJ)) {
                if (q + GAM_FSTLEN > e)
                    break;
                // All fields are stored as read at this point. They can be judged against the
                // records only when the whole file has been decoded, which autoindex does later.
                gwidx x;
                x.type = t;
                x.num = lerd16(&f[q + 1]);
                x.blocksize = lerd16(&f[q + 3]);
                x.count = lerd16(&f[q + 5]);
                x.pos = lerd32(&f[q + 7]);
                s->items.emplace_back(x);
                q += GAM_FSTLEN;
            } else {
                break;
            }
        }
        rawrest(s, q, e);
    }

    void inh(gwsect *s, size_t q, size_t e) const
    {
        // Nine fixed bytes are followed by n superclass words, so an entry with three superclasses
        // takes 9 + 2 * 3 = 15 bytes. An incomplete entry leaves the loop with q still at its
        // start, and it is kept raw from there.
        while (q + 9 <= e) {
            size_t n = lerd16(&f[q + 7]);
            if (q + 9 + 2 * n > e)
                break;
            gwinh h;
            h.flags = f[q];
            h.obj = lerd16(&f[q + 1]);
            h.loc = lerd16(&f[q + 3]);
            h.iloc = lerd16(&f[q + 5]);
            for (size_t i = 0; i < n; ++i)
                h.supers.push_back(lerd16(&f[q + 9 + 2 * i]));
            s->items.emplace_back(std::move(h));
            q += 9 + 2 * n;
        }
        rawrest(s, q, e);
    }

    void voc(gwsect *s, size_t q, size_t e) const
    {
        while (q + 10 <= e) {
            // The two lengths come first and are not scrambled, so the entry's size is known
            // before its text is touched. With lengths 4 and 2 the entry takes 16 bytes.
            size_t a = lerd16(&f[q]), b = lerd16(&f[q + 2]);
            if (q + 10 + a + b > e)
                break;
            gwword w;
            w.cls = lerd16(&f[q + 4]);
            w.obj = lerd16(&f[q + 6]);
            w.flags = lerd16(&f[q + 8]);
            // Both words are unscrambled as one run and split afterwards. Unscrambling them
            // separately would treat the second word as the start of a new run.
            bytes t = slice(f, q + 10, q + 10 + a + b);
            unscramble(&t);
            w.w1 = std::string(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(a));
            w.w2 = std::string(t.begin() + static_cast<std::ptrdiff_t>(a), t.end());
            s->items.emplace_back(std::move(w));
            q += 10 + a + b;
        }
        rawrest(s, q, e);
    }

    void words(gwsect *s, size_t q, size_t e, size_t least) const
    {
        // Below the least number of words the section is kept raw as a whole, not as a few words.
        // For REQ the least is 9, so 19 bytes give nine words and one raw byte, and 17 bytes are
        // all raw.
        if ((e - q) / 2 < least) {
            rawrest(s, q, e);
            return;
        }
        for (; q + 2 <= e; q += 2)
            s->items.emplace_back(gwword16{lerd16(&f[q])});
        rawrest(s, q, e);
    }

    // FMTSTR, CMPD, SPECWORD: the size word, then one scrambled table.
    void table(gwsect *s, gamsec k, size_t q, size_t e) const
    {
        // The size word at q is skipped and not stored, because intrinsicend has already used it
        // to set e. From here on, positions are relative to the unscrambled copy and not to the
        // file.
        bytes t = slice(f, q + 2, e);
        unscramble(&t);
        size_t p = 0;
        // Reads one string whose length word counts itself, so a word of 2 is an empty string. The
        // position moves only on success, and the bounds are those of the table.
        auto counted = [&](std::string *out) {
            if (p + 2 > t.size())
                return false;
            size_t n = lerd16(&t[p]);
            if (n < 2 || p + n > t.size())
                return false;
            *out = std::string(t.begin() + static_cast<std::ptrdiff_t>(p + 2),
                               t.begin() + static_cast<std::ptrdiff_t>(p + n));
            p += n;
            return true;
        };
        while (p < t.size()) {
            // Remembered because a failing entry may already have moved p, for instance past the
            // property word or the first of three strings. The raw item must begin at the entry's
            // first byte or those bytes would be lost.
            size_t at = p;
            bool ok = false;
            if (k == gamsec::FMTSTR) {
                gwfmt fm;
                if (p + 2 <= t.size()) {
                    fm.prop = lerd16(&t[p]);
                    p += 2;
                    ok = counted(&fm.name);
                }
                if (ok)
                    s->items.emplace_back(std::move(fm));
            } else if (k == gamsec::CMPD) {
                gwcmpd c;
                ok = counted(&c.w1) && counted(&c.w2) && counted(&c.to);
                if (ok)
                    s->items.emplace_back(std::move(c));
            } else {
                // Here the length is a single byte that does not count itself or the code byte,
                // unlike the strings read by counted. The left test guards the read of t[p + 1] in
                // the right one.
                if (p + 2 <= t.size() && p + 2 + t[p + 1] <= t.size()) {
                    gwspec sp;
                    sp.code = t[p];
                    sp.text = std::string(t.begin() + static_cast<std::ptrdiff_t>(p + 2),
                                          t.begin() + static_cast<std::ptrdiff_t>(p + 2 + t[p + 1]));
                    p += 2 + t[p + 1];
                    s->items.emplace_back(std::move(sp));
                    ok = true;
                }
            }
            if (!ok) {
                s->items.emplace_back(gwraw{bytes(t.begin() + static_cast<std::ptrdiff_t>(at), t.end())});
                break;
            }
        }
    }

    // Symbols run up to an entry of four zero bytes. On finding it, *padfrom is set just behind
    // it, so that gwdecode stores the remainder as padding. Without it the section is marked
    // noend, the rest becomes a raw item and no padding remains.
    void symtab(gwsect *s, size_t q, size_t e, size_t *padfrom) const
    {
        while (q + 4 <= e) {
            size_t m = f[q];
            if (m == 0) {
                // A zero name length alone is not the end mark; the type and value must be zero
                // too. Otherwise the walk stops and the entry is kept among the raw bytes.
                if (f[q + 1] == 0 && f[q + 2] == 0 && f[q + 3] == 0) {
                    *padfrom = q + 4;
                    return;
                }
                break;
            }
            if (q + 4 + m > e)
                break;
            gwsym y;
            y.type = f[q + 1];
            y.value = lerd16(&f[q + 2]);
            y.name = text(f, q + 4, q + 4 + m);
            s->items.emplace_back(std::move(y));
            q += 4 + m;
        }
        s->noend = true;
        rawrest(s, q, e);
        *padfrom = e;
    }

    void src(gwsect *s, size_t q, size_t e) const
    {
        while (q + 6 <= e) {
            size_t m = f[q + 1];
            uint32_t c = lerd32(&f[q + 2]);
            // The count is rounded up to whole 4096-byte blocks of 1024 entries: a count of 1
            // needs 4096 bytes and a count of 1025 needs 8192. The sum is done in 64 bits because
            // a large 32-bit count times 4 would wrap and slip past the size tests below.
            uint64_t need = (static_cast<uint64_t>(c) + 1023) / 1024 * 4096;
            if (q + 6 + m > e || need > (64u << 20) || q + 6 + m + need > e)
                break;
            gwsrc r;
            r.unused = f[q];
            r.count = c;
            r.name = text(f, q + 6, q + 6 + m);
            size_t b = q + 6 + m, be = b + static_cast<size_t>(need);
            // Zeros at the end of the blocks are dropped to keep the text short. Nothing is lost,
            // since the count still fixes the full length.
            while (be > b && f[be - 1] == 0)
                --be;
            r.blocks = slice(f, b, be);
            s->items.emplace_back(std::move(r));
            q += 6 + m + static_cast<size_t>(need);
        }
        rawrest(s, q, e);
    }

    void errmsg(gwsect *s, size_t q, size_t e) const
    {
        // Decoded all or nothing. Messages are collected here first, so a fault in a late one
        // leaves no half-filled section behind; the whole range is then kept raw.
        std::vector<gwmsg> msgs;
        bool ok = q + 2 <= e;
        if (ok) {
            size_t n = lerd16(&f[q]);
            // After the count word come n index entries of six bytes, a code and a 32-bit offset
            // from the section's start, and then the texts. With two messages the first text
            // starts at offset 2 + 6 * 2 = 14.
            size_t idx = q + 2, at = q + 2 + 6 * n;
            ok = n > 0 && at <= e;
            for (size_t i = 0; ok && i < n; ++i) {
                gwmsg m;
                m.code = lerd16(&f[idx + 6 * i]);
                // The offsets are not stored in the model, so they must be the ones that follow
                // from packing the texts in order. If the first text is at 14 and takes 3 bytes
                // with its line feed, the second entry must say 17.
                if (lerd32(&f[idx + 6 * i + 2]) != at - q) {
                    ok = false;
                    break;
                }
                size_t lf = at;
                while (lf < e && f[lf] != '\n')
                    ++lf;
                // A text without a closing line feed has no form in the model, so it makes the
                // section raw.
                if (lf >= e) {
                    ok = false;
                    break;
                }
                size_t te = lf;
                if (te > at && f[te - 1] == '\r') {
                    m.crlf = true;
                    --te;
                }
                m.text = text(f, at, te);
                msgs.push_back(std::move(m));
                at = lf + 1;
            }
            ok = ok && at == e;
        }
        if (!ok) {
            rawrest(s, q, e);
            return;
        }
        for (gwmsg &m : msgs)
            s->items.emplace_back(std::move(m));
    }

    // Has no bounds checks of its own. intrinsicend has already added up the three fixed bytes,
    // the name and the code length, and refused the section if they ran past the file, so e is
    // exactly the end of the code.
    void xfcn(gwsect *s, size_t q, size_t e) const
    {
        gwxfcn x;
        size_t m = f[q + 2];
        x.name = text(f, q + 3, q + 3 + m);
        x.code = slice(f, q + 3 + m, e);
        s->items.emplace_back(std::move(x));
    }
};

// Where a section's own content ends, for the sections whose loader reads a
// fixed or counted amount and ignores the next offset; 0 when it depends on
// the next offset.
size_t intrinsicend(cspan f, gamsec k, size_t cs)
{
    // SIZE_MAX reports content that does not fit in the file, as distinct from 0. gwdecode stops
    // at such a section and leaves it, header included, to the tail.
    size_t n = f.size();
    switch (k) {
    case gamsec::PREINIT: case gamsec::EXTCNT: case gamsec::PRPCNT:
        return cs + 2 <= n ? cs + 2 : SIZE_MAX;
    case gamsec::FMTSTR: case gamsec::CMPD: case gamsec::SPECWORD:
        if (cs + 2 > n)
            return SIZE_MAX;
        return cs + 2 + lerd16(&f[cs]) <= n ? cs + 2 + lerd16(&f[cs]) : SIZE_MAX;
    case gamsec::XFCN:
        if (cs + 3 > n)
            return SIZE_MAX;
        {
            size_t e = cs + 3 + f[cs + 2] + lerd16(&f[cs]);
            return e <= n ? e : SIZE_MAX;
        }
    default:
        return 0;
    }
}

// Index records that name every field of an OBJ record get those fields
// back as "taken from the record".
void autoindex(gwgame *g)
{
    // The model is written out once just to learn where the records land and what their header
    // words hold. If the writer refuses the model, the index entries simply keep their explicit
    // numbers.
    gwmap m;
    bytes out;
    try {
        out = gwwrite(*g, &m);
    } catch (gwerror &) {
        return;
    }
    struct ref {
        uint8_t type;
        int32_t bs, count;
        uint32_t pos;
    };
    std::map<mcmon, ref> recs;
    for (size_t i = 0; i < g->sects.size(); ++i) {
        if (gamsecfind(g->sects[i].name) != gamsec::OBJ)
            continue;
        for (size_t j = 0; j < g->sects[i].items.size(); ++j) {
            const gwrec *r = std::get_if<gwrec>(&g->sects[i].items[j]);
            // The first record with a given number wins. An index entry that points at a later
            // duplicate therefore differs in at least its position and keeps that field explicit.
            if (!r || (r->type != GAMR_FUNC && r->type != GAMR_OBJ) || recs.count(r->num))
                continue;
            // The writer's map runs parallel to the model's sections and items, so the same i and
            // j lead to the record's position. Offsets 3 and 5 are the block size and count words
            // that decoder::obj reads.
            uint32_t pos = m.sects[i].items[j].pos;
            int32_t cnt = static_cast<int32_t>(lerd16(&out[pos + 5]));
            recs[r->num] = {r->type, static_cast<int32_t>(lerd16(&out[pos + 3])), cnt, pos};
        }
    }
    for (gwsect &s : g->sects) {
        if (gamsecfind(s.name) != gamsec::FST)
            continue;
        for (gwitem &it : s.items) {
            gwidx *x = std::get_if<gwidx>(&it);
            if (!x)
                continue;
            auto r = recs.find(x->num);
            if (r == recs.end())
                continue;
            // Fields are judged one at a time. An entry that is wrong only in its count ends with
            // -1 in the other fields, and printer::item then prints just the count.
            if (x->type == r->second.type)
                x->type = -1;
            if (x->blocksize == r->second.bs)
                x->blocksize = -1;
            if (x->count == r->second.count)
                x->count = -1;
            if (x->pos == r->second.pos)
                x->pos = -1;
        }
    }
}

} // namespace

// Walks the chain of sections and sorts the file into header, sections, padding and tail. A file
// too short for the header is kept whole as rawfile. Malformed input is not an error: the walk
// stops at the first section it cannot place, and the bytes from there on become the tail.
gwgame gwdecode(cspan f)
{
    gwgame g;
    if (f.size() < GAM_HEADERLEN) {
        g.rawfile = bytes(f.begin(), f.end());
        return g;
    }
    std::copy(f.begin(), f.begin() + GAM_SIGLEN, g.sig.begin());
    std::copy(f.begin() + GAM_SIGLEN, f.begin() + GAM_SIGLEN + GAM_VERLEN, g.ver.begin());
    g.flags = lerd16(&f[GAM_SIGLEN + GAM_VERLEN]);
    std::copy(f.begin() + GAM_SIGLEN + GAM_VERLEN + 2, f.begin() + GAM_HEADERLEN, g.stamp.begin());
    decoder d{f, (g.flags & GAMF_SCRAMBLED) != 0};

    size_t n = f.size(), p = GAM_HEADERLEN;
    while (p < n) {
        size_t m = f[p];
        if (p + 1 + m + 4 > n)
            break;
        // The section header is a length byte, the name and a 32-bit offset of the next section.
        // With a three-character name the content starts 1 + 3 + 4 = 8 bytes after p.
        size_t cs = p + 1 + m + 4;
        uint32_t next = lerd32(&f[p + 1 + m]);
        gwsect s;
        s.name = text(f, p + 1, p + 1 + m);
        gamsec k = gamsecfind(s.name);
        // The end section has no content, and its offset is expected to be zero; another value is
        // remembered so that it can be written back. Whatever follows it in the file goes to the
        // tail.
        if (k == gamsec::END) {
            if (next != 0)
                s.next = next;
            g.sects.push_back(std::move(s));
            p = cs;
            break;
        }
        size_t ie = intrinsicend(f, k, cs), ce, padend;
        if (ie == SIZE_MAX)
            break;
        if (ie) {
            ce = ie;
            // The section's own size decides where the content ends, and the offset only says how
            // much padding follows. With content ending at 200, an offset of 210 gives ten bytes
            // of padding. An offset of 90 gives none, and 90 is stored in s.next because it cannot
            // be derived.
            padend = next >= ie && next <= n ? next : ie;
            if (next != padend)
                s.next = next;
        } else {
            // These sections have no size of their own, so the offset is the only guide. It must
            // not point back before the content, which also guarantees that the walk moves
            // forward.
            if (next < cs || next > n)
                break;
            ce = padend = next;
        }
        // Padding normally begins where the content ends. symtab is the one reader that moves
        // this, to just behind its end mark.
        size_t padfrom = ce;
        switch (k) {
        case gamsec::OBJ: d.obj(&s, cs, ce, false); break;
        case gamsec::FST: d.obj(&s, cs, ce, true); break;
        case gamsec::INH: d.inh(&s, cs, ce); break;
        case gamsec::VOC: d.voc(&s, cs, ce); break;
        case gamsec::REQ: d.words(&s, cs, ce, 9); break;
        case gamsec::PREINIT: case gamsec::EXTCNT: case gamsec::PRPCNT: d.words(&s, cs, ce, 1); break;
        case gamsec::FMTSTR: case gamsec::CMPD: case gamsec::SPECWORD: d.table(&s, k, cs, ce); break;
        case gamsec::SYMTAB: d.symtab(&s, cs, ce, &padfrom); break;
        case gamsec::SRC: d.src(&s, cs, ce); break;
        case gamsec::ERRMSG: d.errmsg(&s, cs, ce); break;
        case gamsec::XFCN: d.xfcn(&s, cs, ce); break;
        default: d.rawrest(&s, cs, ce); break;
        }
        s.pad = slice(f, padfrom, padend);
        g.sects.push_back(std::move(s));
        p = padend;
    }
    // Empty when the walk consumed the file. autoindex has to come after the loop, since an index
    // section may refer to records in sections that were decoded later.
    g.tail = slice(f, p, n);
    autoindex(&g);
    return g;
}

// ---- code listings -----------------------------------------------------------

namespace {

// One piece of a code listing. sweep lays the items end to end over the code; a RAW item is one
// byte, and a TABLE item covers a whole case table with its count word and default.
struct item {
    enum kind_t { INSN, RAW, TABLE } kind;
    uint32_t pos, len;
};

// Operand bytes of the instruction at p (opcode included), or 0 when it does
// not fit in end or its inline data has no structure the text form writes.
size_t insnlen(cspan b, size_t p, size_t end)
{
    // Unlike decoding for execution, this also answers whether the text form can express the
    // instruction. On 0, sweep emits the opcode byte as raw data and tries again at the next byte.
    const opcinfo *o = opcfind(b[p]);
    if (!o)
        return 0;
    const opcoperands &ops = opclayoutops[o->opclay];
    size_t q = p + 1;
    for (int i = 0; i < ops.n; ++i) {
        opckind k = ops.kind[i];
        if (opcksize[k]) {
            // An opcksize of zero marks an operand that carries its own length. A line operand has
            // a one-byte length, the others a two-byte one, and both count themselves, which is
            // why 0, or a word below 2, cannot be valid.
            q += opcksize[k];
        } else if (k == OPK_LINE) {
            if (q >= end || b[q] == 0)
                return 0;
            q += b[q];
        } else {
            if (q + 2 > end)
                return 0;
            size_t L = lerd16(&b[q]);
            if (L < 2 || q + L > end)
                return 0;
            // The length of a list may be right while its elements are not. Such a list could not
            // be printed in brackets, so the instruction is refused; lister::insn relies on this
            // when it decodes the list again without looking at the result.
            if (k == OPK_LIST) {
                gwval v;
                if (!decodeval(DT_LIST, b.subspan(q, L), &v, 0))
                    return 0;
            }
            q += L;
        }
        // Tested after each operand, so that the next one starts at or before end.
        if (q > end)
            return 0;
    }
    return q - p;
}

// A case table at p: its length, or 0.
size_t tablelen(cspan b, size_t p)
{
    // A table is a count word, then for each case a push instruction and an offset word, and at
    // last the default's offset word. With a single self case it is 2 + 1 + 2 + 2 = 7 bytes long.
    if (p + 2 > b.size())
        return 0;
    size_t n = lerd16(&b[p]), q = p + 2;
    for (size_t i = 0; i < n; ++i) {
        if (q >= b.size())
            return 0;
        uint8_t op = b[q];
        if (op == OP_PUSHSELF) {
            q += 1;
        } else {
            bool push = false;
            // Only pushes of constants that the text form can write after "case" are accepted. Any
            // other opcode means that these bytes are not a table, and gwdiscode then rejects the
            // position.
            for (uint8_t t : {DT_NUMBER, DT_OBJECT, DT_SSTRING, DT_LIST, DT_NIL, DT_TRUE, DT_FUNCPTR, DT_PROPNUM})
                push |= opcpushfor(t) == op;
            if (!push)
                return 0;
            size_t l = insnlen(b, q, b.size());
            if (!l)
                return 0;
            q += l;
        }
        q += 2;
        if (q > b.size())
            return 0;
    }
    q += 2;
    return q <= b.size() ? q - p : 0;
}

// A straight pass from the first byte to the last. Known tables take precedence over decoding, and
// a byte that starts no instruction becomes a one-byte RAW item, so the items cover the code
// without gaps or overlaps.
std::vector<item> sweep(cspan b, const std::map<uint32_t, uint32_t> &tables)
{
    std::vector<item> out;
    size_t p = 0, n = b.size();
    while (p < n) {
        auto t = tables.find(static_cast<uint32_t>(p));
        if (t != tables.end()) {
            out.push_back({item::TABLE, static_cast<uint32_t>(p), t->second});
            p += t->second;
            continue;
        }
        // an instruction may not run into a table
        auto nt = tables.upper_bound(static_cast<uint32_t>(p));
        // Without this limit, a misread instruction just before a table could swallow the table's
        // first bytes, and the sweep would step over the table's start.
        size_t end = nt == tables.end() ? n : nt->first;
        size_t l = insnlen(b, p, end);
        if (l) {
            out.push_back({item::INSN, static_cast<uint32_t>(p), static_cast<uint32_t>(l)});
            p += l;
        } else {
            out.push_back({item::RAW, static_cast<uint32_t>(p), 1});
            ++p;
        }
    }
    return out;
}

// Offset words of an instruction or table that jump: (position of the word).
void jumpwords(cspan b, const item &it, std::vector<uint32_t> *out)
{
    // Repeats the operand walk of insnlen without its checks. That is correct only for items made
    // by sweep, whose opcodes are known and whose operands were found to fit.
    if (it.kind == item::INSN) {
        const opcinfo *o = opcfind(b[it.pos]);
        const opcoperands &ops = opclayoutops[o->opclay];
        size_t q = it.pos + 1;
        for (int i = 0; i < ops.n; ++i) {
            opckind k = ops.kind[i];
            if (k == OPK_JUMP || k == OPK_SWITCH)
                out->push_back(static_cast<uint32_t>(q));
            if (opcksize[k])
                q += opcksize[k];
            else if (k == OPK_LINE)
                q += b[q];
            else
                q += lerd16(&b[q]);
        }
    } else if (it.kind == item::TABLE) {
        size_t n = lerd16(&b[it.pos]), q = it.pos + 2;
        for (size_t i = 0; i < n; ++i) {
            // The offset word stands behind the case's value, so the value's push is skipped
            // first. The default's word, which has no value, is added after the loop.
            q += b[q] == OP_PUSHSELF ? 1 : insnlen(b, q, b.size());
            out->push_back(static_cast<uint32_t>(q));
            q += 2;
        }
        out->push_back(static_cast<uint32_t>(q));
    }
}

int64_t target(cspan b, uint32_t word)
{
    // Offsets are signed and relative to the offset word itself, not to the end of the
    // instruction: a word at 10 holding -4 leads to 6. The result may be negative or lie past the
    // code, so it is 64 bits wide and callers test it before narrowing.
    return static_cast<int64_t>(word) + lerd16s(&b[word]);
}

std::string numstr(int64_t v)
{
    return std::to_string(v);
}

// The explicit plus sign marks a forward offset as relative, as the minus sign does for a backward
// one.
std::string signedoff(int64_t v)
{
    return v >= 0 ? "+" + std::to_string(v) : std::to_string(v);
}

// State for printing one block of code. It holds a reference to the caller's names and a view of
// the code, so it is good only while both exist. labels must be filled in before insn or table is
// called, since both consult it to turn offsets into names.
struct lister {
    cspan b;
    const gwnames &nm;
    std::vector<item> items;
    std::set<uint32_t> labels;     // positions that get a label
    std::set<uint32_t> bounds;     // positions a label may stand at

    std::string lab(uint32_t p) { return "L" + std::to_string(p); }

    std::string jump(uint32_t word)
    {
        // A target outside the code or in the middle of an item has no label to name. The stored
        // offset is printed instead, so the instruction still assembles to the same word.
        int64_t t = target(b, word);
        if (t >= 0 && labels.count(static_cast<uint32_t>(t)))
            return lab(static_cast<uint32_t>(t));
        return signedoff(lerd16s(&b[word]));
    }

    std::string value(const gwval &v);

    std::string insn(const item &it)
    {
        const opcinfo *o = opcfind(b[it.pos]);
        std::string s;
        // The first three characters of the name are skipped and the rest is put in lower case by
        // hand, which does not depend on the locale.
        for (const char *c = o->opcname + 3; *c; ++c)
            s.push_back(static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c));
        const opcoperands &ops = opclayoutops[o->opclay];
        size_t q = it.pos + 1;
        for (int i = 0; i < ops.n; ++i) {
            opckind k = ops.kind[i];
            s.push_back(' ');
            switch (k) {
            case OPK_ARGC: s += numstr(b[q]); break;
            // The high bit is shown as a trailing plus sign and the low seven bits as the number,
            // so a byte of 0x82 prints as "2+".
            case OPK_ARGRULE: s += b[q] & 0x80 ? numstr(b[q] & 0x7F) + "+" : numstr(b[q]); break;
            case OPK_LONG: s += numstr(lerd32s(&b[q])); break;
            case OPK_OBJ: case OPK_FN: s += nm.obj(nm.cx, lerd16(&b[q])); break;
            case OPK_PROP: s += nm.prop(nm.cx, lerd16(&b[q])); break;
            case OPK_LCL: s += numstr(lerd16s(&b[q])); break;
            case OPK_CNT: case OPK_WORD: s += numstr(lerd16(&b[q])); break;
            case OPK_JUMP: case OPK_SWITCH: s += jump(static_cast<uint32_t>(q)); break;
            case OPK_BIF: {
                uint16_t v = lerd16(&b[q]);
                // A number outside the table has no name, and indexing with it would read past the
                // array, so it is printed as a number.
                s += v < BIF_COUNT ? std::string(bifnames[v]) : numstr(v);
                break;
            }
            case OPK_XFN: s += nm.xfn(nm.cx, lerd16(&b[q])); break;
            case OPK_SSTR:
                s += gwtextquote(std::string_view(reinterpret_cast<const char *>(&b[q + 2]), lerd16(&b[q]) - 2u),
                                 '\'');
                break;
            case OPK_LIST: {
                gwval v;
                decodeval(DT_LIST, b.subspan(q, lerd16(&b[q])), &v, 0);
                s += value(v);
                break;
            }
            case OPK_LINE: s += gwtexthex(&b[q + 1], b[q] - 1u); break;
            case OPK_COUNT: break;
            }
            if (opcksize[k])
                q += opcksize[k];
            else if (k == OPK_LINE)
                q += b[q];
            else
                q += lerd16(&b[q]);
        }
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }

    // Prints a table as a "cases" line, one line per case and a default line. Targets are written
    // as labels without a test, so it may only be used once gwdiscode has settled on tables that
    // pass tablesok.
    void table(const item &it, std::vector<gwdisline> *out)
    {
        out->push_back({it.pos, labels.count(it.pos) ? lab(it.pos) : "", "cases"});
        size_t n = lerd16(&b[it.pos]), q = it.pos + 2;
        for (size_t i = 0; i < n; ++i) {
            std::string v;
            size_t at = q;
            if (b[q] == OP_PUSHSELF) {
                v = "self";
                q += 1;
            } else {
                size_t l = insnlen(b, q, b.size());
                gwval val;
                uint8_t op = b[q];
                cspan pay = b.subspan(q + 1, l - 1);
                // Strings are handled apart from the other types: the payload's own length word is
                // stripped and the characters are wrapped in a value directly.
                if (op == OP_PUSHSTR) {
                    val = gwvsstr(std::string_view(reinterpret_cast<const char *>(pay.data() + 2), pay.size() - 2));
                } else {
                    // Searches for the type whose push opcode this is. tablelen accepted the case
                    // by the same mapping, so one of these types or the string branch above
                    // matches.
                    for (uint8_t t : {DT_NUMBER, DT_OBJECT, DT_LIST, DT_NIL, DT_TRUE, DT_FUNCPTR, DT_PROPNUM})
                        if (opcpushfor(t) == op)
                            decodeval(t, pay, &val, 0);
                }
                v = value(val);
                q += l;
            }
            out->push_back({static_cast<uint32_t>(at), "", "case " + v + " " + lab(static_cast<uint32_t>(target(b, static_cast<uint32_t>(q))))});
            q += 2;
        }
        out->push_back({static_cast<uint32_t>(q), "", "default " + lab(static_cast<uint32_t>(target(b, static_cast<uint32_t>(q))))});
    }
};

} // namespace

// Values in the text form (lists, case values, properties).
static std::string printvalue(const gwval &v, const gwnames &nm)
{
    // Shared by code listings and properties. Object values go through valobj and not obj, because
    // as a value MCMON_NONE is an ordinary number, while the obj callback would print it as
    // "none". Code, templates and raw values do not come here from printer::property, which prints
    // them itself.
    switch (v.type) {
    case DT_NUMBER: return std::to_string(v.num);
    case DT_OBJECT: return nm.valobj(nm.cx, v.word);
    case DT_FUNCPTR: return "#" + nm.valobj(nm.cx, v.word);
    case DT_PROPNUM: return "&" + nm.prop(nm.cx, v.word);
    case DT_SSTRING: return gwtextquote(v.text, '\'');
    case DT_DSTRING: return gwtextquote(v.text, '"');
    case DT_NIL: return "nil";
    case DT_TRUE: return "true";
    case DT_DEFERRED: return "deferred";
    case DT_REDIRECT: return "redirect &" + nm.prop(nm.cx, v.word);
    case DT_LIST: {
        std::string s = "[";
        for (size_t i = 0; i < v.elems.size(); ++i) {
            if (i)
                s.push_back(' ');
            s += printvalue(v.elems[i], nm);
        }
        return s + "]";
    }
    default: return "?";
    }
}

std::string lister::value(const gwval &v)
{
    return printvalue(v, nm);
}

namespace {

// Every table entry must jump to a label: tables have no raw offsets.
bool tablesok(cspan b, const std::vector<item> &items, const std::set<uint32_t> &labels)
{
    // Only tables are held to this. A jump in an instruction may fall back to a numeric offset, as
    // lister::jump does.
    for (const item &it : items) {
        std::vector<uint32_t> w;
        jumpwords(b, it, &w);
        for (uint32_t word : w) {
            int64_t t = target(b, word);
            bool lab = t >= 0 && labels.count(static_cast<uint32_t>(t));
            if (it.kind == item::TABLE && !lab)
                return false;
        }
    }
    return true;
}

} // namespace

// Finds instructions, case tables and labels together, since they depend on one another: a table
// changes where the items start, and that decides which switches and labels are valid. The loop
// sweeps again after a change to the tables and stops when a round leaves them alone.
std::vector<gwdisline> gwdiscode(cspan b, const gwnames &nm)
{
    lister L{b, nm, {}, {}, {}};
    std::map<uint32_t, uint32_t> tables;
    // Positions that turned out not to be tables are not tried again. Without this memory, a table
    // dropped in one round would be found again in the next, and the loop would not settle.
    std::set<uint32_t> rejected;
    std::vector<item> items;
    for (int round = 0; round < 64; ++round) {
        items = sweep(b, tables);
        // boundaries: every item start, every raw byte, and the end
        std::set<uint32_t> bounds;
        for (const item &it : items)
            bounds.insert(it.pos);
        bounds.insert(static_cast<uint32_t>(b.size()));
        bool changed = false;
        // new case tables, where a switch points at the start of an item
        for (const item &it : items) {
            if (it.kind != item::INSN || b[it.pos] != OP_SWITCH)
                continue;
            int64_t t = target(b, it.pos + 1);
            if (t < 0 || t >= static_cast<int64_t>(b.size()))
                continue;
            uint32_t tp = static_cast<uint32_t>(t);
            // The bounds are those of this round's sweep. A target inside an item is passed over
            // without being rejected, because a later sweep with more tables may put an item start
            // there.
            if (tables.count(tp) || rejected.count(tp) || !bounds.count(tp))
                continue;
            size_t l = tablelen(b, tp);
            bool clash = !l;
            // Two half-open ranges overlap when each begins before the other ends. With a table at
            // 20 of length 7, a candidate at 26 clashes and one at 27 does not.
            for (auto &kv : tables)
                clash |= tp < kv.first + kv.second && kv.first < tp + l;
            if (clash) {
                rejected.insert(tp);
                continue;
            }
            tables[tp] = static_cast<uint32_t>(l);
            changed = true;
        }
        // labels: jump targets at boundaries
        std::set<uint32_t> labels;
        for (const item &it : items) {
            std::vector<uint32_t> w;
            jumpwords(b, it, &w);
            for (uint32_t word : w) {
                int64_t t = target(b, word);
                // A target equal to the code's size is allowed: it stands for the position just
                // behind the last byte, which bounds also contains.
                if (t >= 0 && t <= static_cast<int64_t>(b.size()) && bounds.count(static_cast<uint32_t>(t)))
                    labels.insert(static_cast<uint32_t>(t));
            }
        }
        // a table whose entries cannot all be labels is not a table
        if (!changed && !tablesok(b, items, labels)) {
            // Looked at only when no table was added in this round, because otherwise items and
            // labels do not yet reflect the new tables. Dropping a table sets changed, so that its
            // bytes are swept again as ordinary code.
            for (const item &it : items)
                if (it.kind == item::TABLE) {
                    std::vector<uint32_t> w;
                    jumpwords(b, it, &w);
                    for (uint32_t word : w) {
                        int64_t t = target(b, word);
                        if (!(t >= 0 && labels.count(static_cast<uint32_t>(t)))) {
                            rejected.insert(it.pos);
                            tables.erase(it.pos);
                            changed = true;
                            break;
                        }
                    }
                }
        }
        // Labels are taken over only from a round without changes, so they match the items of that
        // same round.
        if (!changed) {
            L.labels = labels;
            break;
        }
        // The last permitted round still changed something, so tables and labels are given up
        // altogether. Jumps then print as numeric offsets, and with no TABLE items left nothing
        // needs a label.
        if (round == 63) {
            tables.clear();
            items = sweep(b, tables);
            L.labels.clear();
        }
    }
    L.items = items;

    std::vector<gwdisline> out;
    size_t i = 0;
    while (i < items.size()) {
        const item &it = items[i];
        std::string label = L.labels.count(it.pos) ? L.lab(it.pos) : "";
        if (it.kind == item::INSN) {
            out.push_back({it.pos, label, L.insn(it)});
            ++i;
        } else if (it.kind == item::TABLE) {
            L.table(it, &out);
            ++i;
        } else {
            // a run of raw bytes, cut at labels and every 16 bytes
            size_t j = i;
            std::vector<uint8_t> run;
            // The first byte may carry a label, since it is printed in front of the line; a label
            // on a later byte ends the run. Twenty raw bytes with a label on the sixth give lines
            // of 5 and 15 bytes.
            while (j < items.size() && items[j].kind == item::RAW && run.size() < 16 &&
                   (j == i || !L.labels.count(items[j].pos))) {
                run.push_back(b[items[j].pos]);
                ++j;
            }
            out.push_back({it.pos, label, "bytes " + gwtexthex(run.data(), run.size())});
            i = j;
        }
    }
    // A jump to just behind the code has no item to attach its label to, so a line with a label
    // and no text is added for it.
    if (L.labels.count(static_cast<uint32_t>(b.size())))
        out.push_back({static_cast<uint32_t>(b.size()), L.lab(static_cast<uint32_t>(b.size())), ""});
    return out;
}

// ---- printing the model --------------------------------------------------------

namespace {

// Prints a model while collecting what the text must declare. References made during printing fill
// propsused and undefined, so the declarations can be written only after the sections have been
// printed, though they come first in the result. An instance is meant for one run, because the
// text, names and record counter build up in it.
struct printer {
    const gwgame &g;
    std::string out;
    std::map<uint16_t, std::string> objname;     // object number -> name used in references
    std::set<uint16_t> undefined;                // referenced, no record
    std::map<uint16_t, std::string> xfnname;
    std::set<uint16_t> propsused;
    std::map<uint16_t, std::string> propname;    // from the symbol table

    // The callbacks are static because gwnames carries plain functions with a context pointer,
    // which is this printer. MCMON_NONE is a missing reference here, so it must not reach valobj,
    // which would declare it as an object.
    static std::string objref(void *cx, uint16_t n)
    {
        printer *p = static_cast<printer *>(cx);
        if (n == MCMON_NONE)
            return "none";
        return p->valobj(n);
    }
    std::string valobj(uint16_t n)
    {
        auto it = objname.find(n);
        if (it != objname.end())
            return it->second;
        // A number without a record still needs a name that the assembler can resolve. It is noted
        // here, and run later writes a matching "define" line with the same "o" and number.
        undefined.insert(n);
        return "o" + std::to_string(n);
    }
    static std::string propref(void *cx, uint16_t n)
    {
        printer *p = static_cast<printer *>(cx);
        std::string_view f = gwtextfixedname(n);
        if (!f.empty())
            return std::string(f);
        // Names fixed by the text form have returned already and need no declaration. The rest are
        // noted so that run can write a "property" line for them.
        p->propsused.insert(n);
        auto it = p->propname.find(n);
        return it != p->propname.end() ? it->second : "p" + std::to_string(n);
    }
    static std::string xfnref(void *cx, uint16_t n)
    {
        printer *p = static_cast<printer *>(cx);
        auto it = p->xfnname.find(n);
        if (it != p->xfnname.end())
            return it->second;
        return std::to_string(n);
    }
    static std::string valobjcb(void *cx, uint16_t n) { return static_cast<printer *>(cx)->valobj(n); }

    // The result points at this printer, so it must not be kept after the printer is gone.
    gwnames names() { return {objref, valobjcb, propref, xfnref, this}; }

    void line(int indent, const std::string &s)
    {
        out.append(static_cast<size_t>(indent) * 4, ' ');
        out += s;
        out.push_back('\n');
    }

    void hexlines(int indent, const char *word, const std::vector<uint8_t> &b)
    {
        // Sixteen bytes go on a line, so 20 bytes give lines of 16 and 4. An empty vector prints
        // nothing, and callers that need a line for an empty value write it themselves.
        for (size_t i = 0; i < b.size(); i += 16)
            line(indent, std::string(word) + " " + gwtexthex(&b[i], std::min<size_t>(16, b.size() - i)));
    }

    void code(int indent, const std::vector<uint8_t> &b)
    {
        for (const gwdisline &l : gwdiscode(b, names())) {
            if (!l.label.empty())
                line(indent, l.label + ":");
            if (!l.text.empty())
                line(indent + 1, l.text);
        }
    }

    // Names for every record, before anything is printed.
    // A symbol's name can stand in the text form when it is a plain name that
    // the assembler reads as nothing else.
    static bool plainname(const std::string &s)
    {
        // These words have a meaning of their own in the text form, so a symbol with such a name
        // would be read back as something else. The record or property then gets its numbered
        // name.
        static const std::set<std::string_view> words = {"nil", "true", "none", "self", "deferred",
                                                         "redirect", "tpl", "raw", "all"};
        if (s.empty() || s.size() > 255 || std::isdigit(static_cast<unsigned char>(s[0])) || words.count(s))
            return false;
        for (char c : s)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$')
                return false;
        return true;
    }

    // Names from a SYMTAB section written by the compiler: symbol type 1 a
    // function, 2 an object, 3 a property.
    void symbols(std::map<uint16_t, std::string> *objsym)
    {
        // Property names already handed out. Two property numbers with the same symbol name would
        // make the text ambiguous, so the first keeps the name and the other falls back to its
        // numbered one.
        std::set<std::string> propnames;
        for (const gwsect &s : g.sects)
            for (const gwitem &it : s.items)
                if (const gwsym *y = std::get_if<gwsym>(&it)) {
                    if (!plainname(y->name))
                        continue;
                    if ((y->type == 1 || y->type == 2) && !objsym->count(y->value))
                        (*objsym)[y->value] = y->name;
                    // A name such as p12 looks like the numbered name of property 12. If property
                    // 7 had that symbol, the two could be confused, so property 7 is printed as
                    // p7.
                    bool pn = y->name.size() > 1 && y->name[0] == 'p' &&
                              y->name.find_first_not_of("0123456789", 1) == std::string::npos;
                    // The insertion comes last in the condition on purpose: a name is claimed only
                    // when the other tests have passed, so a symbol that is refused does not block
                    // the name for another.
                    if (y->type == 3 && !pn && gwtextfixedname(y->value).empty() && !gwtextfixedprop(y->name) &&
                        !propname.count(y->value) && propnames.insert(y->name).second)
                        propname[y->value] = y->name;
                }
    }

    void name()
    {
        // Must run before any section is printed, because an earlier section or record may refer
        // to a later one. Names are assigned over the OBJ sections in file order.
        std::set<std::string> taken;
        std::map<uint16_t, std::string> objsym;
        symbols(&objsym);
        auto give = [&](uint16_t n, const std::string &dflt) {
            auto sy = objsym.find(n);
            std::string base = sy != objsym.end() ? sy->second : dflt;
            std::string nm = base;
            // Adds a suffix until the name is free. Two object records numbered 5 without symbols
            // become o5 and o5_2. References to 5 use o5, since objname keeps the first name given
            // to a number.
            for (int k = 2; taken.count(nm); ++k)
                nm = base + "_" + std::to_string(k);
            taken.insert(nm);
            if (!objname.count(n))
                objname[n] = nm;
            return nm;
        };
        for (const gwsect &s : g.sects) {
            if (gamsecfind(s.name) != gamsec::OBJ)
                continue;
            for (const gwitem &it : s.items) {
                const gwrec *r = std::get_if<gwrec>(&it);
                if (!r)
                    continue;
                char pre = r->type == GAMR_FUNC ? 'f' : r->type == GAMR_OBJ ? 'o' : 'r';
                if (r->type == GAMR_XFCN)
                    continue;
                // One name is stored for each record that is not an extern, in the order in which
                // they are met. record takes them with nextrec, so both walks must visit the same
                // records in the same order.
                recnames.push_back(give(r->num, pre + std::to_string(r->num)));
            }
        }
        // Externs may stand in index sections as well as in OBJ, so all sections are searched for
        // them.
        for (const gwsect &s : g.sects)
            for (const gwitem &it : s.items)
                if (const gwrec *r = std::get_if<gwrec>(&it))
                    if (r->type == GAMR_XFCN && !xfnname.count(r->num))
                        xfnname[r->num] = "x" + std::to_string(r->num);
    }
    std::vector<std::string> recnames;
    size_t nextrec = 0;

    // Finds the first decoded object with this number in the OBJ sections. The result is null for
    // a function, for an object kept as raw data and for an unknown number. It points into the
    // model, so it stays valid only as long as g is unchanged.
    const gwobject *firstobject(mcmon n)
    {
        for (const gwsect &s : g.sects) {
            if (gamsecfind(s.name) != gamsec::OBJ)
                continue;
            for (const gwitem &it : s.items) {
                const gwrec *r = std::get_if<gwrec>(&it);
                if (r && r->type == GAMR_OBJ && r->num == n && r->obj)
                    return &*r->obj;
            }
        }
        return nullptr;
    }

    std::string num(int64_t v) { return std::to_string(v); }

    void record(const gwrec &r, bool inindex)
    {
        if (r.type == GAMR_XFCN) {
            line(0, "extern " + xfnname[r.num] + " = " + num(r.num) + " " + gwtextquote(r.name, '\''));
            return;
        }
        if (inindex)
            return;
        // Advances the counter that pairs records with recnames. Externs and index entries have
        // returned above because name stored nothing for them; counting them here would shift the
        // names of the records that follow.
        const std::string &nm = recnames[nextrec++];
        if (r.type != GAMR_FUNC && r.type != GAMR_OBJ) {
            std::string s = "reserve " + nm + " = " + num(r.num);
            if (r.type != GAMR_RES7)
                s += " type " + num(r.type);
            line(0, s);
            return;
        }
        std::string head = (r.type == GAMR_FUNC ? "function " : "object ") + nm + " = " + num(r.num);
        // A decoded object has an empty data vector, so its length is found by encoding it again.
        // The number serves only to leave out a size that equals it.
        size_t count = r.obj ? gwobjbytes(*r.obj).size() : r.data.size();
        if (r.obj && !r.obj->supers.empty()) {
            head += " :";
            for (mcmon sc : r.obj->supers)
                head += " " + objref(this, sc);
        }
        if (r.blocksize >= 0 && static_cast<size_t>(r.blocksize) != count)
            head += " size " + num(r.blocksize);
        line(0, head);
        if (r.type == GAMR_FUNC) {
            code(0, r.data);
        } else if (!r.obj) {
            if (r.data.empty())
                line(1, "data");   // no data at all, which is not an empty object record
            hexlines(1, "data", r.data);
        } else {
            const gwobject &o = *r.obj;
            if (o.reserved[0] || o.reserved[1])
                line(1, "reserved " + num(o.reserved[0]) + " " + num(o.reserved[1]));
            if (o.nprop >= 0 || o.freeoff >= 0 || o.lnprop >= 0 || o.lfreeoff >= 0) {
                // All four words are printed as soon as one is explicit, since they are told apart
                // by position. A count word of 5 with the rest computed gives "header 5 auto auto
                // auto".
                auto w = [&](int32_t v) { return v < 0 ? std::string("auto") : num(v); };
                line(1, "header " + w(o.nprop) + " " + w(o.freeoff) + " " + w(o.lnprop) + " " + w(o.lfreeoff));
            }
            for (const gwprop &p : o.props)
                property(p);
        }
        line(0, "end");
    }

    void property(const gwprop &p)
    {
        std::string pn = propref(this, p.prop);
        std::string fl = p.flags == OBJPF_LOADED ? "" : " flags " + num(p.flags);
        const gwval &v = p.val;
        // Tested before the type, because a raw value keeps its original type number. A template
        // that could not be decoded would otherwise reach the DT_TPL branch and print without its
        // forms.
        if (v.raw) {
            line(1, pn + fl + " = raw " + num(v.type) + (v.bytes.empty() ? "" : " " + gwtexthex(v.bytes.data(), v.bytes.size())));
            return;
        }
        if (v.type == DT_CODE) {
            line(1, "method " + pn + fl);
            code(1, v.bytes);
            line(1, "end");
            return;
        }
        if (v.type == DT_TPL) {
            line(1, pn + fl + " = tpl");
            for (const gwtpl &t : v.forms) {
                // Fields holding their default are left out: MCMON_NONE for the preposition, zero
                // for the four properties. A form with nothing set is still printed as a bare
                // "form", so the number of forms is preserved.
                std::string s = "form";
                if (t.prep != MCMON_NONE)
                    s += " prep " + objref(this, t.prep);
                if (t.chkio)
                    s += " chkio " + propref(this, t.chkio);
                if (t.actio)
                    s += " actio " + propref(this, t.actio);
                if (t.chkdo)
                    s += " chkdo " + propref(this, t.chkdo);
                if (t.actdo)
                    s += " actdo " + propref(this, t.actdo);
                line(2, s);
            }
            line(1, "end");
            return;
        }
        line(1, pn + fl + " = " + printvalue(v, names()));
    }

    void item(const gwsect &s, const gwitem &it)
    {
        gamsec k = gamsecfind(s.name);
        if (const gwraw *r = std::get_if<gwraw>(&it)) {
            hexlines(0, "bytes", r->bytes);
        } else if (const gwrec *rec = std::get_if<gwrec>(&it)) {
            // Passing the section kind on matters, because a record in an index section must not
            // take a name from recnames.
            record(*rec, k == gamsec::FST);
        } else if (const gwidx *x = std::get_if<gwidx>(&it)) {
            // Only the fields that autoindex left explicit are printed; a plain "index" line with
            // the object's name means that all four come from the record.
            std::string l = "index " + objref(this, x->num);
            if (x->type >= 0)
                l += " type " + num(x->type);
            if (x->blocksize >= 0)
                l += " size " + num(x->blocksize);
            if (x->count >= 0)
                l += " count " + num(x->count);
            if (x->pos >= 0)
                l += " pos " + num(x->pos);
            line(0, l);
        } else if (const gwinh *h = std::get_if<gwinh>(&it)) {
            std::string l = "inherit " + objref(this, h->obj);
            const gwobject *o = firstobject(h->obj);
            // The superclasses are left out when they repeat those of the object itself, or when
            // there is no such object and the list is empty. If they differ the colon is printed
            // even for an empty list, so "inherit o5 :" says that the entry has none although the
            // object does.
            bool same = o ? o->supers == h->supers : h->supers.empty();
            if (!same) {
                l += " :";
                for (mcmon sc : h->supers)
                    l += " " + objref(this, sc);
            }
            if (h->loc != MCMON_NONE)
                l += " loc " + objref(this, h->loc);
            if (h->iloc != MCMON_NONE)
                l += " iloc " + objref(this, h->iloc);
            if (h->flags & IRF_CLASS)
                l += " class";
            // The class bit has its own word, so it is masked out here and only the remaining bits
            // appear as a number.
            if (h->flags & ~IRF_CLASS)
                l += " flags " + num(h->flags & ~IRF_CLASS);
            line(0, l);
        } else if (const gwword *w = std::get_if<gwword>(&it)) {
            std::string l = "word " + propref(this, w->cls) + " " + objref(this, w->obj) + " " +
                            gwtextquote(w->w1, '\'');
            if (!w->w2.empty())
                l += " " + gwtextquote(w->w2, '\'');
            if (w->flags & WRF_NOOBJ)
                l += " noobj";
            if (w->flags & ~WRF_NOOBJ)
                l += " flags " + num(w->flags & ~WRF_NOOBJ);
            line(0, l);
        } else if (const gwword16 *v = std::get_if<gwword16>(&it)) {
            // REQ slots are printed by reqsect; here the one-word sections
            if (k == gamsec::PREINIT)
                line(0, "preinit " + objref(this, v->value));
            else if (k == gamsec::EXTCNT)
                line(0, "extcnt " + num(v->value));
            else
                line(0, "prpcnt " + num(v->value));
        } else if (const gwfmt *f = std::get_if<gwfmt>(&it)) {
            line(0, "format " + propref(this, f->prop) + " " + gwtextquote(f->name, '\''));
        } else if (const gwcmpd *c = std::get_if<gwcmpd>(&it)) {
            line(0, "compound " + gwtextquote(c->w1, '\'') + " " + gwtextquote(c->w2, '\'') + " " +
                        gwtextquote(c->to, '\''));
        } else if (const gwspec *sp = std::get_if<gwspec>(&it)) {
            // The code is a single byte, so it is wrapped in a one-character string to get the
            // same quoting as other text.
            line(0, "special " + gwtextquote(std::string(1, static_cast<char>(sp->code)), '\'') + " " +
                        gwtextquote(sp->text, '\''));
        } else if (const gwsym *sy = std::get_if<gwsym>(&it)) {
            line(0, "symbol " + gwtextquote(sy->name, '\'') + " " + num(sy->type) + " " + num(sy->value));
        } else if (const gwsrc *sr = std::get_if<gwsrc>(&it)) {
            std::string l = "source " + gwtextquote(sr->name, '\'') + " " + num(sr->count);
            if (sr->unused)
                l += " unused " + num(sr->unused);
            line(0, l);
            hexlines(1, "lines", sr->blocks);
        } else if (const gwmsg *m = std::get_if<gwmsg>(&it)) {
            line(0, "message " + num(m->code) + " " + gwtextquote(m->text, '\'') + (m->crlf ? " crlf" : ""));
        } else if (const gwxfcn *xf = std::get_if<gwxfcn>(&it)) {
            line(0, "xfcn " + gwtextquote(xf->name, '\''));
            hexlines(1, "code", xf->code);
        }
    }

    void section(const gwsect &s)
    {
        // Recognised section names are printed bare and others in quotes. The kind found here also
        // decides which items need special treatment below.
        gamsec k = gamsecfind(s.name);
        bool bare = k != gamsec::NONE;
        std::string l = "section " + (bare ? s.name : gwtextquote(s.name, '\''));
        if (s.next >= 0)
            l += " next " + num(s.next);
        out.push_back('\n');
        line(0, l);
        if (k == gamsec::REQ) {
            size_t i = 0;
            // REQ words are identified by position, so the slot names are used in order and stop
            // at the first item that is not a word.
            for (; i < s.items.size() && i < std::size(gwtextreq); ++i) {
                const gwword16 *w = std::get_if<gwword16>(&s.items[i]);
                if (!w)
                    break;
                line(0, std::string(gwtextreq[i]) + " " + objref(this, w->value));
            }
            for (; i < s.items.size(); ++i) {
                if (const gwword16 *w = std::get_if<gwword16>(&s.items[i])) {
                    // Words beyond the named slots have no name to print under. They are turned
                    // back into their two little-endian bytes and written as data.
                    uint8_t b[2];
                    lewr16(b, w->value);
                    line(0, "bytes " + gwtexthex(b, 2));
                } else {
                    item(s, s.items[i]);
                }
            }
        } else {
            for (const gwitem &it : s.items)
                item(s, it);
        }
        if (k == gamsec::SYMTAB && s.noend)
            line(0, "noend");
        hexlines(0, "pad", s.pad);
    }

    std::string headerstr(const uint8_t *b, size_t n)
    {
        // Zero bytes at the end are padding of the fixed-length field and are dropped. A field
        // that is all zeros prints as an empty string.
        while (n && b[n - 1] == 0)
            --n;
        return gwtextquote(std::string_view(reinterpret_cast<const char *>(b), n), '\'');
    }

    std::string run()
    {
        // No names are assigned in this case, as there are no sections. An empty file needs the
        // bare line, because hexlines would print nothing and the text would not say that the file
        // is raw.
        if (g.rawfile) {
            out = "; the whole file, byte for byte\n";
            if (g.rawfile->empty())
                line(0, "rawfile");
            hexlines(0, "rawfile", *g.rawfile);
            return out;
        }
        name();
        // The sections are printed first and set aside, because only then are propsused and
        // undefined complete. The two swaps are needed since line writes to out: after the second
        // one, out is empty again for the header and declarations, and body holds the sections.
        std::string body;
        std::swap(out, body);
        for (const gwsect &s : g.sects)
            section(s);
        if (!g.tail.empty()) {
            out.push_back('\n');
            hexlines(0, "tail", g.tail);
        }
        std::swap(out, body);

        gwgame dflt;
        if (g.sig != dflt.sig)
            line(0, "signature " + headerstr(g.sig.data(), g.sig.size()));
        if (g.ver != dflt.ver)
            line(0, "version " + headerstr(g.ver.data(), g.ver.size()));
        if (g.flags) {
            std::string l = "flags";
            // Named bits are removed as they are printed. What is left over goes out as one
            // hexadecimal number, so flags without a name are not lost.
            uint16_t rest = g.flags;
            for (const gwtextflag &f : gwtextflags)
                if (rest & f.bit) {
                    l += " " + std::string(f.name);
                    rest &= static_cast<uint16_t>(~f.bit);
                }
            if (rest) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "0x%04x", rest);
                l += " " + std::string(buf);
            }
            line(0, l);
        }
        if (g.stamp != dflt.stamp) {
            // a 24-character text, a line feed and a NUL is written as the text
            const uint8_t *st = g.stamp.data();
            size_t n = GAM_STAMPLEN;
            while (n && st[n - 1] == 0)
                --n;
            std::string q;
            // The text form needs a line feed as the last byte before the trailing zeros, and at
            // least one such zero. Both are left out of the quoted text.
            if (n >= 1 && n <= GAM_STAMPLEN - 1 && st[n - 1] == '\n') {
                q = gwtextquote(std::string_view(reinterpret_cast<const char *>(st), n - 1), '\'');
                // A quoted result starting with x is itself in hexadecimal form and would lack the
                // line feed just removed. It is cleared, so that the full bytes, line feed
                // included, are written below.
                if (q[0] == 'x')
                    q.clear();
            }
            if (q.empty())
                q = "x'" + gwtexthex(st, n) + "'";
            line(0, "timestamp " + q);
        }
        if (!propsused.empty()) {
            out.push_back('\n');
            // Prints the same name that propref chose: the symbol's if there is one, else p and
            // the number. The set is ordered, so the lines come out by number.
            for (uint16_t p : propsused)
                line(0, "property " + (propname.count(p) ? propname[p] : "p" + num(p)) + " = " + num(p));
        }
        if (!undefined.empty()) {
            out.push_back('\n');
            for (uint16_t n : undefined)
                line(0, "define o" + num(n) + " = " + num(n));
        }
        return out + body;
    }
};

} // namespace

std::string gwprint(const gwgame &g)
{
    // The members are initialised by position, so a field added to printer needs its place in this
    // list too.
    printer p{g, {}, {}, {}, {}, {}, {}, {}, 0};
    return p.run();
}

// Decodes, prints and then assembles the text again to compare it with the input. Only text that
// gives back the same bytes is returned as it is; otherwise the file is printed once more as raw
// bytes.
std::string gwdis(cspan file, bool *exact)
{
    std::string t = gwprint(gwdecode(file));
    std::vector<uint8_t> back;
    std::vector<std::string> errs;
    bool ok = gwasmfile(t, "disassembly", &back, &errs) && back == bytes(file.begin(), file.end());
    // exact may be null. It reports whether the first text passed the comparison, so false means
    // that the returned text is the raw form.
    if (exact)
        *exact = ok;
    if (ok)
        return t;
    gwgame raw;
    raw.rawfile = bytes(file.begin(), file.end());
    return gwprint(raw);
}
