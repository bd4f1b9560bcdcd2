/*
 * Turns a transcript into tests, flattens their includes and judges checks against captured
 * output. regparse makes one pass, carrying on after a fault but keeping just the first in error,
 * so a caller must look at error before using the tests. regexpand then copies a test's commands
 * in playing order, with the included ones in place. regreads cuts the plain console's output into
 * a list of lines for each prompt, and regeval holds one check against such lines, with an empty
 * string as its pass.
 */
#include "support/regtest.h"

#include <regex>
#include <set>
#include <sstream>

namespace {

std::string regstrip(const std::string &s)
{
    const char *ws = " \t\r\n\f\v";
    size_t a = s.find_first_not_of(ws);
    // A string of nothing but white space has no first character to keep; returning here means a
    // and b below are both real positions.
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

// Peels the modifiers off a check; false with *err set for an unknown one.
bool regbuild(std::string ln, int linenum, regcheck *c, std::string *err)
{
    // Each turn takes one modifier off the front, which is what lets them come in any order:
    // "!{vital} /^You" sets inverse, then vital, and leaves "/^You" for the regex test below. A
    // second "!" does not toggle; inverse stays true.
    for (;;) {
        if (!ln.empty() && ln[0] == '!') {
            c->inverse = true;
            ln = regstrip(ln.substr(1));
            continue;
        }
        if (!ln.empty() && ln[0] == '{') {
            size_t end = ln.find('}');
            // A '{' without a closing '}' gives an empty mod, which matches no name and ends in
            // the error branch, so end is a real position wherever the line is cut after it.
            std::string mod = end == std::string::npos ? "" : ln.substr(0, end + 1);
            if (mod == "{invert}")
                c->inverse = true;
            else if (mod == "{status}")
                c->status = true;
            else if (mod == "{vital}")
                c->vital = true;
            else {
                *err = "line " + std::to_string(linenum) + ": unknown check modifier: " + ln;
                return false;
            }
            ln = regstrip(ln.substr(end + 1));
            continue;
        }
        break;
    }
    if (!ln.empty() && ln[0] == '/') {
        c->regex = true;
        ln = regstrip(ln.substr(1));
    }
    c->text = ln;
    c->line = linenum;
    return true;
}

void regexpandinto(const regfile &f, const regtest &t, std::vector<regcommand> *out, std::vector<std::string> *nest,
                   std::string *err)
{
    // nest is the path of tests being expanded now, not every test met so far: a test may be
    // included twice in a row, but not from within itself.
    for (const std::string &n : *nest)
        if (n == t.name) {
            *err = "test includes itself: " + t.name;
            return;
        }
    nest->push_back(t.name);
    for (const regcommand &c : t.cmds) {
        if (c.type != "include") {
            // An included test's "init" is copied as well, so the player of the list can meet one
            // in the middle and must not start the game afresh for it.
            out->push_back(c);
            continue;
        }
        const regtest *inc = nullptr;
        for (const regtest &o : f.tests)
            if (o.name == c.text)
                inc = &o;
        if (!inc) {
            *err = "included test not found: " + c.text;
            return;
        }
        // RegTest drops the checks written under an include: refused, so
        // that no check is written that would never run there.
        if (!c.checks.empty()) {
            *err = "line " + std::to_string(c.checks[0].line) + ": a check after an include is never run";
            return;
        }
        regexpandinto(f, *inc, out, nest, err);
        if (!err->empty())
            return;
    }
    nest->pop_back();
}

} // namespace

regfile regparse(const std::string &text)
{
    regfile f;
    std::set<std::string> names;
    std::istringstream in(text);
    std::string raw;
    int linenum = 0;
    auto fault = [&](const std::string &why) {
        if (f.error.empty())
            f.error = "line " + std::to_string(linenum) + ": " + why;
    };
    while (std::getline(in, raw)) {
        ++linenum;
        if (!raw.empty() && raw[0] == '#')
            continue;
        std::string ln = regstrip(raw);
        if (ln.empty())
            continue;
        // Must come before the test for a single '*', which would take "** game: x" for a test
        // named "* game: x".
        if (ln.rfind("**", 0) == 0) {
            ln = regstrip(ln.substr(2));
            size_t colon = ln.find(':');
            // The first colon divides key from value, so a value may hold colons itself. A key
            // given twice keeps its last value.
            if (colon != std::string::npos)
                f.options[regstrip(ln.substr(0, colon))] = regstrip(ln.substr(colon + 1));
            continue;
        }
        if (ln[0] == '*') {
            std::string name = regstrip(ln.substr(1));
            if (!names.insert(name).second)
                fault("test name used twice: " + name);
            // The init command added here gives a check that comes before any '>' line a command
            // to attach to; cmds.back() below relies on it.
            f.tests.push_back({name, {{"init", "(init)", {}, linenum}}});
            continue;
        }
        if (f.tests.empty()) {
            fault("a command or check before the first test");
            continue;
        }
        if (ln[0] == '>') {
            regcommand c{"line", "", {}, linenum};
            std::smatch m;
            // For ">{char} a" the match is 7 characters long, leaving type "char" and text "a". A
            // brace prefix with other characters, such as ">{Char} a", does not match and is typed
            // as a plain line, braces included.
            static const std::regex typed("^>\\{([a-z_]*)\\}");
            if (std::regex_search(ln, m, typed)) {
                c.type = m[1];
                c.text = regstrip(ln.substr(static_cast<size_t>(m.length(0))));
            } else {
                c.text = regstrip(ln.substr(1));
            }
            f.tests.back().cmds.push_back(c);
            continue;
        }
        regcheck c;
        std::string err;
        if (!regbuild(ln, linenum, &c, &err)) {
            // regbuild has already put the line number in err, so it is stored directly; fault
            // would add it a second time.
            if (f.error.empty())
                f.error = err;
            continue;
        }
        f.tests.back().cmds.back().checks.push_back(c);
    }
    return f;
}

std::vector<regcommand> regexpand(const regfile &f, const regtest &t, std::string *err)
{
    std::vector<regcommand> out;
    std::vector<std::string> nest;
    err->clear();
    regexpandinto(f, t, &out, &nest, err);
    if (!err->empty())
        out.clear();
    return out;
}

std::string regeval(const regcheck &c, const regview &v)
{
    const std::vector<std::string> &lines = c.status ? v.status : v.story;
    bool found = false;
    if (c.regex) {
        std::regex re;
        try {
            re = std::regex(c.text);
        } catch (const std::regex_error &e) {
            // Returned before inverse is looked at, so a broken expression fails a "!" check too,
            // instead of passing as not found.
            return "the regular expression does not compile: " + std::string(e.what());
        }
        for (const std::string &ln : lines)
            if (std::regex_search(ln, re)) {
                found = true;
                break;
            }
    } else {
        for (const std::string &ln : lines)
            if (ln.find(c.text) != std::string::npos) {
                found = true;
                break;
            }
    }
    // The check fails when both are equal: found with inverse set, or not found without it.
    if (found == c.inverse)
        return c.inverse ? "found, but must not be" : "not found";
    return "";
}

std::vector<std::vector<std::string>> regreads(const std::string &out)
{
    auto split = [](const std::string &s) {
        std::vector<std::string> lines;
        size_t a = 0;
        for (;;) {
            size_t b = s.find('\n', a);
            if (b == std::string::npos) {
                lines.push_back(s.substr(a));
                return lines;
            }
            lines.push_back(s.substr(a, b - a));
            a = b + 1;
        }
    };
    std::vector<std::vector<std::string>> reads;
    size_t start = 0;
    // For "Hi\n>ok\n>" the reads are {"Hi", ">"}, {"ok", ">"} and a last {""}, since the rest is
    // added even when empty. A '>' at the very start has no line end before it and is not taken as
    // a prompt.
    for (size_t p = out.find("\n>"); p != std::string::npos; p = out.find("\n>", start)) {
        reads.push_back(split(out.substr(start, p + 2 - start)));
        start = p + 2;
    }
    reads.push_back(split(out.substr(start)));
    return reads;
}
