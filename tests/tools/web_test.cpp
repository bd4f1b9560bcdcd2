// Publishing a game for the browser: the game script, the single-file page
// and vqc --web. (The page itself is played in a browser by tests/web.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "gw.h"
#include "gwweb.h"
#include "support/run.h"

namespace {

// The object the game script assigns, as JSON.
nlohmann::json scriptobject(const std::string &js)
{
    // The text must hold at least the two closing characters: with fewer, size() - 2 wraps around
    // and substr throws. The EXPECT checks do not stop the function, so the parse still runs after
    // a mismatch and throws if the rest is not JSON.
    const std::string head = "window.vqgame = ";
    EXPECT_EQ(js.compare(0, head.size(), head), 0) << js;
    EXPECT_EQ(js.substr(js.size() - 2), ";\n");
    return nlohmann::json::parse(js.substr(head.size(), js.size() - head.size() - 2));
}

// Each digit adds six bits at the low end of v, and whenever eight or more are waiting the top
// eight go out as a byte. "AQID" has the digits 0, 16, 8 and 3 and gives the bytes 1, 2 and 3.
std::vector<uint8_t> unbase64(const std::string &s)
{
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t v = 0;
    int bits = 0;
    for (char c : s) {
        // Padding ends the data. The two or four bits still waiting are filler and are dropped.
        if (c == '=')
            break;
        size_t d = digits.find(c);
        EXPECT_NE(d, std::string::npos) << "not a base64 digit: " << c;
        // The bits already sent out are not cleared: they move up and fall off the top of v, and
        // the cast to a byte below cuts them away. At most 12 bits are waiting at a time.
        v = v << 6 | static_cast<uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(v >> bits));
        }
    }
    return out;
}

} // namespace

TEST(WebPublish, GameScriptHoldsTheGameBytesAndName)
{
    // Every length modulo 3 (the padding cases), every byte value, and names
    // that would end a string or a script element if written raw.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    const struct {
        std::vector<uint8_t> game;
        std::string name;
    } cases[] = {
        {{}, "empty"},
        {{0}, "one"},
        {{0xff, 0x00}, "two"},
        {{1, 2, 3}, "three"},
        {{0xfb, 0xef, 0xbe, 0x7f}, "four"},
        {all, "quote\" back\\slash </script> & tab\t"},
    };
    for (const auto &c : cases) {
        std::string js = gwwebgamejs(c.game, c.name);
        // An HTML parser ends a script element at its closing tag even inside a string literal, so
        // the pair "</" must not occur anywhere in the script. The parse below shows that the name
        // still comes back unchanged.
        EXPECT_EQ(js.find("</"), std::string::npos) << js;
        nlohmann::json o = scriptobject(js);
        EXPECT_EQ(o["name"], c.name);
        std::string data = o["data"];
        // Base64 is padded to whole groups of four digits: the 256 bytes of the last case make 86
        // groups, 344 digits.
        EXPECT_EQ(data.size() % 4, 0u);
        EXPECT_EQ(unbase64(data), c.game) << c.name;
    }
}

TEST(WebPublish, StemIsTheFileNameWithoutFolderAndExtension)
{
    // A dot in a folder name does not count, a leading dot does not start an extension, and the
    // last dot alone cuts one off. A path that ends in a slash has no file name, and the stem
    // falls back to "game".
    const struct {
        const char *path, *stem;
    } cases[] = {
        {"games/demo.vq", "demo"}, {"demo.vq", "demo"},       {"/a.b/story", "story"},
        {"a/.hidden", ".hidden"},  {"x/two.dots.vq", "two.dots"}, {"dir/", "game"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(gwwebstem(c.path), c.stem) << c.path;
}

TEST(WebPublish, InlineReplacesTheNamedFilesOnly)
{
    std::string page = "<link rel=\"stylesheet\" href=\"a.css\">\n<script src=\"b.js\"></script>\n"
                       "<script src=\"other.js\"></script>\n";
    std::string out = gwwebinline(page, {{"a.css", "p { x: 1 }\n"}, {"b.js", "let b = 1;\n"}});
    EXPECT_EQ(out, "<style>\np { x: 1 }\n</style>\n<script>\nlet b = 1;\n</script>\n"
                   "<script src=\"other.js\"></script>\n");
    // Text that holds the closing tag would end the element early, so it is refused. The missing
    // a.css is not the cause: a file that is not in the list simply stays a reference, as other.js
    // does above.
    EXPECT_THROW(gwwebinline(page, {{"b.js", "s = '</script>';"}}), gwerror);
}

TEST(WebPublish, FolderHoldsThePageAndTheSingleFile)
{
    scratchdir d;
    std::filesystem::create_directory(d.file("core"));
    // The real page, with small stand-ins for the built files.
    std::ifstream in(std::string(VQ_SOURCE_DIR) + "/web/index.html", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A page that could not be opened reads as empty, and everything below would then be checked
    // against nothing.
    ASSERT_FALSE(page.empty());
    d.write("core/index.html", page);
    d.write("core/vq.css", "body { margin: 0 }\n");
    d.write("core/page.js", "start();\n");
    d.write("core/vq.js", "var vqweb = 1;\n");
    // The zero byte would cut the game short if it were handled as a C string.
    const std::vector<uint8_t> game = {'V', 'Q', 0, 1, 2};
    gwwebpublish(d.file("core"), game, "tale", d.file("out"));
    EXPECT_EQ(d.read("out/index.html"), page);
    EXPECT_EQ(d.read("out/vq.js"), "var vqweb = 1;\n");
    EXPECT_EQ(d.read("out/page.js"), "start();\n");
    EXPECT_EQ(d.read("out/game.js"), gwwebgamejs(game, "tale"));
    std::string single = d.read("out/tale.html");
    // The name is searched with its quotes, as it stands in an attribute of the page.
    for (const char *f : {"vq.css", "game.js", "vq.js", "page.js"})
        EXPECT_EQ(single.find(std::string("\"") + f + "\""), std::string::npos) << f << " is still loaded from a file";
    EXPECT_NE(single.find("<style>\nbody { margin: 0 }\n</style>"), std::string::npos);
    EXPECT_NE(single.find(gwwebgamejs(game, "tale")), std::string::npos);
    // Scripts in the order the page loads them: the game, the engine, the page.
    EXPECT_LT(single.find("window.vqgame"), single.find("var vqweb"));
    EXPECT_LT(single.find("var vqweb"), single.find("start();"));

    // A core without the engine is refused, naming the build step.
    std::filesystem::remove(d.file("core/vq.js"));
    try {
        gwwebpublish(d.file("core"), game, "tale", d.file("out2"));
        // Without this a publish that does not throw would pass unnoticed.
        ADD_FAILURE() << "published without the engine";
    } catch (const gwerror &e) {
        EXPECT_NE(std::string(e.what()).find("--target web"), std::string::npos) << e.what();
    }
    // The refusal must leave no output folder behind, not even a partly filled one.
    EXPECT_FALSE(std::filesystem::exists(d.file("out2")));
}

TEST(WebPublish, VqcWebNeedsAnOutputFolder)
{
    scratchdir d;
    d.write("g.vq", "");
    // The first call has no output folder at all. The second names one but combines --web with
    // --bind, and that must end with the same status and the same usage text.
    const std::vector<std::string> misuses[] = {
        {d.file("g.vq"), "--web"},
        {d.file("g.vq"), "--web", "--bind", "-o", d.file("x")},
    };
    for (const auto &args : misuses) {
        runresult r = runprog(builtprog("vqc"), args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("--web -o FOLDER"), std::string::npos) << r.err;
    }
}
