// Bound programs: the program's image read up to where its own header says
// it ends, the game appended through gwbindexe.
#include "gwbind.h"

#include <cstdio>
#include <sys/stat.h>
#include <vector>

#include "format/exe.h"
#include "gw.h"

namespace {

// Appends to *out from the stream's current position. fread returns 0 at the end of the file and
// on an error alike, so ferror decides the result.
bool gwbindread(std::FILE *f, std::vector<uint8_t> *out)
{
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    return !std::ferror(f);
}

} // namespace

std::string gwbindvq()
{
    // substr keeps the slash: "/a/b/vqc" gives "/a/b/vq", and a path with no slash gives a bare
    // "vq".
    std::string self = exeprogpath();
    size_t cut = self.find_last_of('/');
    return (cut == std::string::npos ? std::string() : self.substr(0, cut + 1)) + "vq";
}

void gwbindfile(const std::string &program, std::span<const uint8_t> game, const std::string &output)
{
    exefile pf(std::fopen(program.c_str(), "rb"));
    if (!pf)
        throw gwerror("cannot open program " + program);
    // A game already bound lies past end, so passing on only the first end bytes of prog drops it.
    int64_t end = boundimageend(pf.get());
    std::vector<uint8_t> prog;
    if (end < 0 || std::fseek(pf.get(), 0, SEEK_SET) != 0 || !gwbindread(pf.get(), &prog) ||
        static_cast<uint64_t>(end) > prog.size())
        throw gwerror(program + " is not a program image");
    pf.reset();
    std::vector<uint8_t> exe =
        gwbindexe(std::span<const uint8_t>(prog.data(), static_cast<size_t>(end)), game);

    exefile of(std::fopen(output.c_str(), "wb"));
    if (!of)
        throw gwerror("cannot create " + output);
    bool ok = std::fwrite(exe.data(), 1, exe.size(), of.get()) == exe.size();
    // fclose flushes what is still buffered and can fail itself, so it runs even after a short
    // write; release() prevents a second close.
    ok = std::fclose(of.release()) == 0 && ok;
    if (!ok) {
        std::remove(output.c_str());
        throw gwerror("writing " + output + " failed");
    }
    chmod(output.c_str(), 0755);
}
