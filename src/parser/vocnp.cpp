// Noun phrases: the objects a word names, the special forms ("all", "all
// but", "both", pronouns, numbers, strings) and lists of phrases.
#include <cstring>

#include "err/err.h"
#include "parser/vocab.h"
#include "parser/vocpriv.h"

// Text that does not fit is cut without notice, so a long phrase shows shortened in a message but
// the buffer stays terminated.
void vocphrase::add(const char *s, size_t n)
{
    size_t room = sizeof text - 1 - len;
    if (n > room)
        n = room;
    std::memcpy(text + len, s, n);
    len += n;
    text[len] = '\0';
}

void vocphrase::add(const char *s)
{
    add(s, std::strlen(s));
}

// Reads the spelling from the first entry of voccxspec: a code byte, a length byte, then the text.
// With length 2 the two bytes from offset 2 are added. When the spec exists but has fewer than two
// bytes, nothing is added.
void vocofword(voccx *ctx, vocphrase *p)
{
    const std::vector<uint8_t> &s = ctx->voccxspec;
    if (!ctx->voccxhasspec) {
        p->add("of");
        return;
    }
    if (s.size() >= 2) {
        size_t l = s[1];
        // A length that runs past the data is cut to what is there: 4 bytes in all with a stated
        // length of 9 give 2.
        if (2 + l > s.size())
            l = s.size() - 2;
        p->add(reinterpret_cast<const char *>(s.data() + 2), l);
    }
}

namespace {

// vocwobjs, telling whether message 3 was shown.
int vocwobjs1(voccx *ctx, std::span<mcmon> list, const char *word, uint16_t wclass, bool *toomany)
{
    ERR_ASSERT(list.size() >= static_cast<size_t>(VOC_MAXWOBJS), "vocwobjs");
    int n = 0;
    size_t len = std::strlen(word);
    for (vocwrec *r = vocfindw(ctx, reinterpret_cast<const uint8_t *>(word), len, nullptr, 0, wclass); r;
         r = vocnextw(ctx, r)) {
        // One slot stays free for the end mark, so a list holds at most VOC_MAXWOBJS - 1 objects;
        // one more match makes the word too broad.
        if (n + 1 >= VOC_MAXWOBJS) {
            vocmsg(ctx, VOCM_WORDMANY, word);
            // The list is emptied as for a word that names nothing; the flag alone tells the two
            // cases apart.
            list[0] = MCMON_NONE;
            *toomany = true;
            return 0;
        }
        list[static_cast<size_t>(n++)] = r->wrobj;
    }
    list[static_cast<size_t>(n)] = MCMON_NONE;
    return n;
}

} // namespace

int vocwobjs(voccx *ctx, std::span<mcmon> list, const char *word, uint16_t wclass)
{
    bool toomany = false;
    // The flag is dropped here, so a caller that gets 0 cannot tell an unmatched word from one
    // that has already shown its message.
    return vocwobjs1(ctx, list, word, wclass, &toomany);
}

// Works in place: out never passes i, so an entry is read before it can be overwritten. The order
// and duplicates of a are kept: {3, 5, 5, 8} with {5, 8} becomes {5, 5, 8} and returns 3.
int vocintersect(std::span<mcmon> a, std::span<const mcmon> b)
{
    size_t out = 0;
    for (size_t i = 0; i < a.size() && a[i] != MCMON_NONE; ++i) {
        bool in = false;
        for (size_t j = 0; j < b.size() && b[j] != MCMON_NONE; ++j) {
            if (b[j] == a[i]) {
                in = true;
                break;
            }
        }
        if (in)
            a[out++] = a[i];
    }
    // When a is full and nothing was dropped there is no room for an end mark; the returned count
    // is then the limit.
    if (out < a.size())
        a[out] = MCMON_NONE;
    return static_cast<int>(out);
}

// Plural wins over the other bits. A word that can be noun or adjective counts as a noun in last
// place (end is exclusive) or right before "of", otherwise as an adjective. With i = 0 and end = 2
// it is an adjective, with i = 1 a noun.
uint16_t vocnounadj(uint16_t t, int i, int end, int ofpos)
{
    if (t & VOCB_PLURAL)
        return VOCC_PLURAL;
    if ((t & VOCB_NOUN) && (t & VOCB_ADJ))
        return (i + 1 == end || (ofpos >= 0 && i + 1 == ofpos)) ? VOCC_NOUN : VOCC_ADJ;
    if (t & VOCB_NOUN)
        return VOCC_NOUN;
    return VOCC_ADJ;
}

int voccount(std::span<const npent> list)
{
    int n = 0;
    while (static_cast<size_t>(n) < list.size() && !npisend(list[static_cast<size_t>(n)]))
        ++n;
    return n;
}

namespace {

// The tokens and types of a line, read by index; past the end a token is null.
struct vocline {
    std::span<char *const> t;
    std::span<const uint16_t> w;
    const char *tok(int i) const
    {
        // Out-of-range indexes give null, which lets the parsing code look at s + 1 without
        // testing the length first.
        return i >= 0 && static_cast<size_t>(i) < t.size() ? t[static_cast<size_t>(i)] : nullptr;
    }
    uint16_t type(int i) const
    {
        return i >= 0 && static_cast<size_t>(i) < w.size() && tok(i) ? w[static_cast<size_t>(i)] : 0;
    }
    // The token is the one-character code (or separator) c.
    bool is(int i, char c) const
    {
        const char *x = tok(i);
        return x && x[0] == c && x[1] == '\0';
    }
    bool digit(int i) const
    {
        const char *x = tok(i);
        return x && vocdigit(static_cast<unsigned char>(x[0]));
    }
};

bool vocisword(const char *t)
{
    return t && voclower(static_cast<unsigned char>(t[0]));
}

} // namespace

// Returns the number of entries, 0 when no noun phrase is found, or a negative value after a
// message. When silent, 0 can also mean that the words name no object in common; *next then
// already stands past them.
int vocnp1(voccx *ctx, std::span<char *const> toks, std::span<const uint16_t> types, int s, int *next,
           std::span<npent> out, bool silent)
{
    ERR_ASSERT(out.size() >= VOC_NPLISTSIZE, "vocnp1");
    vocline L{toks, types};
    int n = 0;
    int f = -1;
    *next = s;
    if (!L.tok(s))
        return 0;

    // A quoted string.
    if (L.tok(s)[0] == '"') {
        out[0] = npent{MCMON_NONE, L.tok(s), L.tok(s), NPF_STR};
        npsetend(&out[1]);
        *next = s + 1;
        return 1;
    }

    // "all" or "both" before a plural: the phrase that follows is read as it is.
    if ((L.is(s, VOCS_ALL) || L.is(s, VOCS_BOTH)) && L.tok(s + 1)) {
        int j = s + 1;
        if (L.is(j, VOCS_OF)) {
            ++j;
            if (!L.tok(j)) {
                if (L.is(s, VOCS_ALL))
                    vocmsg(ctx, VOCM_ALLOF);
                else
                    vocmsg(ctx, VOCM_BOTHOF);
                return -1;
            }
        }
        // Marks the start before any article, so that the ordinary reading below sees the phrase
        // whole.
        int k = j;
        if (L.type(j) & VOCB_ARTICLE)
            ++j;
        int last = -1;
        for (;;) {
            if (L.is(j, VOCS_OF)) {
                ++j;
                if (!L.tok(j)) {
                    vocmsg(ctx, VOCM_OFNOUN);
                    return -1;
                }
                if (L.type(j) & VOCB_ARTICLE)
                    ++j;
            } else if (vocisword(L.tok(j)) && (L.type(j) & (VOCB_ADJ | VOCB_NOUN))) {
                last = j;
                ++j;
            } else {
                break;
            }
        }
        // In "all of the books" s moves to "the" and the plural noun is read as an ordinary
        // phrase. If the last word is not plural, s stays on the code: "all" is handled next,
        // while "both" matches nothing further and gives 0.
        if (last >= 0 && (L.type(last) & VOCB_PLURAL))
            s = k;
    }

    // "all", with its exceptions.
    if (L.is(s, VOCS_ALL)) {
        out[0] = npent{MCMON_NONE, L.tok(s), L.tok(s), NPF_ALL};
        n = 1;
        ++s;
        if (L.is(s, VOCS_EXCEPT)) {
            npent exc[VOC_NPLISTSIZE];
            // The exceptions are parsed as a list of their own, and s is moved past them. "all but
            // lamp, sword" gives one NPF_ALL entry followed by the entries of both phrases marked
            // NPF_EXCEPT.
            int r = vocnplist(ctx, toks, types, s + 1, &s, exc, true, silent);
            if (r < 0)
                return r;
            if (n + r > VOC_MAXNP) {
                vocmsg(ctx, VOCM_TOOMANY);
                return -1;
            }
            for (int i = 0; i < r; ++i) {
                npent e = exc[i];
                e.npflags |= NPF_EXCEPT;
                out[static_cast<size_t>(n++)] = e;
            }
        }
        *next = s;
        npsetend(&out[static_cast<size_t>(n)]);
        return n;
    }

    // Pronouns.
    static const struct {
        char code;
        uint16_t flag;
    } pron[] = {{VOCS_IT, NPF_IT}, {VOCS_THEM, NPF_THEM}, {VOCS_HIM, NPF_HIM}, {VOCS_HER, NPF_HER}};
    for (const auto &p : pron) {
        if (L.is(s, p.code)) {
            // No object and no words are stored; the flag is what vocresolve uses to look up the
            // remembered object.
            out[0] = npent{MCMON_NONE, nullptr, nullptr, p.flag};
            npsetend(&out[1]);
            *next = s + 1;
            return 1;
        }
    }

    // An ordinary phrase: articles, adjectives, nouns, numbers and one "of".
    auto wordwith = [&](int i, uint16_t bits) { return vocisword(L.tok(i)) && (L.type(i) & bits); };
    if (!wordwith(s, VOCB_ARTICLE | VOCB_ADJ | VOCB_NOUN) && !L.digit(s))
        return 0;
    if (wordwith(s, VOCB_ARTICLE)) {
        ++s;
        if (!L.tok(s) || (!wordwith(s, VOCB_ADJ | VOCB_NOUN) && !L.digit(s))) {
            vocmsg(ctx, VOCM_ARTNOUN);
            *next = s;
            return -1;
        }
    }
    // Starts after the article, which therefore takes no part in the lookup or in the message
    // text.
    int b = s;
    while (L.tok(s)) {
        // Adjectives are tested first, so a word that is both does not end the phrase and a noun
        // may still follow it.
        if (wordwith(s, VOCB_ADJ)) {
            ++s;
        } else if (wordwith(s, VOCB_NOUN)) {
            ++s;
            if (L.digit(s))
                ++s;
            // A plain noun, with a number directly after it if there is one, closes the phrase
            // unless "of" continues it.
            if (!L.is(s, VOCS_OF))
                break;
        } else if (L.digit(s)) {
            ++s;
        } else if (L.is(s, VOCS_OF)) {
            if (f >= 0) {
                vocmsg(ctx, VOCM_OFMANY);
                *next = s;
                return -1;
            }
            f = s;
            ++s;
            if (wordwith(s, VOCB_ARTICLE))
                ++s;
        } else {
            break;
        }
    }
    *next = s;

    // The phrase's text for messages, and whether it is plural.
    vocphrase text;
    bool plural = false;
    for (int i = b; i < s; ++i) {
        if (i > b)
            text.add(" ");
        if (L.is(i, VOCS_OF)) {
            vocofword(ctx, &text);
            continue;
        }
        const char *t = L.tok(i);
        size_t tl = std::strlen(t);
        text.add(t, tl);
        if (tl > 0 && t[tl - 1] == '.')
            text.add("\\");
        if (L.type(i) & VOCB_PLURAL)
            plural = true;
    }

    // The objects every word of the phrase names.
    mcmon list[VOC_MAXWOBJS];
    mcmon other[VOC_MAXWOBJS];
    // A word naming too many objects has said so (message 3): the phrase
    // fails without a second message, even when silent.
    bool toomany = false;
    // The first word supplies the starting list and later words narrow it: "red book" keeps the
    // objects that have "red" as an adjective and "book" as a noun.
    int cnt = vocwobjs1(ctx, list, L.tok(b), vocnounadj(L.type(b), b, s, f), &toomany);
    if (toomany)
        return -1;
    if (cnt == 0) {
        if (silent)
            return 0;
        // A leading number that names no object stands for itself, and just that token is
        // consumed: for "3 lamp" *next points at "lamp".
        if (L.digit(b)) {
            out[0] = npent{MCMON_NONE, L.tok(b), L.tok(b), NPF_NUM};
            npsetend(&out[1]);
            *next = b + 1;
            return 1;
        }
        vocmsg(ctx, VOCM_NOSEE, text.text);
        return -1;
    }
    for (int i = b + 1; i < s; ++i) {
        if (L.is(i, VOCS_OF) || wordwith(i, VOCB_ARTICLE))
            continue;
        // The count can be ignored: a word without objects leaves other empty, and the
        // intersection then gives 0.
        vocwobjs1(ctx, other, L.tok(i), vocnounadj(L.type(i), i, s, f), &toomany);
        if (toomany)
            return -1;
        cnt = vocintersect(list, other);
        if (cnt == 0) {
            if (silent)
                return 0;
            vocmsg(ctx, VOCM_NOSEE, text.text);
            return -1;
        }
    }

    for (int i = 0; i < cnt; ++i) {
        if (n >= VOC_MAXNP) {
            vocmsg(ctx, VOCM_PHRMANY, text.text);
            return -2;
        }
        // The entries of one phrase share the same token pointers. vocresolve groups them by
        // npfirst, so these must point into the token buffer and not at copies.
        out[static_cast<size_t>(n++)] =
            npent{list[i], L.tok(b), L.tok(s - 1), static_cast<uint16_t>(plural ? NPF_PLURAL : 0)};
    }
    npsetend(&out[static_cast<size_t>(n)]);
    return n;
}

// Joins phrases until no separator follows, or stops after one when list is false. On a negative
// result out gets no end mark and must not be read.
int vocnplist(voccx *ctx, std::span<char *const> toks, std::span<const uint16_t> types, int s, int *next,
              std::span<npent> out, bool list, bool silent)
{
    ERR_ASSERT(out.size() >= VOC_NPLISTSIZE, "vocnplist");
    vocline L{toks, types};
    int n = 0;
    int comma = -1; // the first comma of the last run of commas
    *next = s;
    for (;;) {
        npent one[VOC_NPLISTSIZE];
        int r = vocnp1(ctx, toks, types, s, next, one, silent);
        if (r < 0)
            return r;
        if (r > 0) {
            // The limit covers the whole list, although vocnp1 has already checked each phrase by
            // itself.
            if (n + r > VOC_MAXNP) {
                vocmsg(ctx, VOCM_TOOMANY);
                return -1;
            }
            std::memcpy(&out[static_cast<size_t>(n)], one, sizeof(npent) * static_cast<size_t>(r));
            n += r;
        } else {
            // What follows the commas is no noun phrase (the next command,
            // say): the caller is to see the comma.
            if (comma >= 0)
                *next = comma;
            break;
        }
        if (!list)
            break;
        s = *next;
        if (!L.is(s, VOCS_AND))
            break;
        // In "take lamp, go north" read from token 1, the comma is token 2. "go" is no noun
        // phrase, so *next returns to 2 and the caller finds the separator there.
        comma = s;
        // Several separators in a row count as one.
        while (L.is(s, VOCS_AND))
            ++s;
    }
    npsetend(&out[static_cast<size_t>(n)]);
    return n;
}
