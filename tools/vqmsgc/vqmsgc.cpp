// vqmsgc: compiles the readable message source (messages/velkerr.txt) into
// the binary message file the run-time reads.
//
//   vqmsgc [-c] SOURCE -o OUTPUT
//
// Source syntax, one message per line: the code in decimal (0 to 65535), one
// space or tab, then the template, taken exactly to the end of the line
// (leading spaces included; a carriage return before the line end is
// dropped). A code alone on its line has an empty text. Empty lines and lines
// whose first character is '#' are comments. A template is at most 127
// characters of printable ASCII or tabs and must not end in a lone '%' or
// '\'. Every code appears once; the order is free.
//
// Output: the 16-bit count, the index of 6-byte entries (code, position of
// the text from the start of the file) sorted by code, then the texts, each
// ending with a line feed. All integers little-endian.
//
// With -c the source is also checked against the run-time's table of codes
// (err/errcode.h), as the build does for messages/velkerr.txt: every code of
// the table needs a text that is not empty and whose conversions are exactly
// the arguments its row gives, and every text needs a code of the table. So
// no code can be raised without a text, and no text outlives its code.
//
// Errors are reported as "file:line: message"; the exit status is then 1 and
// no output file is left behind.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "err/errcode.h"
#include "format/le.h"

namespace {

constexpr size_t MSGC_TEXTMAX = 127;

struct msgcent {
    uint16_t code;
    std::string text;
    size_t line;
};

// Checks one template; returns an empty string when it is sound, otherwise
// what is wrong with it.
std::string msgccheck(const std::string &text)
{
    if (text.size() > MSGC_TEXTMAX)
        return "text longer than " + std::to_string(MSGC_TEXTMAX) + " characters";
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c >= 0x7F)
            return "text holds a character that is not printable ASCII";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' || text[i] == '\\') {
            if (i + 1 == text.size())
                return std::string("text ends in a lone '") + text[i] + "'";
            ++i;
        }
    }
    return {};
}

// Parses the source; false after reporting every malformed line.
bool msgcparse(const std::string &name, std::istream &in, std::vector<msgcent> *out)
{
    bool ok = true;
    std::map<uint16_t, size_t> seen;
    std::string line;
    size_t lineno = 0;
    auto fail = [&](const std::string &what) {
        std::cerr << name << ":" << lineno << ": " << what << "\n";
        ok = false;
    };
    while (std::getline(in, line)) {
        ++lineno;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t i = 0;
        uint32_t code = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && code <= 65535)
            code = code * 10 + static_cast<uint32_t>(line[i++] - '0');
        if (i == 0) {
            fail("expected a message code at the start of the line");
            continue;
        }
        if (code > 65535 || (i < line.size() && line[i] >= '0' && line[i] <= '9')) {
            fail("message code out of range (0 to 65535)");
            continue;
        }
        if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            fail("expected a space between the code and the text");
            continue;
        }
        std::string text = i < line.size() ? line.substr(i + 1) : std::string();
        std::string bad = msgccheck(text);
        if (!bad.empty()) {
            fail("message " + std::to_string(code) + ": " + bad);
            continue;
        }
        auto [it, fresh] = seen.emplace(static_cast<uint16_t>(code), lineno);
        if (!fresh) {
            fail("message " + std::to_string(code) + " already defined at line " + std::to_string(it->second));
            continue;
        }
        out->push_back({static_cast<uint16_t>(code), text, lineno});
    }
    if (in.bad()) {
        std::cerr << name << ": cannot read the file\n";
        ok = false;
    }
    if (out->size() > 65535) {
        std::cerr << name << ": more than 65535 messages\n";
        ok = false;
    }
    return ok;
}

// The conversions of a template in order: the character after each '%' that
// a backslash does not escape ("d", "s", and "%" for a doubled percent sign,
// which takes up an argument too).
std::string msgcconvs(const std::string &text)
{
    std::string conv;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '%')
            conv += text[++i];
    }
    return conv;
}

// Checks the parsed texts against the table of codes; false after reporting
// every mismatch.
bool msgccodes(const std::string &name, const std::vector<msgcent> &ents)
{
    bool ok = true;
    std::map<uint16_t, const msgcent *> bycode;
    for (const msgcent &e : ents) {
        bycode.emplace(e.code, &e);
        std::string where = name + ":" + std::to_string(e.line) + ": message " + std::to_string(e.code);
        const errcodeent *row = errcodefind(e.code);
        if (!row) {
            std::cerr << where << ": no such code in the table of error codes\n";
            ok = false;
        } else if (e.text.empty()) {
            std::cerr << where << " (" << row->errcname << "): the text is empty\n";
            ok = false;
        } else if (std::string conv = msgcconvs(e.text); conv != row->errcargs) {
            std::cerr << where << " (" << row->errcname << "): the text's conversions are \"" << conv
                      << "\" but its arguments are \"" << row->errcargs << "\"\n";
            ok = false;
        }
    }
    for (const errcodeent &row : errcodetab) {
        if (!bycode.count(row.errcnum)) {
            std::cerr << name << ": " << row.errcname << " (" << row.errcnum << ") has no text\n";
            ok = false;
        }
    }
    return ok;
}

std::vector<uint8_t> msgcbuild(std::vector<msgcent> ents)
{
    std::sort(ents.begin(), ents.end(), [](const msgcent &a, const msgcent &b) { return a.code < b.code; });
    size_t head = 2 + 6 * ents.size();
    std::vector<uint8_t> out(head);
    lewr16(out.data(), static_cast<uint16_t>(ents.size()));
    for (size_t k = 0; k < ents.size(); ++k) {
        uint8_t *e = out.data() + 2 + 6 * k;
        lewr16(e, ents[k].code);
        lewr32(e + 2, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), ents[k].text.begin(), ents[k].text.end());
        out.push_back('\n');
    }
    return out;
}

int usage()
{
    std::cerr << "usage: vqmsgc [-c] SOURCE -o OUTPUT\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string src, dst;
    bool codes = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            dst = argv[++i];
        else if (std::strcmp(argv[i], "-c") == 0)
            codes = true;
        else if (argv[i][0] != '-' && src.empty())
            src = argv[i];
        else
            return usage();
    }
    if (src.empty() || dst.empty())
        return usage();

    std::ifstream in(src, std::ios::binary);
    if (!in) {
        std::cerr << src << ": cannot open the file\n";
        return 1;
    }
    std::vector<msgcent> ents;
    bool parsed = msgcparse(src, in, &ents);
    if (!parsed || (codes && !msgccodes(src, ents))) {
        std::remove(dst.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes = msgcbuild(std::move(ents));

    // Written beside the target and renamed, so that a failed run never
    // leaves a partial file that the build would take as up to date.
    std::string tmp = dst + ".tmp";
    bool wrote;
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) {
            std::cerr << tmp << ": cannot create the file\n";
            return 1;
        }
        f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        f.close();
        wrote = !f.fail();
    }
    if (!wrote || std::rename(tmp.c_str(), dst.c_str()) != 0) {
        std::cerr << dst << ": cannot write the file\n";
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
