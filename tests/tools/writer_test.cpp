// The game-file writer: the bytes it lays down for each part of the format.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <set>

#include "format/crc.h"
#include "format/exe.h"
#include "format/le.h"
#include "format/opc.h"
#include "format/prp.h"
#include "gw.h"
#include "support/run.h"

namespace {

using bytes = std::vector<uint8_t>;

// Two digits make a byte; hi holds the first of them and is -1 while none is waiting. Any other
// character is skipped, so spaces can group the fields freely. Digits must be lower case, because
// capitals are skipped too, and an odd digit at the end adds nothing.
bytes hexb(const char *s)
{
    bytes b;
    int hi = -1;
    for (; *s; ++s) {
        int v = *s >= '0' && *s <= '9' ? *s - '0' : *s >= 'a' && *s <= 'f' ? *s - 'a' + 10 : -1;
        if (v < 0)
            continue;
        if (hi < 0)
            hi = v;
        else {
            b.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return b;
}

// The range is not checked: pos + n must not exceed the size of b.
bytes sub(const bytes &b, size_t pos, size_t n)
{
    return bytes(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
}

// A game with one function and one object, REQ and $EOF.
gwgame small()
{
    // The $EOF section is not added here, yet it appears in the written file. Asking for OBJ twice
    // gives the same section, so function 1 and object 2 stand in it in this order, which the
    // index test relies on.
    gwgame g;
    gwsection(&g, "OBJ")->items.emplace_back(gwfunc(1, {OP_RETURN}));
    gwobject o;
    gwsetprop(&o, PRP_PLACE, gwvobj(2));
    gwsection(&g, "OBJ")->items.emplace_back(gwobj(2, o));
    // The second argument is the word's place in REQ and the third the object number, so word 0
    // names object 2 and word 6 function 1.
    gwsetreq(&g, 0, 2);
    gwsetreq(&g, 6, 1);
    return g;
}

} // namespace

// A compile's time stamp comes from its bytes: the same file gets the same
// stamp, one that differs anywhere another, whatever stamp it had; the text
// is the date, as the C library writes it, of that many seconds after the
// start of 2000 that the file's CRC (stamp zeroed) says.
TEST(Writer, TheStampOfACompileComesFromItsBytes)
{
    const bytes plain = gwwrite(small());
    bytes a = plain;
    gwstampfile(&a);
    // The stamp fills bytes 22 to 47 of the 48-byte header: 25 characters and a zero byte. What
    // stands before and after it must stay as it was.
    EXPECT_EQ(sub(a, 0, 22), sub(plain, 0, 22));
    EXPECT_EQ(sub(a, 48, a.size() - 48), sub(plain, 48, plain.size() - 48));
    EXPECT_NE(sub(a, 22, 26), sub(plain, 22, 26));
    bytes again = a;
    gwstampfile(&again);
    EXPECT_EQ(again, a) << "the stamp's own bytes do not count";

    // Files that differ in one byte each (the stamp's bytes aside), their
    // stamps against the C library's calendar.
    std::set<bytes> stamps;
    for (size_t at = 0; at < plain.size(); ++at) {
        if (at >= 22 && at < 48)
            continue;
        bytes f = plain;
        // XOR with a value other than zero changes the byte whatever it held. The signature is
        // among the bytes changed, so the stamp must be set even when the file does not begin as a
        // game.
        f[at] ^= 0x5A;
        gwstampfile(&f);
        bytes stamp = sub(f, 22, 26);
        stamps.insert(stamp);
        bytes zeroed = f;
        // The CRC was taken with these 26 bytes at zero, so they are cleared again to get the same
        // number.
        std::fill(zeroed.begin() + 22, zeroed.begin() + 48, uint8_t{0});
        // 946684800 is the start of 2000 in UTC, counted from 1970. The largest CRC adds some 136
        // years, which needs a time_t wider than 32 bits; the cast makes the sum in that type.
        std::time_t t = static_cast<std::time_t>(946684800) + crc32(zeroed);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        char want[32];
        // %e pads the day with a space, so the text keeps its length of 24 characters and a
        // newline: a CRC of 0 would give "Sat Jan  1 00:00:00 2000".
        std::strftime(want, sizeof want, "%a %b %e %H:%M:%S %Y\n", &tm);
        EXPECT_EQ(std::string(stamp.begin(), stamp.end() - 1), std::string(want)) << "byte " << at;
        EXPECT_EQ(stamp.back(), 0);
    }
    // One file was made for each byte outside the stamp, so an equal count means that no two
    // stamps were alike. The check below adds the unchanged file to that.
    EXPECT_EQ(stamps.size(), plain.size() - 26) << "a stamp for every file";
    EXPECT_EQ(stamps.count(sub(a, 22, 26)), 0u);

    // At 47 bytes the stamp's last byte would lie beyond the end, so the file must be left alone.
    bytes cut(plain.begin(), plain.begin() + 47);
    gwstampfile(&cut);
    EXPECT_EQ(cut, bytes(plain.begin(), plain.begin() + 47)) << "shorter than a header";
}

TEST(Writer, HeaderAndSectionChain)
{
    gwgame g = small();
    g.flags = 0x0028;
    gwmap m;
    bytes f = gwwrite(g, &m);
    ASSERT_GE(f.size(), 48u);
    EXPECT_EQ(sub(f, 0, 13), bytes(GAM_SIGNATURE, GAM_SIGNATURE + 13));
    EXPECT_EQ(sub(f, 13, 7), bytes(GAM_VERSION, GAM_VERSION + 7));
    EXPECT_EQ(lerd16(&f[20]), 0x0028);
    // gwwrite itself puts in a constant stamp, so its output does not depend on the clock;
    // gwstampfile replaces it afterwards.
    EXPECT_EQ(std::string(f.begin() + 22, f.begin() + 47), std::string(GW_STAMP));
    EXPECT_EQ(f[47], 0);
    // OBJ, REQ, $EOF; each next offset points at the following header
    ASSERT_EQ(m.sects.size(), 3u);
    std::vector<std::string> names;
    size_t p = 48;
    // A section header is a length byte, the name and a four-byte offset of the next header. OBJ
    // starts at 48, so its offset stands at 48 + 1 + 3 = 52 and its content at 56.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m.sects[i].pos, p);
        size_t n = f[p];
        names.emplace_back(f.begin() + static_cast<std::ptrdiff_t>(p + 1),
                           f.begin() + static_cast<std::ptrdiff_t>(p + 1 + n));
        uint32_t next = lerd32(&f[p + 1 + n]);
        if (i < 2) {
            EXPECT_EQ(next, m.sects[i + 1].pos);
            p = next;
        } else {
            // The last section has 0 for its next offset, and the file ends right after it.
            EXPECT_EQ(next, 0u);
            EXPECT_EQ(p + 1 + n + 4, f.size());
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"OBJ", "REQ", "$EOF"}));
}

TEST(Writer, ExplicitNextPadAndTail)
{
    gwgame g = small();
    gwsect *req = gwsection(&g, "REQ");
    req->pad = {0xAA, 0xBB};
    // A next offset that is set goes into the file as given, even though no header stands at 7.
    // This lets a game be written with a chain that does not match its layout.
    req->next = 7;
    g.tail = {1, 2, 3};
    gwmap m;
    bytes f = gwwrite(g, &m);
    const gwsectmap &r = m.sects[1];
    // The offset follows the length byte and the three letters of REQ, hence 4.
    EXPECT_EQ(lerd32(&f[r.pos + 4]), 7u);
    // The padding counts as part of the section, so its end lies behind the two bytes and $EOF
    // begins there.
    EXPECT_EQ(f[r.end - 2], 0xAA);
    EXPECT_EQ(f[r.end - 1], 0xBB);
    EXPECT_EQ(m.sects[2].pos, r.end);
    EXPECT_EQ(sub(f, f.size() - 3, 3), (bytes{1, 2, 3}));
    EXPECT_EQ(m.tail, f.size() - 3);
}

TEST(Writer, ListEncoding)
{
    // a list of the number 5 and the object 3
    gwval l = gwvlist({gwvnum(5), gwvobj(3)});
    // The length word counts itself: 2 + 5 for the number with its type byte + 3 for the object
    // make 10, or 0x0a.
    EXPECT_EQ(gwvalbytes(l), hexb("0a00 01 05000000 02 0300"));
    // appending a nested empty list adds 07 02 00 and the length becomes 0x0d
    l.elems.push_back(gwvlist({}));
    EXPECT_EQ(gwvalbytes(l), hexb("0d00 01 05000000 02 0300 07 0200"));
    // Nil and true are a type byte alone. The sum is 2 + 3 + 3 + 1 + 1 + 5 = 15, or 0x0f, where
    // the string's own length of 4 again includes its two length bytes.
    EXPECT_EQ(gwvalbytes(gwvlist({gwvfn(9), gwvpn(17), gwvnil(), gwvtrue(), gwvsstr("ab")})),
              hexb("0f00 0a 0900 0d 1100 05 08 03 0400 6162"));
}

TEST(Writer, ValuePayloads)
{
    // A payload has no type byte in front; that belongs to the list or property record that holds
    // it. Nil, true and the deferred value therefore come out empty, while an empty string still
    // has its length word of 2.
    struct row {
        gwval v;
        const char *hex;
    } rows[] = {
        {gwvnum(-2), "feffffff"},
        {gwvobj(0x1234), "3412"},
        {gwvsstr("hi"), "0400 6869"},
        {gwvdstr(""), "0200"},
        {gwvnil(), ""},
        {gwvtrue(), ""},
        {gwvdeferred(), ""},
        {gwvredirect(9), "0900"},
        {gwvtpl({{MCMON_NONE, 0, 0, 40, 41}}), "01 ffff 0000 0000 2800 2900"},
        {gwvcode({OP_PUSHNIL, OP_RETVAL}), "21 17"},
        {gwvraw(DT_LIST, {1, 2, 3}), "010203"},
    };
    for (const row &r : rows)
        EXPECT_EQ(gwvalbytes(r.v), hexb(r.hex)) << r.hex;
    // With its two length bytes the string takes 65536, one more than a 16-bit length can hold.
    EXPECT_THROW(gwvalbytes(gwvsstr(std::string(65534, 'x'))), gwerror);
    gwval deep = gwvlist({});
    // The loop wraps the first empty list GW_MAXNEST + 1 times, which takes the nesting past the
    // limit.
    for (int i = 0; i < GW_MAXNEST + 1; ++i)
        deep = gwvlist({deep});
    EXPECT_THROW(gwvalbytes(deep), gwerror);
}

TEST(Writer, ObjectRecordLayout)
{
    gwobject o;
    o.reserved[0] = 7;
    o.supers = {5, 6};
    gwsetprop(&o, 40, gwvnum(1));
    gwsetprop(&o, 41, gwvsstr("x"), 0x03);
    bytes d = gwobjbytes(o);
    // header: reserved, 2 superclasses, 2 records, free offset, same as loaded
    size_t end = 14 + 4 + (6 + 4) + (6 + 3);
    // The later checks read at fixed positions, so the test stops here if the size is wrong. The
    // 14-byte header and two superclass words put the first property at 18, and its 10 bytes put
    // the second at 28.
    ASSERT_EQ(d.size(), end);
    EXPECT_EQ(lerd16(&d[0]), 7);
    EXPECT_EQ(lerd16(&d[4]), 2);
    EXPECT_EQ(lerd16(&d[6]), 2);
    EXPECT_EQ(lerd16(&d[8]), end);
    EXPECT_EQ(lerd16(&d[10]), 2);
    EXPECT_EQ(lerd16(&d[12]), end);
    EXPECT_EQ(sub(d, 14, 4), hexb("0500 0600"));
    // A property record is the number, the type, the payload's length, a flag byte and the
    // payload. Property 40 was set without flags and gets 01; property 41 below carries the 0x03
    // it was given.
    EXPECT_EQ(sub(d, 18, 10), hexb("2800 01 0400 01 01000000"));
    EXPECT_EQ(sub(d, 28, 9), hexb("2900 03 0300 03 0300 78"));
    // header words set explicitly are written as given
    o.nprop = 9;
    o.lfreeoff = 14;
    d = gwobjbytes(o);
    EXPECT_EQ(lerd16(&d[6]), 9);
    EXPECT_EQ(lerd16(&d[12]), 14);
    // The free offset was not set, so it is still computed from the data.
    EXPECT_EQ(lerd16(&d[8]), end);
}

TEST(Writer, RecordsOfEveryType)
{
    gwgame g;
    gwsect *obj = gwsection(&g, "OBJ");
    obj->items.emplace_back(gwfunc(1, {OP_RETURN}));
    // The 100 is the block size, which may exceed what is stored: the record below has 0x64 for
    // the block and 0x0e for the 14 bytes of an object with neither superclasses nor properties.
    gwrec big = gwobj(2, gwobject{}, 100);
    obj->items.emplace_back(big);
    obj->items.emplace_back(gwreserve(3));
    obj->items.emplace_back(gwreserve(4, GAMR_RES8));
    obj->items.emplace_back(gwextern(0, "fn"));
    // A record of a type that has no data here is written as its type and number alone.
    gwrec odd;
    odd.type = 9;
    odd.num = 5;
    obj->items.emplace_back(odd);
    gwmap m;
    bytes f = gwwrite(g, &m);
    const std::vector<gwspan> &it = m.sects[0].items;
    ASSERT_EQ(it.size(), 6u);
    EXPECT_EQ(sub(f, it[0].pos, it[0].len), hexb("01 0100 0100 0100 16"));
    EXPECT_EQ(sub(f, it[1].pos, 7), hexb("02 0200 6400 0e00"));
    EXPECT_EQ(it[1].len, 7u + 14u);
    EXPECT_EQ(sub(f, it[2].pos, it[2].len), hexb("07 0300"));
    EXPECT_EQ(sub(f, it[3].pos, it[3].len), hexb("08 0400"));
    EXPECT_EQ(sub(f, it[4].pos, it[4].len), hexb("0a 0000 02 666e"));
    EXPECT_EQ(sub(f, it[5].pos, it[5].len), hexb("09 0500"));
}

TEST(Writer, IndexRecordsPointAtObjectRecords)
{
    gwgame g = small();
    g.flags = GAMF_INDEXED;
    // The index is built from the records already in OBJ, so it comes after they are added.
    gwindexall(&g);
    gwmap m;
    bytes f = gwwrite(g, &m);
    // OBJ, FST, REQ, $EOF
    ASSERT_EQ(m.sects.size(), 4u);
    const gwsectmap &obj = m.sects[0], &fst = m.sects[1];
    ASSERT_EQ(fst.items.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // An index record is 11 bytes: type, number, block size, stored count and a four-byte
        // position counted from the start of the file. The first seven repeat the start of the
        // object record.
        const uint8_t *x = &f[fst.items[i].pos];
        EXPECT_EQ(fst.items[i].len, 11u);
        uint32_t pos = lerd32(x + 7);
        EXPECT_EQ(pos, obj.items[i].pos);
        EXPECT_EQ(x[0], f[pos]);                           // type
        EXPECT_EQ(lerd16(x + 1), lerd16(&f[pos + 1]));     // number
        EXPECT_EQ(lerd16(x + 3), lerd16(&f[pos + 3]));     // block size
        EXPECT_EQ(lerd16(x + 5), lerd16(&f[pos + 5]));     // stored count
    }
    // an index record of an object without a record cannot be written, unless
    // every field is given
    gwidx lost;
    // No record of object 99 exists from which the fields could be filled in.
    lost.num = 99;
    gwsection(&g, "FST")->items.emplace_back(lost);
    EXPECT_THROW(gwwrite(g), gwerror);
    // The reference points into the item list of g, so the values set through it are the ones the
    // next gwwrite sees.
    gwidx &given = std::get<gwidx>(gwsection(&g, "FST")->items.back());
    given.type = 2;
    given.blocksize = 10;
    given.count = 10;
    given.pos = 12345;
    bytes f2 = gwwrite(g, &m);
    // With every field given the writer looks nothing up: 12345 is 0x3039 and is stored low byte
    // first, whether or not a record stands there.
    EXPECT_EQ(sub(f2, m.sects[1].items[2].pos, 11), hexb("02 6300 0a00 0a00 39300000"));
}

// The file is written in one piece: a table section far into it still
// counts its length from its own first byte, and writing while letting the
// items go (gwwritefree) gives the same file, indexed or not, and leaves
// every section empty.
TEST(Writer, TablesFarIntoTheFileAndWritingThatLetsTheItemsGo)
{
    auto far = [](bool indexed) {
        gwgame g = small();
        // The 37 functions of 3000 bytes take 111000 bytes, which pushes the sections behind OBJ
        // past 0xFFFF. A table length counted from the start of the file would no longer fit its
        // 16-bit word.
        for (mcmon n = 3; n < 40; ++n)
            gwsection(&g, "OBJ")->items.emplace_back(gwfunc(n, bytes(3000, OP_RETURN)));
        gwsection(&g, "FMTSTR")->items.emplace_back(gwfmt{40, "you"});
        gwsection(&g, "CMPD")->items.emplace_back(gwcmpd{"out", "of", "outof"});
        if (indexed) {
            g.flags = GAMF_INDEXED;
            gwindexall(&g);
        }
        return g;
    };
    for (bool indexed : {false, true}) {
        gwgame g = far(indexed);
        gwmap m;
        bytes f = gwwrite(g, &m);
        // The map lists the sections in the order of g.sects, so an index found by name there
        // serves for both.
        auto content = [&](std::string_view name) {
            for (size_t i = 0; i < g.sects.size(); ++i)
                if (g.sects[i].name == name)
                    return m.sects[i].content;
            ADD_FAILURE() << "no section " << name;
            return uint32_t{0};
        };
        EXPECT_GT(content("FMTSTR"), 0xFFFFu);
        // The length word does not count itself here, unlike that of a string: a property word, a
        // length word and three letters make 7.
        EXPECT_EQ(lerd16(&f[content("FMTSTR")]), 2 + 2 + 3) << "the table's own length";
        // Three length words and the letters of the three words make 6 + 10 = 16.
        EXPECT_EQ(lerd16(&f[content("CMPD")]), 3 * 2 + 3 + 2 + 5);
        // This must come last, as it empties the items of g; the sections and their names remain,
        // which the loop below goes through.
        bytes freed = gwwritefree(&g);
        EXPECT_EQ(freed, f) << (indexed ? "indexed" : "plain");
        for (const gwsect &s : g.sects)
            EXPECT_TRUE(s.items.empty()) << s.name;
    }
}

// Words held as their records' bytes (gwwords) make the same section as
// the same words one item each, scrambled or not; a word too long for its
// length field is refused as it is added.
TEST(Writer, WordsHeldAsBytesAreWrittenAsWords)
{
    const std::vector<gwword> words = {
        {VOCC_NOUN, 2, "lamp", "", 0}, {VOCC_ADJ, 2, "brass", "", 0}, {VOCC_VERB, 3, "pick", "up", 0},
        {VOCC_NOUN, 2, "", "", WRF_NOOBJ}, {VOCC_PLURAL, 2, "lamps", "", 0}};
    for (uint16_t flags : {uint16_t{0}, uint16_t{GAMF_SCRAMBLED}}) {
        gwgame one = small(), many = small();
        one.flags = many.flags = flags;
        gwwords held;
        for (const gwword &w : words) {
            gwsection(&one, "VOC")->items.emplace_back(w);
            gwwordput(&held, w);
        }
        // All five words go in as one item, whereas the other game has five.
        gwsection(&many, "VOC")->items.emplace_back(std::move(held));
        EXPECT_EQ(gwwrite(many), gwwrite(one)) << "flags " << flags;
    }
    gwwords held;
    EXPECT_THROW(gwwordput(&held, {VOCC_NOUN, 2, std::string(0x10000, 'a'), "", 0}), gwerror);
    // The length is checked before anything is stored, so a refused word leaves no partial record
    // among the held bytes.
    EXPECT_TRUE(held.bytes.empty());
}

TEST(Writer, RequiredObjectsNineOrTenWords)
{
    // The fourth argument sets how many words REQ gets. Those not assigned hold MCMON_NONE, and
    // each takes two bytes.
    for (int words : {9, 10}) {
        gwgame g;
        gwsetreq(&g, 0, 5, words);
        gwmap m;
        bytes f = gwwrite(g, &m);
        ASSERT_EQ(m.sects[0].items.size(), static_cast<size_t>(words));
        EXPECT_EQ(m.sects[0].end - m.sects[0].content, static_cast<uint32_t>(2 * words));
        EXPECT_EQ(lerd16(&f[m.sects[0].content]), 5);
        EXPECT_EQ(lerd16(&f[m.sects[0].content + 2]), MCMON_NONE);
    }
}

TEST(Writer, ScramblingCoversTheDataRunsOnly)
{
    gwgame g = small();
    gwword w;
    w.cls = 3;
    w.obj = 2;
    w.w1 = "pick";
    w.w2 = "up";
    gwsection(&g, "VOC")->items.emplace_back(w);
    gwsection(&g, "FMTSTR")->items.emplace_back(gwfmt{40, "you"});
    gwsection(&g, "CMPD")->items.emplace_back(gwcmpd{"out", "of", "outof"});
    gwsection(&g, "SPECWORD")->items.emplace_back(gwspec{'O', "of"});
    gwinh h;
    h.obj = 2;
    gwsection(&g, "INH")->items.emplace_back(h);

    gwmap pm, sm;
    bytes plain = gwwrite(g, &pm);
    // Both files come from the same content and differ in this flag, so their positions agree and
    // the plain one can serve as the reference.
    g.flags = GAMF_SCRAMBLED;
    bytes scr = gwwrite(g, &sm);
    ASSERT_EQ(plain.size(), scr.size());
    // Scrambling a copy of the plain bytes from the initial key tells where a run begins: if the
    // writer started it one byte off or carried the key over from the run before, the bytes would
    // differ.
    auto run = [&](size_t pos, size_t n) {
        bytes r = sub(plain, pos, n);
        fioxor(r.data(), r.size());
        return r;
    };
    size_t diff = 0;
    // Counting starts behind the header, where the flags differ by design.
    for (size_t i = 48; i < plain.size(); ++i)
        diff += plain[i] != scr[i];
    size_t scrambled = 0;
    for (size_t s = 0; s < pm.sects.size(); ++s) {
        std::string name(plain.begin() + pm.sects[s].pos + 1, plain.begin() + pm.sects[s].pos + 1 + plain[pm.sects[s].pos]);
        uint32_t c = pm.sects[s].content, e = pm.sects[s].end;
        if (name == "OBJ") {
            for (const gwspan &it : pm.sects[s].items) {
                EXPECT_EQ(sub(scr, it.pos, 7), sub(plain, it.pos, 7));   // record start stays plain
                EXPECT_EQ(sub(scr, it.pos + 7, it.len - 7), run(it.pos + 7, it.len - 7));
                scrambled += it.len - 7;
            }
        } else if (name == "VOC") {
            EXPECT_EQ(sub(scr, c, 10), sub(plain, c, 10));
            // The four letters of "pick" and the two of "up" share one run, so the key is not
            // restarted between them.
            EXPECT_EQ(sub(scr, c + 10, 6), run(c + 10, 6));               // both words, one run
            scrambled += 6;
        } else if (name == "FMTSTR" || name == "CMPD" || name == "SPECWORD") {
            EXPECT_EQ(sub(scr, c, 2), sub(plain, c, 2));                  // size word stays plain
            EXPECT_EQ(sub(scr, c + 2, e - c - 2), run(c + 2, e - c - 2)); // the whole table, one run
            scrambled += e - c - 2;
        } else {
            EXPECT_EQ(sub(scr, c, e - c), sub(plain, c, e - c)) << name;
        }
    }
    EXPECT_GT(scrambled, 0u);
    // This is not an equality because the key also takes the value 0, and a byte combined with
    // that stays the same.
    EXPECT_LE(diff, scrambled);
}

TEST(Writer, MessageIndexPointsAtTheTexts)
{
    gwgame g;
    gwsect *s = gwsection(&g, "ERRMSG");
    s->items.emplace_back(gwmsg{1, "First.", false});
    s->items.emplace_back(gwmsg{607, "Second.", true});
    gwmap m;
    bytes f = gwwrite(g, &m);
    uint32_t c = m.sects[0].content;
    // The table starts with a count word, followed by entries of six bytes: a number and a
    // four-byte position. The second entry therefore begins at 2 + 6 = 8.
    EXPECT_EQ(lerd16(&f[c]), 2);
    EXPECT_EQ(lerd16(&f[c + 2]), 1);
    EXPECT_EQ(lerd16(&f[c + 8]), 607);
    // positions count from the image's first byte, as in a message file
    uint32_t p1 = c + lerd32(&f[c + 4]), p2 = c + lerd32(&f[c + 10]);
    // The first text follows the table directly, after the count word and two entries of six
    // bytes.
    EXPECT_EQ(lerd32(&f[c + 4]), 2u + 12u);
    EXPECT_EQ(std::string(f.begin() + p1, f.begin() + p1 + 7), "First.\n");
    // The third field of gwmsg picks the line end: true gives a carriage return and a newline,
    // false a newline alone.
    EXPECT_EQ(std::string(f.begin() + p2, f.begin() + p2 + 9), "Second.\r\n");
    EXPECT_EQ(p2 + 9, m.sects[0].end);
    // messages and raw bytes do not mix
    s->items.emplace_back(gwraw{{1}});
    EXPECT_THROW(gwwrite(g), gwerror);
}

TEST(Writer, SourceLinesArePaddedToWholeBlocks)
{
    gwgame g;
    gwsrc r;
    r.name = "a.t";
    r.count = 1025;   // two blocks
    r.blocks = {1, 2, 3, 4};
    gwsection(&g, "SRC")->items.emplace_back(r);
    gwsrc none;
    none.name = "b";
    gwsection(&g, "SRC")->items.emplace_back(none);
    gwmap m;
    bytes f = gwwrite(g, &m);
    ASSERT_EQ(m.sects[0].items.size(), 2u);
    // The record is 6 bytes of head, the 3-letter name and two blocks of 4096 bytes. The four
    // bytes given are filled up to that size.
    EXPECT_EQ(m.sects[0].items[0].len, 6u + 3u + 8192u);
    // A count of 0 needs no block, so nothing follows the name.
    EXPECT_EQ(m.sects[0].items[1].len, 6u + 1u);
    EXPECT_EQ(lerd32(&f[m.sects[0].items[0].pos + 2]), 1025u);
    // One byte more than the two blocks that 1025 lines take cannot be padded to fit, so the
    // writer refuses it.
    r.blocks.assign(8193, 0);
    gwsection(&g, "SRC")->items[0] = r;
    EXPECT_THROW(gwwrite(g), gwerror);
}

TEST(Writer, ItemsBelongToTheirSections)
{
    // The section decides which item types it accepts: a format word in REQ and a function in FST
    // are both refused, although each is valid in its own section.
    gwgame g;
    gwsection(&g, "REQ")->items.emplace_back(gwfmt{1, "x"});
    EXPECT_THROW(gwwrite(g), gwerror);
    gwgame g2;
    gwsection(&g2, "FST")->items.emplace_back(gwfunc(1, {}));
    EXPECT_THROW(gwwrite(g2), gwerror);
    // anything may be raw bytes, also in a section of an unknown name
    gwgame g3;
    gwappend(&g3, "JUNK")->items.emplace_back(gwraw{{1, 2}});
    EXPECT_NO_THROW(gwwrite(g3));
}

TEST(Writer, UsualSectionOrder)
{
    gwgame g;
    // The names are asked for out of order on purpose: gwsection puts a new section at its usual
    // place, and $EOF ends the list without being asked for.
    for (const char *n : {"VOC", "REQ", "OBJ", "FST", "CMPD", "INH", "FMTSTR", "EXTCNT"})
        gwsection(&g, n);
    std::vector<std::string> names;
    for (const gwsect &s : g.sects)
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"EXTCNT", "OBJ", "FST", "INH", "FMTSTR", "REQ", "CMPD", "VOC", "$EOF"}));
    // gwappend keeps no order and adds at the very end, even behind $EOF.
    gwappend(&g, "AFTER");
    EXPECT_EQ(g.sects.back().name, "AFTER");
}

TEST(Writer, BoundExecutableIsFoundByTheLoader)
{
    bytes game = gwwrite(small());
    bytes exe = gwbindexe(gwmzimage(3000), game);
    // The game follows the 3000-byte image and a four-byte word, so it begins at 3004. That word
    // holds the length of the whole file.
    ASSERT_EQ(exe.size(), 3000u + 4u + game.size());
    EXPECT_EQ(lerd32(&exe[3000]), exe.size());
    scratchdir d;
    d.write("prog.exe", std::string(exe.begin(), exe.end()));
    long start = -1;
    exefile f = boundgame(d.file("prog.exe"), &start);
    ASSERT_TRUE(f);
    EXPECT_EQ(start, 3004);
    uint8_t sig[13];
    // The read begins without a seek, so boundgame must return the file already positioned at the
    // game's first byte.
    ASSERT_EQ(std::fread(sig, 1, 13, f.get()), 13u);
    EXPECT_EQ(bytes(sig, sig + 13), bytes(GAM_SIGNATURE, GAM_SIGNATURE + 13));
}

TEST(CodeBuilder, JumpsCountFromTheirOffsetWord)
{
    gwcode c;
    int top = gwlabel(&c), out = gwlabel(&c);
    gwplace(&c, top);
    gwi(&c, OP_PUSHTRUE);
    gwij(&c, OP_JF, out);      // offset word at 2
    gwij(&c, OP_JMP, top);     // offset word at 5
    gwplace(&c, out);
    gwi(&c, OP_RETURN);
    bytes b = gwcodeend(&c);
    // A jump operand is the target less the position of the operand itself. The label out is at 7,
    // giving 7 - 2 = 5; the label top is at 0, giving 0 - 5 = -5, stored as fbff.
    EXPECT_EQ(b, hexb("22 1b 0500 1a fbff 16"));
}

TEST(CodeBuilder, OperandsFollowTheLayout)
{
    gwcode c;
    gwi(&c, OP_PUSHNUM, {-1});
    gwi(&c, OP_GETPOBJ, {2, 0x1234, PRP_PLACE});
    gwi(&c, OP_GETLCL, {-2});
    gwis(&c, OP_SAY, "hi");
    gwil(&c, OP_PUSHLST, {gwvnum(1)});
    uint8_t rec[] = {1, 0};
    gwiline(&c, OP_LINE, rec);
    // The string and the list have length words that count themselves, 4 and 7. The line record
    // has a length byte of 3, which is itself plus the two bytes of rec.
    EXPECT_EQ(gwcodeend(&c), hexb("01 ffffffff 3e 02 3412 0d00 14 feff 1d 0400 6869 20 0700 01 01000000 4e 03 0100"));
    gwcode bad;
    EXPECT_THROW(gwi(&bad, OP_PUSHNUM, {}), gwerror);              // too few operands
    // The argument count is a single byte, so 255 is the most it can hold.
    EXPECT_THROW(gwi(&bad, OP_CALL, {256, 1}), gwerror);          // argc out of range
    EXPECT_THROW(gwi(&bad, 9), gwerror);                           // not an instruction
    EXPECT_THROW(gwi(&bad, OP_SAY, {}), gwerror);                  // a string goes through gwis
    EXPECT_THROW(gwij(&bad, OP_PUSHNIL, gwlabel(&bad)), gwerror);  // not a jump
    gwcode unplaced;
    gwij(&unplaced, OP_JMP, gwlabel(&unplaced));
    // The offset of a jump is filled in at the end, when the places are known; a label that was
    // never placed leaves nothing to fill in.
    EXPECT_THROW(gwcodeend(&unplaced), gwerror);
}

TEST(CodeBuilder, CaseTable)
{
    gwcode c;
    int a = gwlabel(&c), d = gwlabel(&c);
    gwcase k1;
    k1.val = gwvnum(3);
    k1.label = a;
    gwcase k2;
    // A case marked self has no value of its own and is written as one opcode, 1c, before its
    // offset.
    k2.self = true;
    k2.label = d;
    gwcase k3;
    k3.val = gwvsstr("b");
    k3.label = a;
    std::vector<gwcase> cases = {k1, k2, k3};
    gwcases(&c, cases, d);
    gwplace(&c, a);
    gwplace(&c, d);
    // count, push 3 + offset, self + offset, push 'b' + offset, default
    EXPECT_EQ(gwcodeend(&c), hexb("0300 01 03000000 0d00 1c 0a00 1f 0300 62 0400 0200"));
    gwcase bad;
    // A double-quoted string has no push opcode to stand for it in the table, so the case is
    // refused.
    bad.val = gwvdstr("x");
    bad.label = a;
    std::vector<gwcase> nope = {bad};
    gwcode c2;
    EXPECT_THROW(gwcases(&c2, nope, gwlabel(&c2)), gwerror);
}
