// Parser benchmark: tokenizing, typing, reading and resolving the phrase of
// "take the small brass key" in a game of 10 objects and in one of 10,000.
// In both games each of "small", "brass" and "key" names four objects and
// only one object has all three; the large game's other objects share
// adjectives and nouns from pools of 200 words (50 objects a word), so its
// hash chains are long. What a command costs should follow the objects its
// words name, not the size of the game.
//
// Instruction counts per command, beside the wall times:
//   valgrind --tool=callgrind --toggle-collect='*parsecmd*'
//       build-bench/bench_parser --benchmark_filter=10000 --benchmark_min_time=0.2
//   (one command line; the inclusive count of parsecmd divided by its calls)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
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

std::string benchgame(int nobj)
{
    std::string s = R"(
property verDoTake
section OBJ
object thing = 1
    seenby = true
    method verDoTake
        args actor
        enter 0
        return
    end
end
object me = 2 : thing
end
object takeVerb = 3
    method dobjusable
        args actor obj seq
        enter 0
        pushtrue
        retval
    end
end
)";
    for (int i = 0; i < nobj; ++i)
        s += "object o" + std::to_string(i) + " = " + std::to_string(10 + i) + " : thing\nend\n";
    s += "section REQ\nplayer me\nsection VOC\nword verb takeVerb 'take'\nword article takeVerb 'the'\n";
    auto word = [&](const char *cls, int obj, const std::string &w) {
        s += std::string("word ") + cls + " o" + std::to_string(obj) + " '" + w + "'\n";
    };
    const char *other[] = {"box", "coin", "ring"};
    const char *metal[] = {"iron", "silver", "gold"};
    word("adjective", 0, "small");
    word("adjective", 0, "brass");
    word("noun", 0, "key");
    for (int i = 0; i < 3; ++i) {
        word("adjective", 1 + i, "small");
        word("noun", 1 + i, other[i]);
        word("adjective", 4 + i, "brass");
        word("noun", 4 + i, other[i]);
        word("adjective", 7 + i, metal[i]);
        word("noun", 7 + i, "key");
    }
    for (int i = 10; i < nobj; ++i) {
        word("adjective", i, "adj" + std::to_string(i % 200));
        word("adjective", i, "tint" + std::to_string((i / 200) % 200));
        word("noun", i, "thing" + std::to_string((i * 7) % 200));
    }
    s += "section $EOF\n";
    return s;
}

struct machine {
    errcx ec;
    fioldr ldr;
    mcmgcxptr g;
    mcmcxptr c;
    voccx voc;
    runcx rc;
    concx con;
    fmtcx fmt;

    explicit machine(int nobj)
    {
        std::vector<uint8_t> bytes;
        std::vector<std::string> errs;
        if (!gwasmfile(benchgame(nobj), "bench.vqa", &bytes, &errs))
            throw std::runtime_error(errs.empty() ? "assembly failed" : errs[0]);
        std::string path = "/tmp/vq-bench-parser-" + std::to_string(getpid()) + ".gam";
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f)
            throw std::runtime_error("cannot write the game");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        g = mcmini(16u << 20, 128, 0, nullptr, &ec);
        c = mcmclient(g.get(), 128, fiogetobj, &ldr, objrevert, nullptr);
        mcmsetrevert(c.get(), objrevert, c.get());
        vocsetup(&voc, &ec, c.get(), &rc, nullptr);
        runinit(&rc, &ec, c.get(), 200, 2048);
        rc.runcxvoc = &voc;
        con.conback_ = std::make_unique<nullback>();
        con.conlinewidth = 80;
        fmtinit(&fmt, &con);
        runsetout(&rc, &fmt);
        fiohooks hooks;
        hooks.run = &rc;
        fioresult res;
        fiord(&ldr, &ec, c.get(), &voc, path, "", 0, hooks, &res);
        std::remove(path.c_str());
    }
    ~machine()
    {
        fioclose(&ldr);
        c.reset();
        g.reset();
    }
};

// One command: tokens, types, the phrase after the verb, its resolution.
// The object resolved, or none.
[[gnu::noinline]] mcmon parsecmd(machine &m, const char *line)
{
    char buf[VOC_TOKBUFSIZE];
    char *toks[VOC_MAXTOKS];
    uint16_t types[VOC_MAXTOKS];
    char cmd[VOC_CMDSIZE];
    npent np[VOC_NPLISTSIZE];
    npent out[VOC_NPLISTSIZE];
    int n = voclex(&m.voc, line, buf, toks, true);
    if (n <= 0)
        return MCMON_NONE;
    toks[n] = nullptr;
    if (vocwtype(&m.voc, buf, toks, types, cmd))
        return MCMON_NONE;
    int next = 0;
    if (vocnplist(&m.voc, toks, types, 1, &next, np, true, false) <= 0)
        return MCMON_NONE;
    if (vocresolve(&m.voc, out, np, PRP_DOBJCHOICES, PRP_DOBJUSABLE, 36, MCMON_NONE, MCMON_NONE, 3, MCMON_NONE,
                   cmd))
        return MCMON_NONE;
    return voccount(out) == 1 ? out[0].npobj : MCMON_NONE;
}

void BM_takekey(benchmark::State &st)
{
    machine m(static_cast<int>(st.range(0)));
    if (parsecmd(m, "take the small brass key") != 10) {
        st.SkipWithError("the command did not resolve to the small brass key");
        return;
    }
    for (auto _ : st)
        benchmark::DoNotOptimize(parsecmd(m, "take the small brass key"));
}
BENCHMARK(BM_takekey)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
