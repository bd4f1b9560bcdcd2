// The tutorial (docs/tutorial.md) and the adventure library's reference
// (docs/library.md) stay true: their sources are written in order (a ```vq
// block starting "// NAME" is the file NAME as it now stands) and every
// ```console session is run in the same directory, each "$ " command by the
// built vqc, vq or the program a session bound, its output compared line by
// line with the lines printed under the command. The directory holds no
// copy of the adventure library: vqc finds it in its own library folder, as
// the documents tell authors.
//
// A line ">COMMAND" under a command is the player typing COMMAND at the
// prompt: the COMMAND lines are the program's standard input, in order, and
// the output shows the prompt ">" alone on that line (the plain console ends
// the line where the typed one would be). A bare ">" is an empty line typed,
// except as the session's last line, where the input has ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace fs = std::filesystem;

namespace {

std::string rtrim(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// The lines of a text with trailing blanks cut and trailing empty lines dropped.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        v.push_back(rtrim(l));
    while (!v.empty() && v.back().empty())
        v.pop_back();
    return v;
}

std::string join(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &l : v)
        s += l + "\n";
    return s;
}

// A document and the least it must hold, so that a changed block form
// cannot leave the test checking nothing.
struct docinfo {
    const char *name;
    int sources, commands, typed;
};

class docs : public testing::TestWithParam<docinfo> {};

TEST_P(docs, SessionsPrintWhatTheTextShows)
{
    const docinfo &di = GetParam();
    std::ifstream f(fs::path(VQ_SOURCE_DIR) / "docs" / di.name);
    ASSERT_TRUE(f);
    std::vector<std::string> doc;
    for (std::string l; std::getline(f, l);)
        doc.push_back(l);

    scratchdir d;
    int sources = 0, commands = 0, typed = 0;
    for (size_t i = 0; i < doc.size(); ++i) {
        if (doc[i] != "```vq" && doc[i] != "```console")
            continue;
        bool source = doc[i] == "```vq";
        size_t at = i + 1;
        std::vector<std::string> body;
        for (++i; i < doc.size() && doc[i] != "```"; ++i)
            body.push_back(doc[i]);
        ASSERT_LT(i, doc.size()) << "block at line " << at << " is not closed";
        if (source) {
            ASSERT_FALSE(body.empty());
            ASSERT_EQ(body[0].rfind("// ", 0), 0u) << "source at line " << at << " does not name its file";
            std::string text;
            for (const std::string &l : body)
                text += l + "\n";
            d.write(body[0].substr(3), text);
            ++sources;
            continue;
        }
        for (size_t k = 0; k < body.size();) {
            ASSERT_EQ(body[k].rfind("$ ", 0), 0u) << "line " << at + k << ": a session line before any command";
            std::istringstream words(body[k].substr(2));
            std::vector<std::string> args;
            for (std::string w; words >> w;)
                args.push_back(w);
            std::vector<std::string> want;
            std::string input;
            for (++k; k < body.size() && body[k].rfind("$ ", 0) != 0; ++k) {
                std::string l = rtrim(body[k]);
                bool last = k + 1 == body.size() || body[k + 1].rfind("$ ", 0) == 0;
                if (!l.empty() && l[0] == '>' && !(last && l == ">")) {
                    input += l.substr(1) + "\n";
                    l = ">";
                    ++typed;
                }
                want.push_back(l);
            }
            std::string prog = args[0];
            args.erase(args.begin());
            std::string path = prog.rfind("./", 0) == 0 ? d.file(prog.substr(2)) : builtprog(prog);
            runresult r = runprog(path, args, input, d.path());
            EXPECT_EQ(join(lines(r.out + r.err)), join(want)) << "$ " << prog << " (line " << at << ")";
            ++commands;
        }
    }
    EXPECT_GE(sources, di.sources);
    EXPECT_GE(commands, di.commands);
    EXPECT_GE(typed, di.typed);
}

INSTANTIATE_TEST_SUITE_P(tutorial, docs,
                         testing::Values(docinfo{"tutorial.md", 9, 12, 30}, docinfo{"library.md", 4, 8, 40}),
                         [](const testing::TestParamInfo<docinfo> &i) {
                             std::string n = i.param.name;
                             return n.substr(0, n.find('.'));
                         });

} // namespace
