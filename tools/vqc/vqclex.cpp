// Reading sources: the messages with their line and caret, and the tokens.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "console/con437.h"
#include "vqc.h"

namespace {

// Longest stretch of a source line shown under a message; longer lines are
// cut around the column.
constexpr size_t SHOWLEN = 160;

// A source is UTF-8 and a game's text is in its one-byte character set
// (code page 437): the character at s[i] (a byte of 128 or more, inside a
// string) goes onto text in the set, and i past it. The typographic quotes,
// dashes and the ellipsis, which the set lacks, become their ASCII forms;
// any other character the set lacks, or a byte that is no UTF-8, is an
// error.
void vqcput437(vqccx *cx, const std::string &s, size_t &i, std::string &text, vqcpos pos)
{
    uint32_t u = 0;
    // Decoding sees the bytes up to the end of s, and a length of 0 means that no character could
    // be read there.
    size_t len = utf8decode(reinterpret_cast<const unsigned char *>(s.data() + i), s.size() - i, &u);
    if (len == 0) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(s[i]));
        vqcerror(cx, pos, std::string("a byte that is not UTF-8 (") + hex + ") in a string: sources are read as UTF-8");
        // Stepping over the one bad byte keeps the caller's loop moving and lets the next byte be
        // tried as the start of a character.
        ++i;
        return;
    }
    int b = cp437of(u);
    if (b >= 0) {
        text.push_back(static_cast<char>(b));
    } else if (u == 0x2018 || u == 0x2019 || u == 0x201A || u == 0x2032) {
        text.push_back('\'');
    } else if (u == 0x201C || u == 0x201D || u == 0x201E || u == 0x2033) {
        text.push_back('"');
    } else if (u >= 0x2010 && u <= 0x2015) {
        text.push_back('-');
    } else if (u == 0x2026) {
        text.append("...");
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(u));
        vqcerror(cx, pos, "'" + s.substr(i, len) + "' (" + code +
                              ") is not in the game's character set (code page 437: the accented Latin letters, "
                              "box lines and a few Greek letters and symbols)");
    }
    i += len;
}

// Builds the whole message first, as file:line:column, text, source line and caret, then prints it
// and keeps it. The quiet flag silences stderr alone: the message still goes into cx->msgs. A
// negative pos.file marks a message that belongs to no source, so no line is looked up for it.
void report(vqccx *cx, vqcpos pos, const std::string &what, const std::string &msg)
{
    std::string out;
    if (pos.file < 0) {
        out = "vqc: " + what + msg + "\n";
    } else {
        const vqcfile &f = cx->files[static_cast<size_t>(pos.file)];
        int line, col;
        vqclinecol(cx, pos, &line, &col);
        out = f.name + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + what + msg + "\n";
        size_t start = f.lines[static_cast<size_t>(line - 1)];
        size_t end = f.text.find('\n', start);
        if (end == std::string::npos)
            end = f.text.size();
        // This is a byte offset within the line, unlike col, which counts characters; the window
        // below is cut in bytes.
        size_t at = pos.off - start;
        // With SHOWLEN at 160, a position 200 bytes into the line gives from = 120 and a window of
        // bytes 120 to 279, or less if the line ends sooner. At 50 bytes in, from stays 0 and the
        // line is shown from its start.
        size_t from = at > SHOWLEN / 2 ? at - SHOWLEN / 2 : 0;
        size_t to = std::min(end, start + from + SHOWLEN);
        // The line as characters (a byte that is no UTF-8 shown as '?'), the
        // caret under the character at the column.
        while (from > 0 && from < at && (static_cast<unsigned char>(f.text[start + from]) & 0xC0) == 0x80)
            ++from;
        std::string shown, caret;
        for (size_t i = start + from; i < to;) {
            unsigned char c = static_cast<unsigned char>(f.text[i]);
            uint32_t u;
            size_t len = c >= 0x80 ? utf8decode(reinterpret_cast<const unsigned char *>(f.text.data() + i), to - i, &u) : 1;
            // One blank is added per character that begins before the position, not per byte, so a
            // two-byte letter moves the caret by one column, just as it takes one column in the
            // line above.
            if (i < start + at)
                caret.push_back(' ');
            if (c >= 0x80 && len > 0) {
                shown.append(f.text, i, len);
                i += len;
                continue;
            }
            ++i;
            // A tab is shown as a single space because the caret line counts one column for it; a
            // real tab would push the text away from the caret.
            char s = c == '\t' ? ' ' : (c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c));
            // Since i has already moved past the byte, i == to means it was the last one of the
            // window. This drops the carriage return of a CR LF line end, which would otherwise
            // show as '?'.
            if (s == '\r' || (c == '\r' && i == to))
                continue;
            shown.push_back(s);
        }
        // The mark comes after all the blanks, so a position at the end of the line puts it just
        // behind the last character shown.
        caret.push_back('^');
        out += "    " + shown + "\n    " + caret + "\n";
    }
    if (!cx->quiet)
        std::fputs(out.c_str(), stderr);
    // The move must stay after the fputs, since out no longer holds the message afterwards.
    cx->msgs.push_back(std::move(out));
}

// The classes of the bytes, by table: ASCII letters only, whatever the
// locale says.
enum : uint8_t { CH_BLANK = 1, CH_NAMESTART = 2, CH_NAME = 4 };
// Digits get CH_NAME without CH_NAMESTART, so they may continue a name but not begin one; '$' and
// '_' may do both. Bytes of 128 and more keep class 0 and thus end a name.
constexpr std::array<uint8_t, 256> chclasses = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\r', '\n', '\f', '\v'})
        t[c] = CH_BLANK;
    for (int c = 0; c < 256; ++c)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$')
            t[static_cast<size_t>(c)] = CH_NAMESTART | CH_NAME;
        else if (c >= '0' && c <= '9')
            t[static_cast<size_t>(c)] = CH_NAME;
    return t;
}();
bool chis(char c, uint8_t cls)
{
    // The cast matters where char is signed: a byte such as 0xE9 would otherwise become a negative
    // index into the table.
    return (chclasses[static_cast<unsigned char>(c)] & cls) != 0;
}
bool namestart(char c)
{
    return chis(c, CH_NAMESTART);
}
bool namechar(char c)
{
    return chis(c, CH_NAME);
}

} // namespace

// Turns a byte offset into a line and a column, both counted from 1. pos.file must be a valid
// index into cx->files, so callers have to deal with a position without a file beforehand, as
// report does.
void vqclinecol(const vqccx *cx, vqcpos pos, int *line, int *col)
{
    const vqcfile &f = cx->files[static_cast<size_t>(pos.file)];
    auto it = std::upper_bound(f.lines.begin(), f.lines.end(), pos.off);
    size_t ln = static_cast<size_t>(it - f.lines.begin());
    *line = static_cast<int>(ln);
    // Columns count characters, as an editor shows them: the bytes that
    // continue a UTF-8 character add none.
    int c = 1;
    for (size_t i = f.lines[ln - 1]; i < pos.off && i < f.text.size(); ++i)
        if ((static_cast<unsigned char>(f.text[i]) & 0xC0) != 0x80)
            ++c;
    *col = c;
}

std::string vqcwhere(const vqccx *cx, vqcpos pos)
{
    int l, c;
    vqclinecol(cx, pos, &l, &c);
    return cx->files[static_cast<size_t>(pos.file)].name + ":" + std::to_string(l);
}

// May not return: the error that brings the count to VQC_MAXERRORS is still reported, followed by
// a closing message, and then vqcstop is thrown. Calls made after that throw at once without a
// report. Callers that go on after an error must leave their state usable, as the lexer does by
// moving past the bad text.
void vqcerror(vqccx *cx, vqcpos pos, const std::string &msg)
{
    ++cx->nerrors;
    if (cx->nerrors > VQC_MAXERRORS)
        throw vqcstop{};
    report(cx, pos, "", msg);
    if (cx->nerrors == VQC_MAXERRORS) {
        report(cx, vqcpos{}, "", "too many errors, stopping");
        throw vqcstop{};
    }
}

void vqcwarn(vqccx *cx, vqcpos pos, const std::string &msg)
{
    // Suppressed warnings are not counted either, so nwarnings holds the number that went to
    // report.
    if (cx->nowarn)
        return;
    ++cx->nwarnings;
    report(cx, pos, "warning: ", msg);
}

// Stores a source with the offset of each line start, which vqclinecol searches, and returns the
// index that vqcpos and vqclex use for the file. The text "a\nbc\n" gives the starts 0, 2 and 5: a
// final line end adds a start equal to the size of the text.
int vqcaddfile(vqccx *cx, std::string name, std::string text)
{
    vqcfile f;
    f.name = std::move(name);
    f.text = std::move(text);
    // The pointers are taken after the text has moved into f, and only offsets are kept from them,
    // so they need not outlive the move of f into cx->files.
    const char *b = f.text.data(), *e = b + f.text.size();
    f.lines.reserve(static_cast<size_t>(std::count(b, e, '\n')) + 1);
    f.lines.push_back(0);
    // The pointer steps past each line end before its offset is stored. After a final line end the
    // search covers zero bytes, finds nothing and ends the loop.
    for (const char *p = b; (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(e - p))));)
        f.lines.push_back(static_cast<uint32_t>(++p - b));
    cx->files.push_back(std::move(f));
    return static_cast<int>(cx->files.size() - 1);
}

// Gives the wording for messages, with the quotes already around the symbols. Both string kinds
// share one wording. The switch has no default label, so a compiler that checks enum switches can
// point out a kind added without a name here.
std::string_view vqctkname(tk k)
{
    switch (k) {
    case tk::END: return "the end of the file";
    case tk::NAME: return "a name";
    case tk::NUMBER: return "a number";
    case tk::SSTR: return "a string";
    case tk::DSTR: return "a string";
    case tk::LPAREN: return "'('";
    case tk::RPAREN: return "')'";
    case tk::LBRACE: return "'{'";
    case tk::RBRACE: return "'}'";
    case tk::LBRACK: return "'['";
    case tk::RBRACK: return "']'";
    case tk::COMMA: return "','";
    case tk::SEMI: return "';'";
    case tk::COLON: return "':'";
    case tk::DOT: return "'.'";
    case tk::AMP: return "'&'";
    case tk::QUEST: return "'?'";
    case tk::ELLIPSIS: return "'...'";
    case tk::PLUS: return "'+'";
    case tk::MINUS: return "'-'";
    case tk::STAR: return "'*'";
    case tk::SLASH: return "'/'";
    case tk::ASSIGN: return "'='";
    case tk::EQ: return "'=='";
    case tk::NE: return "'!='";
    case tk::LT: return "'<'";
    case tk::LE: return "'<='";
    case tk::GT: return "'>'";
    case tk::GE: return "'>='";
    case tk::ANDAND: return "'&&'";
    case tk::OROR: return "'||'";
    case tk::NOT: return "'!'";
    case tk::PLUSEQ: return "'+='";
    case tk::MINUSEQ: return "'-='";
    case tk::STAREQ: return "'*='";
    case tk::SLASHEQ: return "'/='";
    case tk::INC: return "'++'";
    case tk::DEC: return "'--'";
    case tk::BAD: return "a bad character";
    }
    return "?";
}

vqctokens vqclex(vqccx *cx, int file, uint32_t from, uint32_t to)
{
    vqctokens res;
    vqclex(&res, cx, file, from, to);
    return res;
}

// Sets t up for the bytes from up to, but not including, to, and reads no token yet: readto and
// finish do that through more, so lexical errors appear only as reading goes on. The same t can be
// used again for another range, which replaces its tokens and stored strings.
void vqclex(vqctokens *t, vqccx *cx, int file, uint32_t from, uint32_t to)
{
    const std::string &s = cx->files[static_cast<size_t>(file)].text;
    vqctokens &res = *t;
    res.src = s;
    res.cx = cx;
    res.file = file;
    res.lexat = std::min<size_t>(from, s.size());
    res.lexend = std::min<size_t>(to, s.size());
    // Every token but tk::END takes a byte at least.
    res.firstroom = std::min(VQC_TOKBLOCK, res.lexend - res.lexat + 1);
    res.first = 0;
    res.count = 0;
    res.done = false;
    res.strs.clear();
    // The first block stays, emptied, with room enough: its tokens must not
    // move once read.
    if (res.blocks.size() > 1)
        res.blocks.erase(res.blocks.begin() + 1, res.blocks.end());
    if (!res.blocks.empty()) {
        res.blocks[0].clear();
        res.blocks[0].reserve(res.firstroom);
    }
}

// Reads on until token k exists or the source ends, and returns the index to use. Beyond the end
// this is the index of tk::END: with five tokens in all, readto(9) returns 4, so a parser can look
// ahead without checking for the end. count - 1 cannot wrap, as the loop stops only with k below
// count or after tk::END was pushed.
size_t vqctokens::readto(size_t k)
{
    while (k >= count && !done)
        more();
    return std::min(k, count - 1);
}

void vqctokens::finish()
{
    while (!done)
        more();
}

// Frees the blocks that lie wholly before token k. Token indices keep their meaning, because first
// records how many blocks are gone. At least one token must have been read, or count - 1 wraps.
void vqctokens::dropbefore(size_t k)
{
    // If blocks held 100 tokens, k = 250 would give keep = 2: the tokens 0 to 199 go, while 200 to
    // 249 stay because they share a block with k. The clamp to the last token read keeps the
    // newest block.
    size_t keep = std::min(k, count - 1) / VQC_TOKBLOCK;
    if (keep > first) {
        blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(keep - first));
        first = keep;
    }
}


// Reads from lexat until the token count reaches a multiple of VQC_TOKBLOCK or the end of the
// range is met. Every return stores the local i back into lexat, which is where the next call
// resumes.
void vqctokens::more()
{
    const std::string &s = cx->files[static_cast<size_t>(file)].text;
    // Where it stands is a local while it reads (the stores of the tokens
    // would otherwise make it go through memory at every step).
    size_t i = lexat, n = lexend;
    vqctokens &res = *this;
    auto at = [&](size_t o) { return vqcpos{file, static_cast<uint32_t>(o)}; };
    while (!done) {
        while (i < n) {
            char c = s[i];
            if (chis(c, CH_BLANK)) {
                ++i;
            } else if (c == '/' && i + 1 < n && s[i + 1] == '/') {
                // The line end itself is left for the blank test of the next round.
                while (i < n && s[i] != '\n')
                    ++i;
            } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
                size_t start = i;
                size_t e = s.find("*/", i + 2);
                // The search runs over the whole text, not just the range, so a closing mark that
                // ends beyond n counts as absent. The rest of the range is then skipped and
                // tk::END follows.
                if (e == std::string::npos || e + 2 > n) {
                    vqcerror(cx, at(start), "unterminated comment");
                    i = n;
                } else {
                    i = e + 2;
                }
            } else {
                break;
            }
        }
        vqctoken t;
        t.pos = at(i);
        if (i >= n) {
            // No kind is set on this path, so it relies on a fresh vqctoken being a tk::END.
            push(t);
            done = true;
            lexat = i;
            return;
        }
        char c = s[i];
        if (namestart(c)) {
            size_t b = i;
            while (i < n && namechar(s[i]))
                ++i;
            t.kind = tk::NAME;
            if (i - b > 255) {
                vqcerror(cx, at(b), "name longer than 255 characters");
            }
            // A name is kept as its position and length, not as a copy. An overlong one is cut to
            // 255 here, but i is already past all of it, so the rest does not come back as a
            // second name.
            t.num = static_cast<uint32_t>(std::min<size_t>(i - b, 255));
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t b = i;
            uint64_t v = 0;
            bool big = false, bad = false;
            if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                i += 2;
                size_t d = i;
                while (i < n && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                    int h = std::isdigit(static_cast<unsigned char>(s[i])) ? s[i] - '0'
                                                                           : std::tolower(s[i]) - 'a' + 10;
                    v = v * 16 + static_cast<uint64_t>(h);
                    // The flag stays set once the value has passed 32 bits, which happens long
                    // before 64 bits can overflow, so later wrapping of v does no harm. 4294967295
                    // is accepted and 4294967296 is not.
                    big |= v > 0xFFFFFFFFu;
                    ++i;
                }
                // No digit followed the prefix, as in a bare "0x".
                bad = i == d;
            } else {
                while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) {
                    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
                    big |= v > 0xFFFFFFFFu;
                    ++i;
                }
            }
            // Name characters right after the digits, as in "12ab" or "0x1G", are taken along, so
            // the error covers the whole word once instead of leaving a stray name behind. The
            // token is pushed as a NUMBER even after an error, which spares the parser a second
            // complaint.
            bool junk = i < n && namechar(s[i]);
            while (i < n && namechar(s[i]))
                ++i;
            t.kind = tk::NUMBER;
            if (bad || junk)
                vqcerror(cx, at(b), "malformed number '" + s.substr(b, std::min<size_t>(i - b, 40)) + "'");
            else if (big)
                vqcerror(cx, at(b), "number too large (numbers are 32-bit)");
            else
                t.num = static_cast<uint32_t>(v);
        } else if (c == '\'' || c == '"') {
            // The bytes are stored as written, a backslash and the character
            // after it together (the output formatter's escapes); a line end
            // inside the string and the blanks around it become one space.
            size_t b = i++;
            t.kind = c == '\'' ? tk::SSTR : tk::DSTR;
            // Most strings stay on their line and in ASCII: their bytes are
            // the source's.
            size_t j = i;
            bool wide = false;
            while (j < n && s[j] != c && s[j] != '\n' && s[j] != '\r') {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string. Before a line end it counts alone, which makes the loop stop at that
                // line end and leaves the folding to the slower path.
                size_t step = s[j] == '\\' && j + 1 < n && s[j + 1] != '\n' && s[j + 1] != '\r' ? 2 : 1;
                // The last byte of the step is the one to test: the byte itself, or the one after
                // a backslash.
                wide = wide || static_cast<unsigned char>(s[j + step - 1]) >= 0x80;
                j += step;
            }
            if (!wide && (j >= n || s[j] == c)) {
                if (j >= n)
                    vqcerror(cx, at(b), "unterminated string");
                size_t len = std::min(j, n) - i;
                if (len > 0xFFF0)
                    vqcerror(cx, at(b), "string longer than 65520 bytes");
                // Without VQC_TOKSTORED, num is the length of the text, which begins in the source
                // right after the quote at pos.
                t.num = static_cast<uint32_t>(std::min<size_t>(len, 0xFFFF));
                i = std::min(j + 1, n);
                push(t);
                // The continue below skips the check at the end of the loop, so a full block has
                // to be noticed here too.
                if (count % VQC_TOKBLOCK == 0) {
                    lexat = i;
                    return;
                }
                continue;
            }
            // The string is read again from just after its opening quote, since i has not moved;
            // this time its bytes are converted and collected.
            std::string text;
            bool closed = false;
            while (i < n) {
                char d = s[i];
                if (d == c) {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < n && s[i + 1] != '\n' && s[i + 1] != '\r') {
                    text.push_back(d);
                    if (static_cast<unsigned char>(s[i + 1]) >= 0x80) {
                        // The backslash is already in text, so i moves onto the character itself,
                        // and vqcput437 then takes it past all its bytes.
                        ++i;
                        vqcput437(cx, s, i, text, at(i));
                    } else {
                        text.push_back(s[i + 1]);
                        i += 2;
                    }
                } else if (static_cast<unsigned char>(d) >= 0x80) {
                    vqcput437(cx, s, i, text, at(i));
                } else if (d == '\n' || d == '\r') {
                    // Blanks before the line end are removed from text and those after it are
                    // skipped in the source, together with any empty lines: "ab", two spaces, a
                    // line end, three spaces and "cd" become "ab cd".
                    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
                        text.pop_back();
                    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
                        ++i;
                    text.push_back(' ');
                } else {
                    text.push_back(d);
                    ++i;
                }
            }
            if (!closed)
                vqcerror(cx, at(b), "unterminated string");
            if (text.size() > 0xFFF0)
                vqcerror(cx, at(b), "string longer than 65520 bytes");
            // The index must be taken before the push_back, while size() is still the place the
            // string is about to get. The flag tells this index apart from a plain length.
            t.num = VQC_TOKSTORED | static_cast<uint32_t>(res.strs.size());
            res.strs.push_back(std::move(text));
        } else {
            // The character after, or none (a source holds no NUL byte).
            char d = i + 1 < n ? s[i + 1] : '\0';
            size_t len = 1;
            auto pick = [&](char second, tk two, tk one) {
                if (d == second) {
                    t.kind = two;
                    len = 2;
                } else {
                    t.kind = one;
                }
            };
            bool bad = false;
            switch (c) {
            case '.':
                // Two dots without a third give two DOT tokens.
                if (d == '.' && i + 2 < n && s[i + 2] == '.') {
                    t.kind = tk::ELLIPSIS;
                    len = 3;
                } else {
                    t.kind = tk::DOT;
                }
                break;
            case '=': pick('=', tk::EQ, tk::ASSIGN); break;
            case '!': pick('=', tk::NE, tk::NOT); break;
            case '<': pick('=', tk::LE, tk::LT); break;
            case '>': pick('=', tk::GE, tk::GT); break;
            case '&': pick('&', tk::ANDAND, tk::AMP); break;
            case '*': pick('=', tk::STAREQ, tk::STAR); break;
            case '/': pick('=', tk::SLASHEQ, tk::SLASH); break;
            case '+':
                // Plus has two possible partners, so the second character decides which pair is
                // tried. The longest match wins: "+++" reads as '++' and then '+'.
                if (d == '+')
                    pick('+', tk::INC, tk::PLUS);
                else
                    pick('=', tk::PLUSEQ, tk::PLUS);
                break;
            case '-':
                if (d == '-')
                    pick('-', tk::DEC, tk::MINUS);
                else
                    pick('=', tk::MINUSEQ, tk::MINUS);
                break;
            case '|':
                if (d == '|') {
                    t.kind = tk::OROR;
                    len = 2;
                } else {
                    bad = true;
                }
                break;
            case '(': t.kind = tk::LPAREN; break;
            case ')': t.kind = tk::RPAREN; break;
            case '{': t.kind = tk::LBRACE; break;
            case '}': t.kind = tk::RBRACE; break;
            case '[': t.kind = tk::LBRACK; break;
            case ']': t.kind = tk::RBRACK; break;
            case ',': t.kind = tk::COMMA; break;
            case ';': t.kind = tk::SEMI; break;
            case ':': t.kind = tk::COLON; break;
            case '?': t.kind = tk::QUEST; break;
            default: bad = true; break;
            }
            if (bad) {
                unsigned char u = static_cast<unsigned char>(c);
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", u);
                std::string what = u >= 0x21 && u < 0x7F ? std::string("'") + c + "'" : std::string("byte ") + hex;
                vqcerror(cx, at(i), "unexpected character " + what);
                // Skip a run of bad bytes so that a binary file gives a few
                // messages, not one per byte.
                while (i < n && !std::isspace(static_cast<unsigned char>(s[i])) &&
                       (static_cast<unsigned char>(s[i]) >= 0x7F || static_cast<unsigned char>(s[i]) < 0x20))
                    ++i;
                // The loop above has already moved i over the run, so nothing is left to add.
                len = 0;
                t.kind = tk::BAD;
            }
            i += len;
            if (t.kind == tk::BAD) {
                // A printable character such as '@' does not enter that loop and i still stands on
                // it. This step passes it; without it the same character would be met forever. Bad
                // characters are reported but give no token.
                if (len == 0 && i < n && t.pos.off == i)
                    ++i;
                continue;
            }
        }
        push(t);
        // Stopping exactly at a full block keeps what is read ahead small: readto asks for another
        // block only when a token beyond it is wanted.
        if (count % VQC_TOKBLOCK == 0) {
            lexat = i;
            return;
        }
    }
    lexat = i;
}
