// Games published for the browser: the page's files copied from the web
// build, the game written as a script, and the single-file form inlined.
#include "gwweb.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

#include "format/exe.h"
#include "gw.h"

namespace {

// The page's files, in the order index.html loads them.
const char *const gwwebfiles[] = {"vq.css", "game.js", "vq.js", "page.js"};

// Returns the file's bytes unchanged: binary mode leaves line ends alone, and an empty file gives
// an empty string.
std::string gwwebread(const std::string &path)
{
    exefile f(std::fopen(path.c_str(), "rb"));
    if (!f)
        throw gwerror("cannot open " + path);
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        out.append(buf, n);
    // fread returns 0 at the end of the file and on an error alike, so ferror is what tells a
    // complete read from one that broke off.
    if (std::ferror(f.get()))
        throw gwerror("cannot read " + path);
    return out;
}

// Replaces whatever stood at path. A failed write raises gwerror after trying to remove the
// incomplete file, so that a broken page is not left looking like a finished one.
void gwwebwrite(const std::string &path, const std::string &text)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw gwerror("cannot create " + path);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered bytes may reach the disk only in fclose, so its result counts too. It stands before
    // ok in the expression so that the stream is closed even after a short write.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(path.c_str());
        throw gwerror("cannot write " + path);
    }
}

// A JSON string: the name is the player's file name, any bytes at all.
std::string gwwebquote(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string gwwebbase64(std::span<const uint8_t> b)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    out.reserve((b.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= b.size(); i += 3) {
        uint32_t v = uint32_t{b[i]} << 16 | uint32_t{b[i + 1]} << 8 | b[i + 2];
        for (int k = 18; k >= 0; k -= 6)
            out += digits[(v >> k) & 63];
    }
    // One or two bytes are left over, padded with zero bits. The single byte 0x4D gives v =
    // 0x4D0000, digits 19 and 16, hence TQ==.
    if (size_t rest = b.size() - i) {
        uint32_t v = uint32_t{b[i]} << 16 | (rest == 2 ? uint32_t{b[i + 1]} << 8 : 0);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += rest == 2 ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Replaces the first occurrence of what in s; false when there is none.
bool gwwebreplace(std::string *s, const std::string &what, const std::string &with)
{
    size_t at = s->find(what);
    if (at == std::string::npos)
        return false;
    s->replace(at, what.size(), with);
    return true;
}

} // namespace

// A program path of /usr/bin/vqc gives /usr/bin/webcore; a path without a slash gives the relative
// name webcore.
std::string gwwebcore()
{
    std::string self = exeprogpath();
    size_t cut = self.find_last_of('/');
    return (cut == std::string::npos ? std::string() : self.substr(0, cut + 1)) + "webcore";
}

// Only the last extension goes: dir/a.b.t gives a.b. A dot in first place is kept as part of the
// name, and a path ending in a slash gives game.
std::string gwwebstem(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        base.resize(dot);
    return base.empty() ? std::string("game") : base;
}

std::string gwwebgamejs(std::span<const uint8_t> game, const std::string &name)
{
    return "window.vqgame = {\"name\": " + gwwebquote(name) + ", \"title\": " + gwwebquote(name) +
           ",\n\"data\": \"" + gwwebbase64(game) + "\"};\n";
}

std::string gwwebinline(const std::string &html, const std::map<std::string, std::string> &files)
{
    std::string out = html;
    for (const auto &[name, text] : files) {
        if (gwwebreplace(&out, "<link rel=\"stylesheet\" href=\"" + name + "\">", "<style>\n" + text + "</style>"))
            continue;
        // Files that replaced a stylesheet link have already gone on to the next one, so this test
        // does not hold back a style text.
        if (text.find("</script") != std::string::npos)
            throw gwerror(name + " cannot be put inline: it holds the end of a script element");
        gwwebreplace(&out, "<script src=\"" + name + "\"></script>", "<script>\n" + text + "</script>");
    }
    return out;
}

void gwwebpublish(const std::string &core, std::span<const uint8_t> game, const std::string &name,
                  const std::string &outdir)
{
    struct stat st;
    // Tested before mkdir, so that an unbuilt page leaves no new folder behind.
    if (::stat((core + "/vq.js").c_str(), &st) != 0)
        throw gwerror("the page is not built in " + core + " (cmake --build build --target web makes it)");
    if (::mkdir(outdir.c_str(), 0777) != 0 && errno != EEXIST)
        throw gwerror("cannot make the folder " + outdir);
    std::string page = gwwebread(core + "/index.html");
    // All texts are gathered before the first is written, so a source file that cannot be read
    // stops the work before a page file in outdir is touched. game.js is made here from the game,
    // not copied from core.
    std::map<std::string, std::string> files;
    for (const char *f : gwwebfiles)
        files[f] = std::string(f) == "game.js" ? gwwebgamejs(game, name) : gwwebread(core + "/" + f);
    for (const auto &[f, text] : files)
        gwwebwrite(outdir + "/" + f, text);
    gwwebwrite(outdir + "/index.html", page);
    // The single file is named after the game, never over the folder's page.
    gwwebwrite(outdir + "/" + (name == "index" ? "index-all" : name) + ".html", gwwebinline(page, files));
}
