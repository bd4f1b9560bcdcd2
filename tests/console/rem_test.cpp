// vq --json end to end: the demo played by a display that speaks the remote
// protocol, through every kind of event it can send, good and bad.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/remclient.h"
#include "support/run.h"

using json = nlohmann::json;

namespace {

const std::string demo = std::string(VQ_BINARY_DIR) + "/games/demo.gam";

bool has(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

std::string dump(const remclient &c)
{
    return c.last.dump(1) + "\nstandard error:\n" + c.err();
}

// The story of the latest update as its runs: each paragraph's runs, style
// and text.
std::vector<std::pair<std::string, std::string>> runs(const json &u)
{
    std::vector<std::pair<std::string, std::string>> v;
    for (const json &c : u["content"])
        if (c["id"] == 2)
            for (const json &p : c.value("text", json::array()))
                for (const json &r : p.value("content", json::array()))
                    v.emplace_back(r["style"], r["text"]);
    return v;
}

bool hasrun(const json &u, const std::string &style, const std::string &text)
{
    for (auto &[s, t] : runs(u))
        if (s == style && t.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(remote, TheDemoThroughEveryKindOfEvent)
{
    scratchdir d;
    remclient c({"--json", "-l", "story.txt", "-o", "record.txt", demo}, d.path());

    // Nothing comes before the init event.
    c.sendinit();
    ASSERT_TRUE(c.read()) << c.err();
    EXPECT_EQ(c.gen, 1);
    ASSERT_EQ(c.windows.size(), 2u);
    EXPECT_EQ(c.windows[1]["type"], "grid");
    EXPECT_EQ(c.windows[1]["gridwidth"], 80);
    EXPECT_EQ(c.windows[2]["type"], "buffer");
    EXPECT_EQ(c.windows[2]["top"], c.windows[1]["height"]);
    ASSERT_EQ(c.status.size(), 1u);
    EXPECT_EQ(c.status[0], " Foyer of the Opera House" + std::string(36, ' ') + "Score: 0  Turns: 0 ") << dump(c);
    EXPECT_TRUE(has(c.story, "On the marble table is an iron key.")) << dump(c);
    EXPECT_TRUE(hasrun(c.last, "subheader", "Foyer of the Opera House")) << dump(c);
    EXPECT_EQ(c.story.back(), ">");
    EXPECT_EQ(c.lineinput, 2);
    EXPECT_EQ(c.last["input"][0]["gen"], 1);

    // A line: echoed in the input style, continuing the prompt's paragraph.
    c.send({{"type", "line"}, {"gen", 1}, {"window", 2}, {"value", "w"}, {"partial", {{"2", "w"}}}});
    ASSERT_TRUE(c.read()) << c.err();
    EXPECT_EQ(c.gen, 2);
    EXPECT_FALSE(c.last.contains("windows")) << "the layout did not change";
    EXPECT_EQ(c.last["content"][1]["text"][0], json({{"append", true}, {"content", {{{"style", "input"}, {"text", "w"}}}}}));
    EXPECT_TRUE(has(c.story, "Hugo the porter")) << dump(c);
    EXPECT_EQ(c.status[0].substr(0, 11), " Cloakroom ");
    EXPECT_EQ(c.status[0].substr(61), "Score: 0  Turns: 1 ");

    // A stale event (made for the last generation) is ignored; so are a
    // line for the status window, input that is not JSON and events of
    // unknown types, with a word on standard error; the next good event is
    // answered once.
    c.send({{"type", "line"}, {"gen", 1}, {"window", 2}, {"value", "e"}});
    c.send({{"type", "line"}, {"gen", 2}, {"window", 1}, {"value", "e"}});
    c.sendraw("this is not JSON\n{\"type\":\"bogus\",\"gen\":2}\n[1,2]\n{\"type\":\"line\",\n");
    c.sendraw("\"gen\":2,\"window\":2,\n\"value\":\"look\"}\n");
    ASSERT_TRUE(c.read()) << c.err();
    EXPECT_EQ(c.gen, 3);
    EXPECT_EQ(c.story[0], "look");
    EXPECT_TRUE(has(c.story, "Cloakroom")) << dump(c);
    EXPECT_NE(c.err().find("not a JSON object"), std::string::npos) << c.err();
    EXPECT_NE(c.err().find("unknown type"), std::string::npos) << c.err();
    EXPECT_NE(c.err().find("a line for a window that asked for none"), std::string::npos) << c.err();

    // A narrower display: the windows again, the status line at 60 columns;
    // the line request made before stands with its generation.
    c.sendarrange(600, 480);
    ASSERT_TRUE(c.read()) << c.err();
    EXPECT_EQ(c.gen, 4);
    EXPECT_EQ(c.windows[1]["gridwidth"], 60);
    EXPECT_EQ(c.status[0], " Cloakroom" + std::string(31, ' ') + "Score: 0  Turns: 2 ");
    EXPECT_TRUE(c.story.empty());
    EXPECT_EQ(c.last["input"][0]["gen"], 3);

    // A refresh, whatever its generation, resends the whole state.
    c.send({{"type", "refresh"}, {"gen", 0}});
    ASSERT_TRUE(c.read()) << c.err();
    EXPECT_EQ(c.gen, 5);
    EXPECT_EQ(c.windows[1]["gridwidth"], 60);
    EXPECT_EQ(c.last["content"][1]["clear"], true);
    EXPECT_TRUE(has(c.story, "Cloak of Darkness")) << dump(c);
    EXPECT_TRUE(has(c.story, "Hugo the porter")) << dump(c);
    EXPECT_EQ(c.lineinput, 2);
    EXPECT_EQ(c.last["input"][0]["gen"], 5) << "the story got new content: the request is made again";

    // Saving asks for a file to write a saved game to; the answer saves.
    c.sendline("take umbrella");
    ASSERT_TRUE(c.read());
    c.sendline("save");
    ASSERT_TRUE(c.read());
    EXPECT_EQ(c.special, "fileref_prompt") << dump(c);
    EXPECT_EQ(c.last["specialinput"]["filemode"], "write");
    EXPECT_EQ(c.last["specialinput"]["filetype"], "save");
    EXPECT_EQ(c.lineinput, 0);
    // A line while the file is asked for is not taken.
    c.send({{"type", "line"}, {"gen", c.gen}, {"window", 2}, {"value", "look"}});
    c.sendfile("game1");
    ASSERT_TRUE(c.read());
    EXPECT_TRUE(has(c.story, "Saved.")) << dump(c);
    EXPECT_FALSE(has(c.story, "look")) << dump(c);
    c.sendline("drop umbrella");
    ASSERT_TRUE(c.read());

    // Restoring asks for a saved game to read; cancelled, nothing changes.
    c.sendline("restore");
    ASSERT_TRUE(c.read());
    EXPECT_EQ(c.last["specialinput"]["filemode"], "read");
    EXPECT_EQ(c.last["specialinput"]["filetype"], "save");
    c.sendfile(nullptr);
    ASSERT_TRUE(c.read());
    EXPECT_FALSE(has(c.story, "Restored.")) << dump(c);
    c.sendline("restore");
    ASSERT_TRUE(c.read());
    c.sendfile("game1");
    ASSERT_TRUE(c.read());
    EXPECT_TRUE(has(c.story, "Restored.")) << dump(c);
    c.sendline("i");
    ASSERT_TRUE(c.read());
    EXPECT_TRUE(has(c.story, "black umbrella")) << dump(c);

    // A transcript asks for a transcript file to write.
    c.sendline("script");
    ASSERT_TRUE(c.read());
    EXPECT_EQ(c.last["specialinput"]["filemode"], "write");
    EXPECT_EQ(c.last["specialinput"]["filetype"], "transcript");
    c.sendfile(nullptr);
    ASSERT_TRUE(c.read());

    // The end of the input ends the run as quitting does, in a last update.
    c.closeinput();
    ASSERT_TRUE(c.read()) << c.err();
    EXPECT_EQ(c.last["exit"], true);
    EXPECT_EQ(c.last["input"], json::array());
    EXPECT_EQ(c.wait(), 0) << c.err();
    EXPECT_EQ(c.rest(), "");

    // The transcript and the command record as in the other consoles.
    std::string story = d.read("story.txt"), record = d.read("record.txt");
    EXPECT_NE(story.find("Hugo the porter sits on a stool by the door."), std::string::npos) << story;
    EXPECT_NE(record.find(">w\n>look\n"), std::string::npos) << record;
    EXPECT_NE(record.find(">save\n>game1\n"), std::string::npos) << record;
}

TEST(remote, FixedMetricsStartWithoutInit)
{
    scratchdir d;
    remclient c({"--json=40x10", demo}, d.path());
    ASSERT_TRUE(c.read()) << c.err();
    EXPECT_EQ(c.windows[1]["gridwidth"], 40);
    EXPECT_EQ(c.status[0].size(), 40u);
    // A line is asked for in characters, and its UTF-8 reaches the game as
    // code-page 437 bytes: "café" is a word (its bytes in UTF-8 would be
    // punctuation), one the library does not know.
    EXPECT_EQ(c.last["input"][0]["maxlen"], 127) << dump(c);
    c.sendline("x caf\xC3\xA9");
    ASSERT_TRUE(c.read());
    EXPECT_TRUE(has(c.story, "You can't see any such thing.")) << dump(c);
    // A later init is not a start again.
    c.sendinit();
    c.sendline("quit");
    ASSERT_TRUE(c.read());
    EXPECT_TRUE(has(c.story, "Do you really want to quit?")) << dump(c);
    EXPECT_EQ(c.lineinput, 2);
    c.sendline("yes");
    ASSERT_TRUE(c.read());
    EXPECT_TRUE(c.last.value("exit", false)) << dump(c);
    EXPECT_TRUE(has(c.story, "Goodbye.")) << dump(c);
    EXPECT_EQ(c.wait(), 0);
    EXPECT_NE(c.err().find("second init"), std::string::npos) << c.err();
}

TEST(remote, AKeyIsCharInput)
{
    // -p waits for a key before the end: a char request; a key name this
    // console cannot take is refused on standard error and asked again.
    scratchdir d;
    remclient c({"--json=80x24", "-p", demo}, d.path());
    ASSERT_TRUE(c.read()) << c.err();
    c.sendline("quit");
    ASSERT_TRUE(c.read());
    c.sendline("y");
    ASSERT_TRUE(c.read());
    EXPECT_TRUE(has(c.story, "[strike a key to exit]")) << dump(c);
    EXPECT_EQ(c.charinput, 2);
    EXPECT_EQ(c.lineinput, 0);
    c.send({{"type", "char"}, {"gen", c.gen}, {"window", 2}, {"value", "func12"}});
    ASSERT_TRUE(c.read());
    EXPECT_EQ(c.charinput, 2);
    EXPECT_NE(c.err().find("func12"), std::string::npos) << c.err();
    c.send({{"type", "char"}, {"gen", c.gen}, {"window", 2}, {"value", "return"}});
    ASSERT_TRUE(c.read());
    EXPECT_TRUE(c.last.value("exit", false)) << dump(c);
    EXPECT_EQ(c.wait(), 0);
}

TEST(remote, ErrorsAreAlertsAndTheUsageTextAnUpdate)
{
    scratchdir d;
    {
        // No game: the usage text in the story of the one, last update.
        remclient c({"--json"}, d.path());
        c.sendinit();
        ASSERT_TRUE(c.read()) << c.err();
        EXPECT_TRUE(c.last.value("exit", false));
        EXPECT_TRUE(has(c.story, "vq [options]")) << dump(c);
        EXPECT_EQ(c.wait(), 1);
    }
    {
        // A game that cannot be loaded: the error line in the alert style.
        remclient c({"--json", "nosuchgame"}, d.path());
        c.sendinit();
        ASSERT_TRUE(c.read()) << c.err();
        EXPECT_TRUE(hasrun(c.last, "alert", "[VELK-")) << dump(c);
        EXPECT_FALSE(hasrun(c.last, "normal", "[VELK-")) << dump(c);
        EXPECT_EQ(c.wait(), 1);
    }
}

TEST(remote, ASignalEndsTheRunWithALastUpdate)
{
    scratchdir d;
    remclient c({"--json", demo}, d.path());
    c.sendinit();
    ASSERT_TRUE(c.read()) << c.err();
    c.signal(SIGTERM);
    ASSERT_TRUE(c.read()) << c.err();
    EXPECT_TRUE(c.last.value("exit", false));
    EXPECT_EQ(c.wait(), 128 + SIGTERM);
    EXPECT_FALSE(std::filesystem::exists(d.file("velkswap.dat")));
}

} // namespace
