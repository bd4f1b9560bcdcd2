// The remote console's parts on their own: the event reader fed bytes in
// any pieces, and the display's paragraphs, status line and updates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/conrem.h"

using json = nlohmann::json;

namespace {

// What the reader gave, in order: "init", "line:TEXT", "error", ...
std::vector<std::string> readall(const std::vector<std::string> &chunks, bool eof = true)
{
    // One reader serves the whole call, so an object cut by the end of a chunk is finished by the
    // bytes of the next one.
    conremreader rd;
    std::vector<std::string> got;
    auto drain = [&] {
        conremevent ev;
        std::string err;
        // A single feed can complete several events, so the reader is asked until it gives none.
        // An error does not end the loop: the bytes after the refused text may still hold a good
        // event.
        for (;;) {
            conremreader::result r = rd.next(&ev, &err);
            if (r == conremreader::result::none)
                return;
            if (r == conremreader::result::error) {
                EXPECT_FALSE(err.empty());
                got.push_back("error");
                continue;
            }
            // Indexed by the numeric value of conremtype, so the order here must follow the
            // enum's. A type added to the enum without a name here would read past the array or
            // shift the names.
            static const char *const names[] = {"init", "line", "char", "arrange", "special", "refresh", "ignored"};
            std::string s = names[static_cast<int>(ev.type)];
            // A null value is written as "null" to tell a cancelled file prompt from an empty
            // answer. A value whose text is "null" would look the same here.
            if (ev.type == conremtype::line || ev.type == conremtype::key || ev.type == conremtype::special)
                s += ":" + (ev.valuenull ? std::string("null") : ev.value);
            s += "@" + std::to_string(ev.gen);
            got.push_back(s);
        }
    };
    for (const std::string &c : chunks) {
        rd.feed(c.data(), c.size());
        drain();
    }
    // Without the end of input, an object still open gives nothing at all; with it, the same bytes
    // give an error. The flag lets a test look at both.
    if (eof) {
        rd.feedeof();
        drain();
    }
    return got;
}

TEST(conremreader, EventsInAnyPiecesAndFaultsOnTheirOwn)
{
    // Has no line end of its own, so a case can put two of these side by side or add "\n" where it
    // wants one.
    const std::string line = R"({"type":"line","gen":3,"window":2,"value":"go east"})";
    // The case that uses this adds 40 closing brackets, so its text is well formed and the nesting
    // alone is the reason for the refusal. It must cost one error, with the event right behind it
    // on the same line still read.
    std::string deep(40, '[');
    // Rows with several strings feed them as separate chunks to one reader. A line end between
    // tokens is plain white space, but inside a string it breaks the object: that row costs two
    // errors before the next line's event comes.
    struct {
        const char *name;
        std::vector<std::string> chunks;
        std::vector<std::string> want;
    } cases[] = {
        {"one per line", {line + "\n" + line + "\n"}, {"line:go east@3", "line:go east@3"}},
        {"two on a line, no line end", {line + line}, {"line:go east@3", "line:go east@3"}},
        {"spread over lines", {"{\"type\":\n\"line\",\"gen\"\n:3,\"value\":\"x\"}"}, {"line:x@3"}},
        {"braces and quotes inside strings", {R"({"type":"line","gen":1,"value":"a}\"{b"})"}, {"line:a}\"{b@1"}},
        {"not JSON, then an event", {"hello world\n" + line}, {"error", "line:go east@3"}},
        {"an array is no event", {"[1,2]\n{\"type\":\"refresh\",\"gen\":0}"}, {"error", "refresh@0"}},
        {"unknown type", {R"({"type":"bogus","gen":1})"}, {"error"}},
        {"no type", {R"({"gen":1})"}, {"error"}},
        {"no generation", {R"({"type":"line","value":"x"})"}, {"error"}},
        {"line without a text", {R"({"type":"line","gen":1,"value":7})"}, {"error"}},
        {"broken JSON", {R"({"type":"line",,"gen":1})"}, {"error"}},
        {"a line end inside a string", {"{\"type\":\"line\",\"value\":\"ab\ncd\"}\n" + line},
         {"error", "error", "line:go east@3"}},
        {"too deep", {"{\"a\":" + deep + std::string(40, ']') + "}" + line}, {"error", "line:go east@3"}},
        {"unfinished at the end", {"{\"type\":\"line\""}, {"error"}},
        {"timer and mouse are known, and ignored", {R"({"type":"timer","gen":2}{"type":"mouse","gen":2})"},
         {"ignored@2", "ignored@2"}},
        {"a file chosen, and cancelled",
         {R"({"type":"specialresponse","gen":4,"response":"fileref_prompt","value":"game1"})",
          R"({"type":"specialresponse","gen":5,"response":"fileref_prompt","value":null})"},
         {"special:game1@4", "special:null@5"}},
        {"a file answer that is no name", {R"({"type":"specialresponse","gen":4,"response":"fileref_prompt","value":3})"},
         {"error"}},
        {"a fractional generation matches none", {R"({"type":"refresh","gen":1.5})"}, {"refresh@-1"}},
        {"metrics that are not numbers", {R"({"type":"arrange","gen":1,"metrics":{"width":"wide"}})"}, {"error"}},
        {"negative metrics", {R"({"type":"init","gen":0,"metrics":{"width":-5}})"}, {"error"}},
        {"a zero character cell", {R"({"type":"init","gen":0,"metrics":{"width":80,"charwidth":0}})"}, {"error"}},
        {"init without metrics", {R"({"type":"init","gen":0})"}, {"error"}},
    };
    for (auto &c : cases)
        EXPECT_EQ(readall(c.chunks), c.want) << c.name;

    // Byte by byte, the same events come.
    std::string all = "junk\n" + line + "\n" + R"({"type":"init","gen":0,"metrics":{"width":80}})";
    // Pieces of one byte put a chunk border at each possible place, inside names, numbers and
    // strings too. The five bytes of "junk\n" must still add up to one error, not one for each
    // piece.
    std::vector<std::string> bytes;
    for (char ch : all)
        bytes.emplace_back(1, ch);
    EXPECT_EQ(readall(bytes), (std::vector<std::string>{"error", "line:go east@3", "init@0"}));
    // An unfinished object waits for more until the input ends.
    EXPECT_EQ(readall({"{\"type\":\"line\""}, false), std::vector<std::string>{});
}

TEST(conremreader, ObjectTooLongIsRefused)
{
    // The value alone is CON_REMOBJMAX characters long, so with the braces and names around it the
    // object is certain to exceed the limit.
    std::string big = "{\"type\":\"line\",\"gen\":1,\"value\":\"" + std::string(CON_REMOBJMAX, 'x') + "\"}\n";
    std::vector<std::string> got = readall({big, R"({"type":"refresh","gen":0})"});
    // front() and back() are undefined on an empty vector, so the test has to stop here if nothing
    // came. How many errors the long object costs is left open; the first result and the recovery
    // are what count.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "error");
    EXPECT_EQ(got.back(), "refresh@0");
}

TEST(conremmetrics, StatusWidthFromTheGridCells)
{
    // The width is divided by the grid's cell width and rounded down: 805.5 / 10 gives 80.
    // gridcharwidth wins over charwidth, so 800 / 8 gives 100, and with no cell width given a cell
    // counts as 1. The result is kept from 1 to CON_REMCOLSMAX: 3 / 10 would be 0 and becomes 1,
    // and 1e300 would not fit an int.
    struct {
        const char *metrics;
        int cols;
    } cases[] = {
        {R"({"width":800,"height":480,"charwidth":10,"charheight":12})", 80},
        {R"({"width":80,"height":24})", 80},
        {R"({"width":805.5,"height":480,"charwidth":10})", 80},
        {R"({"width":800,"charwidth":10,"gridcharwidth":8,"buffercharwidth":12})", 100},
        {R"({"width":600.0,"gridcharwidth":7.5})", 80},
        {R"({"width":3,"charwidth":10})", 1},
        {R"({"width":1e300})", CON_REMCOLSMAX},
    };
    for (auto &c : cases) {
        // A new event for each row, so that metrics left out of one row's JSON have their defaults
        // and not the values of the row before.
        conremevent ev;
        std::string err;
        ASSERT_TRUE(conremdecode(std::string(R"({"type":"arrange","gen":1,"metrics":)") + c.metrics + "}", &ev, &err))
            << c.metrics << ": " << err;
        EXPECT_EQ(conremcols(ev.metrics), c.cols) << c.metrics;
    }
}

TEST(conremdisplay, GridLineRoomAtTheLeftScoreAtTheRight)
{
    // The first and last cells stay blank, and the right field is placed over the left one: in 20
    // columns "5/6" leaves 15 cells for the room, with no gap between. A right field that is too
    // long keeps its start, so 4 columns show "0/" of "0/1". Width is counted in characters, not
    // bytes: the "Café" row is 12 cells but 13 bytes.
    struct {
        const char *left, *right;
        int cols;
        const char *line;
    } cases[] = {
        {"Foyer", "0/1", 20, " Foyer          0/1 "},
        {"Foyer", "", 10, " Foyer    "},
        {"Foyer Bar", "", 10, " Foyer Ba "},
        {"", "12/34", 10, "    12/34 "},
        {"A very long room name indeed", "5/6", 20, " A very long roo5/6 "},
        {"Foyer", "a right field wider than the row", 12, " a right fi "},
        {"Café", "1/2", 12, " Café   1/2 "},
        {"Foyer", "0/1", 1, " "},
        {"Foyer", "0/1", 4, " 0/ "},
    };
    for (auto &c : cases) {
        std::string got = conremdisplay::gridline(c.left, c.right, c.cols);
        EXPECT_EQ(got, c.line) << c.left << "|" << c.right << "|" << c.cols;
    }
}

// The story's paragraphs of an update, in the protocol's form.
json storyof(const std::string &update)
{
    // Window 2 is the story. An update without text for it gives a JSON null, which the tests
    // compare with nullptr. A missing "content" ends the same way, since indexing the non-const
    // object adds a null and looping over that does nothing.
    json u = json::parse(update);
    for (const json &c : u["content"])
        if (c["id"] == 2)
            return c["text"];
    return nullptr;
}

TEST(conremdisplay, ParagraphsStylesAndAppends)
{
    conremdisplay d;
    // The literal is split after \x02 because F is a hex digit and would otherwise be taken into
    // the escape. Byte 2 turns the subheader style on and byte 1 turns it off; neither appears in
    // the text sent.
    std::string t = "\x02" "Foyer\x01\nGilt.\n\n>";
    d.text(t.data(), t.size());
    std::string u1 = d.update();
    // An empty line marks the end of an update in the stream.
    EXPECT_EQ(u1.substr(u1.size() - 2), "\n\n");
    EXPECT_EQ(storyof(u1), json::parse(R"([
        {"content":[{"style":"subheader","text":"Foyer"}]},
        {"content":[{"style":"normal","text":"Gilt."}]},
        {},
        {"content":[{"style":"normal","text":">"}]}])"));

    // The command goes on the prompt's line; code-page 437 bytes become
    // UTF-8; blanks before a line end go; an error report is an alert.
    d.echo("look");
    // The echoed command has closed its paragraph itself, so this text starts a new one without a
    // line end before it.
    std::string s = "Caf\x82 ok   \n";
    d.text(s.data(), s.size());
    d.alert(true);
    std::string e = "[VELK-1023: bad]\n";
    d.text(e.data(), e.size());
    d.alert(false);
    d.text(">", 1);
    EXPECT_EQ(storyof(d.update()), json::parse(R"([
        {"append":true,"content":[{"style":"input","text":"look"}]},
        {"content":[{"style":"normal","text":"Café ok"}]},
        {"content":[{"style":"alert","text":"[VELK-1023: bad]"}]},
        {"content":[{"style":"normal","text":">"}]}])"));

    // Text after an update continues the open paragraph; a line end that
    // closes it sends nothing of its own.
    d.text(" more\nnext\n", 11);
    EXPECT_EQ(storyof(d.update()), json::parse(R"([
        {"append":true,"content":[{"style":"normal","text":" more"}]},
        {"content":[{"style":"normal","text":"next"}]}])"));
    EXPECT_EQ(storyof(d.update()), nullptr) << "nothing new";

    // Quotes, backslashes and control characters are escaped.
    d.echo("say \"hi\" \\ \t now");
    // Parsing has already undone the escapes, so the comparison is with the plain text. A raw tab
    // or quote in the update would have made the parse throw.
    EXPECT_EQ(storyof(d.update())[0]["content"][0]["text"], "say \"hi\" \\ \t now");
}

TEST(conremdisplay, UpdatesGenerationsRequestsAndRefresh)
{
    conremdisplay d;
    conremmetrics m;
    // 800 / 10 gives the 80 columns expected below. The status window takes one row of 12, so the
    // story starts at 12 and has 480 - 12 = 468 left.
    m.width = 800;
    m.height = 480;
    m.gridcharwidth = m.buffercharwidth = 10;
    m.gridcharheight = m.buffercharheight = 12;
    d.layout(m);
    d.status("Foyer", 5);
    d.rightstatus("0/0");
    d.text("Hello.\n>", 8);
    d.ask(conremdisplay::want::line, 127);
    json u = json::parse(d.update());
    EXPECT_EQ(u["gen"], 1);
    EXPECT_EQ(u["windows"][0]["gridwidth"], 80);
    EXPECT_EQ(u["windows"][1]["top"], 12.0);
    EXPECT_EQ(u["windows"][1]["height"], 468.0);
    EXPECT_EQ(u["content"][0]["lines"][0]["content"][0]["text"], conremdisplay::gridline("Foyer", "0/0", 80));
    EXPECT_EQ(u["input"], json::parse(R"([{"id":2,"gen":1,"type":"line","maxlen":127}])"));
    EXPECT_FALSE(u.contains("exit"));

    // The request made at generation 1 stands in the next update; the
    // windows are not sent again; the status line is.
    u = json::parse(d.update());
    EXPECT_EQ(u["gen"], 2);
    EXPECT_FALSE(u.contains("windows"));
    EXPECT_EQ(u["input"][0]["gen"], 1);
    EXPECT_EQ(u["content"].size(), 1u);

    // File prompts by purpose.
    struct {
        conask p;
        const char *mode, *type;
    } files[] = {{conask::save, "write", "save"}, {conask::read, "read", "save"},
                 {conask::transcript, "write", "transcript"}};
    // Each file request replaces the request before it, so "input" must be empty while a file is
    // asked for. Saving and restoring share the file type "save" and differ in the mode.
    for (auto &f : files) {
        d.ask(conremdisplay::want::file, 0, f.p);
        u = json::parse(d.update());
        EXPECT_EQ(u["specialinput"]["type"], "fileref_prompt");
        EXPECT_EQ(u["specialinput"]["filemode"], f.mode);
        EXPECT_EQ(u["specialinput"]["filetype"], f.type);
        EXPECT_EQ(u["input"], json::array());
    }

    // A key request, then a refresh: everything again, the story cleared
    // and resent from what is kept.
    d.ask(conremdisplay::want::key);
    // The prompt ">" is still open, so this joins it. In a refresh the paragraph is sent whole, as
    // ">More.", and not as an append to something the cleared window no longer shows.
    d.text("More.\n", 6);
    u = json::parse(d.update(true));
    EXPECT_TRUE(u.contains("windows"));
    EXPECT_EQ(u["content"][1]["clear"], true);
    EXPECT_EQ(u["content"][1]["text"], json::parse(R"([
        {"content":[{"style":"normal","text":"Hello."}]},
        {"content":[{"style":"normal","text":">More."}]}])"));
    EXPECT_EQ(u["input"][0]["type"], "char");
    // A new request takes the generation of the update that first carries it, unlike the standing
    // line request above, which kept 1.
    EXPECT_EQ(u["input"][0]["gen"], u["gen"]);

    d.ask(conremdisplay::want::none);
    u = json::parse(d.update(false, true));
    EXPECT_EQ(u["exit"], true);
    EXPECT_EQ(u["input"], json::array());
}

TEST(conremdisplay, RefreshKeepsTheRecentStoryOnly)
{
    conremdisplay d;
    // With 50 paragraphs more than are kept, numbers 0 to 49 must drop out, so the story runs from
    // 50 to histmax + 49.
    for (size_t i = 0; i < conremdisplay::histmax + 50; ++i) {
        std::string p = "paragraph " + std::to_string(i) + "\n";
        d.text(p.data(), p.size());
        // Updates in between leave some paragraphs already sent and others still waiting at the
        // refresh; both kinds must come back, once and in order.
        if (i % 7 == 0)
            d.update();
    }
    json story = storyof(d.update(true));
    ASSERT_EQ(story.size(), conremdisplay::histmax);
    EXPECT_EQ(story.back()["content"][0]["text"], "paragraph " + std::to_string(conremdisplay::histmax + 49));
    EXPECT_EQ(story.front()["content"][0]["text"], "paragraph 50");
}

} // namespace
