// Names and string quoting of the text form.
#include "gwtext.h"

#include <cctype>
#include <vector>

#include "format/gam.h"
#include "format/prp.h"

namespace {

struct fixedname {
    std::string name;
    propid num;
};

// Drops the first skip characters and lowercases the rest; substr throws if s is shorter than
// skip. The cast to unsigned char is needed because tolower is undefined for negative values.
std::string lowerafter(std::string_view s, size_t skip)
{
    std::string out;
    for (char c : s.substr(skip))
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

const std::vector<fixedname> &fixednames()
{
    // Built once, on first use, and never changed afterwards, so views into its strings stay
    // valid.
    static const std::vector<fixedname> names = [] {
        std::vector<fixedname> v = {
            {"verb", VOCC_VERB},       {"noun", VOCC_NOUN},       {"adjective", VOCC_ADJ},
            {"preposition", VOCC_PREP}, {"article", VOCC_ARTICLE}, {"plural", VOCC_PLURAL},
        };
// The # operator takes the constant's spelling, which loses its first four characters to give the
// text name, while plain name gives its value.
#define GW_PRPNAME(name, num, doc) v.push_back({lowerafter(#name, 4), name});
        PRP_TABLE(GW_PRPNAME)
#undef GW_PRPNAME
        return v;
    }();
    return names;
}

bool printable(unsigned char c)
{
    return c >= 0x20 && c < 0x7F;
}

} // namespace

const gwtextflag gwtextflags[4] = {
    {"nostart1", GAMF_NOSTART1},
    {"scrambled", GAMF_SCRAMBLED},
    {"nostart10", GAMF_NOSTART10},
    {"indexed", GAMF_INDEXED},
};

std::optional<propid> gwtextfixedprop(std::string_view name)
{
    for (const fixedname &f : fixednames())
        if (f.name == name)
            return f.num;
    return std::nullopt;
}

// Searches in table order, so the first entry wins if a number occurs twice. An empty view means
// the number has no fixed name.
std::string_view gwtextfixedname(propid num)
{
    for (const fixedname &f : fixednames())
        if (f.num == num)
            return f.name;
    return {};
}

std::vector<propid> gwtextfixednums()
{
    std::vector<propid> v;
    for (const fixedname &f : fixednames())
        v.push_back(f.num);
    return v;
}

propid gwtextfirstprop()
{
    return PRP_LASTFIXED + 1;
}

std::string gwtexthex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s.push_back(' ');
        // High nibble first, so 0x3F becomes 3f.
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// Gives a quoted string if the bytes allow it, otherwise hexadecimal. With a single quote as
// delimiter, it's becomes 'it''s', and the bytes 41 0A become x'41 0a'.
std::string gwtextquote(std::string_view b, char quote)
{
    std::string s(1, quote);
    bool ok = true;
    for (size_t i = 0; i < b.size() && ok; ++i) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        if (!printable(c)) {
            ok = false;
        } else if (c == '\\') {
            // kept with the character after it; a lone final backslash would
            // swallow the closing quote
            if (i + 1 >= b.size() || !printable(static_cast<unsigned char>(b[i + 1])))
                ok = false;
            else {
                s.push_back('\\');
                // Advancing i here consumes the pair, so a quote after a backslash is copied once
                // and not doubled below.
                s.push_back(b[++i]);
            }
        } else if (c == static_cast<unsigned char>(quote)) {
            s.push_back(quote);
            s.push_back(quote);
        } else {
            s.push_back(static_cast<char>(c));
        }
    }
    if (ok) {
        s.push_back(quote);
        return s;
    }
    // One unsuitable byte turns the whole string to hexadecimal; the partial text in s is dropped.
    return std::string("x") + quote + gwtexthex(reinterpret_cast<const uint8_t *>(b.data()), b.size()) + quote;
}
