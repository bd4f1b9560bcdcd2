// The tokenizer, word types with the "oops" correction, and reading lines.
#include <cstring>

#include "err/err.h"
#include "format/le.h"
#include "parser/vocab.h"
#include "parser/vocpriv.h"

void voccopy(std::span<char> dst, const char *src)
{
    if (dst.empty())
        return;
    size_t n = std::strlen(src);
    if (n > dst.size() - 1)
        n = dst.size() - 1;
    std::memcpy(dst.data(), src, n);
    dst[n] = '\0';
}

uint16_t vocstrlen(const char *tok)
{
    return lerd16(reinterpret_cast<const uint8_t *>(tok) + 1);
}

namespace {

const uint8_t *vocu(const char *s)
{
    return reinterpret_cast<const uint8_t *>(s);
}

// One counted text of the compound-word table: a 16-bit length that counts
// its own two bytes, then the text. False at the end of the table or where
// it is malformed (which ends it too).
bool voccmpdtext(const std::vector<uint8_t> &img, size_t *pos, const uint8_t **text, size_t *len)
{
    if (*pos + 2 > img.size())
        return false;
    uint16_t l = lerd16(img.data() + *pos);
    if (l < 2 || *pos + l > img.size())
        return false;
    *text = img.data() + *pos + 2;
    *len = l - 2u;
    *pos += l;
    return true;
}

// The compound word replacing the tokens w1 w2, or null. Its text is cut at
// a zero byte, which would end the token early.
const uint8_t *voccompound(const voccx *ctx, const char *w1, size_t l1, const char *w2, size_t l2, size_t *clen)
{
    const std::vector<uint8_t> &img = ctx->voccxcmpd;
    size_t pos = 0;
    const uint8_t *t[3];
    size_t l[3];
    while (voccmpdtext(img, &pos, &t[0], &l[0]) && voccmpdtext(img, &pos, &t[1], &l[1]) &&
           voccmpdtext(img, &pos, &t[2], &l[2])) {
        if (l[1] == l2 && l[0] == l1 && std::memcmp(t[1], w2, l2) == 0 && std::memcmp(t[0], w1, l1) == 0) {
            const void *z = std::memchr(t[2], 0, l[2]);
            *clen = z ? static_cast<size_t>(static_cast<const uint8_t *>(z) - t[2]) : l[2];
            return t[2];
        }
    }
    return nullptr;
}

// The word-type bits of a word: the classes of every record whose first
// word it matches (records without an object included). A plural
// counts only when typed in full.
uint16_t voctypeof(const voccx *ctx, const char *t, size_t len)
{
    uint16_t w = 0;
    for (const vocwrec *r = vocwfirst(ctx, vocu(t), len); r; r = r->wrgnext) {
        if (!vocwmatch(vocu(t), len, r->wrtext(), r->wrlen1))
            continue;
        switch (r->wrclass) {
        case VOCC_VERB: w |= VOCB_VERB; break;
        case VOCC_NOUN: w |= VOCB_NOUN; break;
        case VOCC_ADJ: w |= VOCB_ADJ; break;
        case VOCC_PREP: w |= VOCB_PREP; break;
        case VOCC_ARTICLE: w |= VOCB_ARTICLE; break;
        case VOCC_PLURAL:
            if (len == r->wrlen1)
                w |= VOCB_PLURAL | VOCB_NOUN;
            break;
        default: break;
        }
    }
    return w;
}

} // namespace

int voclex(voccx *ctx, const char *src, std::span<char> buf, std::span<char *> toks, bool lower)
{
    ERR_ASSERT(buf.size() >= 1 && toks.size() >= 1, "voclex");
    const auto *s = reinterpret_cast<const unsigned char *>(src);
    size_t pos = 0; // next free byte of buf; the end token's terminator always fits
    size_t n = 0;
    // The token before the one being read, for compound words (none after a string).
    size_t prevat = 0;
    size_t prevlen = 0;
    bool prev = false;

    for (;;) {
        while (vocspace(*s))
            ++s;
        if (*s == '\0')
            break;
        // A token needs a pointer besides the end token's, and its text and
        // terminator besides the end token's terminator. What does not fit
        // ends the line.
        if (n + 2 > toks.size())
            break;
        size_t left = buf.size() - pos;
        size_t avail = left >= 2 ? left - 2 : 0;
        char *t = buf.data() + pos;
        size_t len = 0;
        bool word = false;
        bool str = false;
        unsigned char c = *s;

        if (vocletter(c)) {
            const unsigned char *e = s;
            while (vocwordch(*e))
                ++e;
            len = static_cast<size_t>(e - s);
            if (len > avail)
                break;
            for (size_t i = 0; i < len; ++i)
                t[i] = lower ? voctolower(static_cast<char>(s[i])) : static_cast<char>(s[i]);
            s = e;
            // A period belongs to the word when the word with it is in the
            // dictionary (an abbreviation such as "mr.").
            if (*s == '.' && len + 1 <= avail) {
                t[len] = '.';
                if (vocfindw(ctx, vocu(t), len + 1, nullptr, 0, VOCC_NOUN) ||
                    vocfindw(ctx, vocu(t), len + 1, nullptr, 0, VOCC_ADJ)) {
                    ++len;
                    ++s;
                }
            }
            word = true;
        } else if (vocdigit(c)) {
            const unsigned char *e = s;
            while (vocdigit(*e))
                ++e;
            len = static_cast<size_t>(e - s);
            if (len > avail)
                break;
            std::memcpy(t, s, len);
            s = e;
        } else if (c == '!' || c == '.' || c == ';' || c == '?' || c == ',' || c == ':') {
            if (avail < 1)
                break;
            t[0] = (c == ',' || c == ':') ? ',' : '.';
            len = 1;
            ++s;
        } else if (c == '"') {
            if (avail < 3)
                break;
            const unsigned char *b = s + 1;
            const unsigned char *e = b;
            while (*e && *e != '"')
                ++e;
            size_t cl = static_cast<size_t>(e - b);
            if (cl > avail - 3)
                cl = avail - 3; // cut to the room left
            t[0] = '"';
            lewr16(reinterpret_cast<uint8_t *>(t) + 1, static_cast<uint16_t>(cl + 2));
            std::memcpy(t + 3, b, cl);
            len = 3 + cl;
            s = *e ? e + 1 : e;
            str = true;
        } else {
            vocmsg(ctx, VOCM_PUNCT, static_cast<int>(c));
            return -1;
        }

        if (word) {
            size_t clen = 0;
            const uint8_t *cw = prev ? voccompound(ctx, buf.data() + prevat, prevlen, t, len, &clen) : nullptr;
            // The two tokens become one, in the place of the first, when the
            // compound has a text and fits there.
            if (cw && clen > 0 && clen + 2 <= buf.size() - prevat) {
                t = buf.data() + prevat;
                std::memcpy(t, cw, clen);
                len = clen;
                --n;
            }
            char code = vocspecial(ctx, vocu(t), len);
            if (code) {
                t[0] = code;
                len = 1;
            }
        }
        t[len] = '\0';
        toks[n++] = t;
        prev = !str;
        prevat = static_cast<size_t>(t - buf.data());
        prevlen = len;
        pos = prevat + len + 1;
    }
    toks[n] = buf.data() + pos;
    buf[pos] = '\0';
    return static_cast<int>(n);
}

namespace {

// The line rebuilt after "oops": words, each followed by a space. A word that
// does not fit ends the line there.
struct vocoops {
    char text[VOC_OOPSSIZE] = {};
    size_t len = 0;
    bool full = false;

    bool room(size_t n)
    {
        if (!full && len + n + 1 <= sizeof text)
            return true;
        full = true;
        return false;
    }
    void word(const char *s, size_t n)
    {
        if (!room(n + 1))
            return;
        std::memcpy(text + len, s, n);
        len += n;
        text[len++] = ' ';
        text[len] = '\0';
    }
    // A token as typed: a string is quoted again.
    void token(const char *t)
    {
        if (t[0] != '"') {
            word(t, std::strlen(t));
            return;
        }
        uint16_t l = vocstrlen(t);
        size_t cl = l >= 2 ? l - 2u : 0;
        if (!room(cl + 3))
            return;
        text[len++] = '"';
        std::memcpy(text + len, t + 3, cl);
        len += cl;
        text[len++] = '"';
        text[len++] = ' ';
        text[len] = '\0';
    }
};

} // namespace

int vocwtype(voccx *ctx, std::span<char> buf, std::span<char *> toks, std::span<uint16_t> types,
             std::span<char> cmd)
{
    for (size_t i = 0; i < toks.size() && toks[i];) {
        ERR_ASSERT(i < types.size(), "vocwtype");
        const char *t = toks[i];
        uint16_t w = VOCB_SPECIAL;
        if (voclower(static_cast<unsigned char>(t[0])))
            w = voctypeof(ctx, t, std::strlen(t));
        types[i] = w;
        if (w != 0) {
            ++i;
            continue;
        }

        // An unknown word: the next line corrects it or is a new command.
        vocmsg(ctx, VOCM_UNKNOWN, t);
        char line[VOC_CMDSIZE];
        // No line can come any more: the run ends as it does when the player quits.
        if (vocreadcmd(ctx, line, sizeof line, VOCP_OOPS))
            errsig(ctx->voccxerr, ERR_QUIT);
        for (char *p = line; *p; ++p)
            *p = voctolower(*p);
        const char *p = line;
        while (vocspace(static_cast<unsigned char>(*p)))
            ++p;
        if (std::strlen(p) > 5 && std::memcmp(p, "oops ", 5) == 0) {
            vocoops nl;
            for (size_t j = 0; j < i; ++j)
                nl.token(toks[j]);
            const char *r = p + 5;
            while (vocspace(static_cast<unsigned char>(*r)))
                ++r;
            const char *re = r;
            while (vocwordch(static_cast<unsigned char>(*re)))
                ++re;
            nl.word(r, static_cast<size_t>(re - r));
            for (size_t j = i + 1; j < toks.size() && toks[j]; ++j)
                nl.token(toks[j]);
            int n = voclex(ctx, nl.text, buf, toks, false);
            if (n <= 0)
                return 1;
            toks[static_cast<size_t>(n)] = nullptr;
            i = 0;
            continue;
        }
        voccopy(cmd, line);
        ctx->voccxpending = 1;
        return 1;
    }
    return 0;
}

int vocreadcmd(voccx *ctx, char *buf, size_t size, int kind)
{
    if (size == 0)
        return 1;
    buf[0] = '\0';
    const char *prompt = ">";
    if (ctx->voccxpromptfn != MCMON_NONE) {
        runcx *rc = ctx->voccxvm;
        runreset(rc);
        runstkpushnum(rc, kind);
        runcallfunc(rc, ctx->voccxpromptfn, 1);
        prompt = "";
    } else {
        fmtblank(vocfmt(ctx));
    }
    int r = 1;
    if (ctx->voccxread)
        r = ctx->voccxread(ctx->voccxreadcx, prompt, buf, size) != 0 ? 1 : 0;
    if (r)
        buf[0] = '\0';
    buf[size - 1] = '\0';
    return r;
}
