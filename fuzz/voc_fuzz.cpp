// Fuzz target for the parser: the first line of the input is a command, the
// lines after it are the player's answers to whatever the parser asks (the
// "oops" line, "Which ... do you mean"). The command is tokenized, typed,
// read as a list of noun phrases and resolved against a small game; any
// input must end in tokens, a parser message or an error.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVQ_FUZZ=ON -DVQ_TESTS=OFF
//   cmake --build build-fuzz --target voc_fuzz && build-fuzz/fuzz/voc_fuzz -max_total_time=60
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "../tests/support/nullcon.h"
#include "cache/mcm.h"
#include "console/con.h"
#include "err/err.h"
#include "files/fio.h"
#include "format/prp.h"
#include "gwasm.h"
#include "interp/run.h"
#include "object/obj.h"
#include "output/fmt.h"
#include "parser/voc.h"
#include "parser/vocab.h"

namespace {

// Keys and books that share words, a lamp that is also "brass", an object
// too far to use, objects for numbers and strings, a message hook that
// rewords one message, and a verb whose tests the parser calls.
const char *game = R"(
property verDoTake, far
section OBJ
function pardon = 90
    enter 0
    say 'Pardon?'
    return
end
function perr = 91
    args num text
    enter 0
    getlcl num
    pushnum 9
    jne pass
    pushstr 'Nothing called "%s" here. %d %c %s'
    retval
pass:
    pushnil
    retval
end
object thing = 10
    seenby = true
    showdefname = "a thing"
    showname = "thing"
    method verDoTake
        args actor
        enter 0
        getpself 0 far
        jf ok
        say 'Too far.'
    ok:
        return
    end
    method unreachable
        args actor
        enter 0
        say 'Out of reach.'
        return
    end
end
object me = 11 : thing
end
object brassKey = 20 : thing
end
object ironKey = 21 : thing
end
object lamp = 22 : thing
end
object redBook = 24 : thing
    far = true
end
object blueBook = 25 : thing
    far = true
end
object hidden = 26 : thing
    seenby = nil
    far = true
end
object strObj = 30 : thing
end
object numObj = 31 : thing
end
object takeVerb = 5
    dobjchoices = [brassKey ironKey lamp redBook]
    method dobjusable
        args actor obj seq
        enter 0
        getlcl obj
        getp 0 far
        not
        retval
    end
end
section REQ
player me
strobj strObj
numobj numObj
emptyfn pardon
perrfn perr
section CMPD
compound 'out' 'of' 'outof'
section VOC
word noun brassKey 'key'
word adjective brassKey 'brass'
word plural brassKey 'keys'
word noun ironKey 'key'
word adjective ironKey 'iron'
word plural ironKey 'keys'
word noun lamp 'lamp'
word adjective lamp 'brass'
word noun redBook 'book'
word adjective redBook 'red'
word plural redBook 'books'
word noun blueBook 'book'
word adjective blueBook 'blue'
word plural blueBook 'books'
word noun hidden 'ghost'
word adjective hidden '5'
word noun lamp 'mr.'
word adjective lamp 'pile'
word noun ironKey 'pile'
word noun me 'me'
word verb takeVerb 'take'
word preposition takeVerb 'in'
word article takeVerb 'the'
section $EOF
)";

struct machine {
    errcx ec;
    fioldr ldr;
    mcmgcxptr g;
    mcmcxptr c;
    voccx voc;
    runcx rc;
    concx con;
    fmtcx fmt;
    std::deque<std::string> lines;
    bool ok = false;

    static int read(void *ctx, const char *, char *buf, size_t size)
    {
        auto *m = static_cast<machine *>(ctx);
        buf[0] = '\0';
        if (m->lines.empty())
            return 1;
        std::string l = m->lines.front();
        m->lines.pop_front();
        size_t n = l.size() < size - 1 ? l.size() : size - 1;
        std::memcpy(buf, l.data(), n);
        buf[n] = '\0';
        return 0;
    }

    machine()
    {
        std::vector<uint8_t> bytes;
        std::vector<std::string> errs;
        if (!gwasmfile(game, "voc_fuzz.vqa", &bytes, &errs)) {
            for (const std::string &e : errs)
                std::fprintf(stderr, "%s\n", e.c_str());
            return;
        }
        std::string path = "/tmp/vq-voc-fuzz-" + std::to_string(getpid()) + ".gam";
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f)
            return;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);

        g = mcmini(4u << 20, 128, 0, nullptr, &ec);
        c = mcmclient(g.get(), 128, fiogetobj, &ldr, objrevert, nullptr);
        mcmsetrevert(c.get(), objrevert, c.get());
        vocsetup(&voc, &ec, c.get(), &rc, nullptr);
        runinit(&rc, &ec, c.get(), 200, 2048);
        rc.runcxvoc = &voc;
        con.conback_ = std::make_unique<nullback>();
        con.conlinewidth = 80;
        fmtinit(&fmt, &con);
        runsetout(&rc, &fmt);
        voc.voccxread = read;
        voc.voccxreadcx = this;
        fiohooks hooks;
        hooks.run = &rc;
        fioresult res;
        try {
            fiord(&ldr, &ec, c.get(), &voc, path, "", 0, hooks, &res);
        } catch (const errframe &fr) {
            std::fprintf(stderr, "the fuzz game does not load: %d\n", fr.errfcode);
            std::remove(path.c_str());
            return;
        }
        std::remove(path.c_str());
        ok = true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static machine m;
    if (!m.ok)
        __builtin_trap();

    // Lines: the command first, then the answers.
    m.lines.clear();
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    std::vector<std::string> lines;
    while (at <= in.size() && lines.size() < 16) {
        size_t e = in.find('\n', at);
        if (e == std::string::npos)
            e = in.size();
        lines.push_back(in.substr(at, e - at));
        at = e + 1;
    }
    std::string cmdline = lines[0].substr(0, VOC_CMDSIZE - 1);
    cmdline = cmdline.substr(0, std::strlen(cmdline.c_str()));
    for (size_t i = 1; i < lines.size(); ++i)
        m.lines.push_back(lines[i]);

    voccx &v = m.voc;
    v.voccxpending = 0;
    v.voccxpit = 22;
    v.voccxpher = MCMON_NONE;
    v.voccxpthcnt = 2;
    v.voccxpthem[0] = 24;
    v.voccxpthem[1] = 21;
    runreset(&m.rc);
    fmtunhide(&m.fmt);

    char buf[VOC_TOKBUFSIZE];
    char *toks[VOC_MAXTOKS];
    uint16_t types[VOC_MAXTOKS];
    char cmd[VOC_CMDSIZE] = {};
    npent np[VOC_NPLISTSIZE];
    npent out[VOC_NPLISTSIZE];
    try {
        int n = voclex(&v, cmdline.c_str(), buf, toks, true);
        if (n <= 0)
            return 0;
        toks[n] = nullptr;
        if (vocwtype(&v, buf, toks, types, cmd))
            return 0;
        // Every start index silently, then the list from the first token.
        for (int i = 0; toks[i]; ++i) {
            int next = 0;
            vocnplist(&v, toks, types, i, &next, np, true, true);
        }
        int next = 0;
        int r = vocnplist(&v, toks, types, 0, &next, np, true, false);
        if (r <= 0)
            return 0;
        if (voccount(np) != r)
            __builtin_trap();
        if (vocresolve(&v, out, np, PRP_DOBJCHOICES, PRP_DOBJUSABLE, 36, MCMON_NONE, MCMON_NONE, 5, MCMON_NONE,
                       cmd) == 0) {
            int k = voccount(out);
            for (int i = 0; i < k; ++i)
                if (out[i].npobj == MCMON_NONE || out[i].npflags != 0)
                    __builtin_trap();
        } else if (!npisend(out[0])) {
            __builtin_trap();
        }
    } catch (const errframe &) {
        // An error raised by game code: the parser's lists must be sound.
        if (!npisend(out[0]) && voccount(out) > VOC_MAXNP)
            __builtin_trap();
    }
    return 0;
}
