// Fuzz target for restoring saved games: any bytes after a valid header,
// restored into a running test game, must end in nil with a sound state or
// in true with the whole state as it was (every object's record and every
// timer slot). Anything else aborts.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVQ_FUZZ=ON -DVQ_TESTS=OFF
//   cmake --build build-fuzz --target sav_fuzz && build-fuzz/sav_fuzz -max_total_time=600 corpus/
//
// The header (signature, version, the game's time stamp) is put in front of
// every input, so the fuzzer spends its time on the records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../tests/support/playvm.h"
#include "files/sav.h"
#include "format/bifnum.h"

namespace {

struct savfuzz {
    std::string dir = "/tmp/vq-sav-fuzz-" + std::to_string(getpid());
    std::string save = dir + "/f.SAV";
    std::unique_ptr<playvm> vm;

    savfuzz()
    {
        mkdir(dir.c_str(), 0700);
        playwritegame(playgame, dir + "/play.gam");
        vm = std::make_unique<playvm>(dir + "/play.gam");
        // Something to lose: changed properties and timers.
        vm->setnum(20, 43, 11);
        vm->setstr(22, 41, "lamp");
        vm->setfuse(10, 3);
        vm->notify(21, 42, 0);
    }
    ~savfuzz()
    {
        vm.reset();
        std::remove(save.c_str());
        std::remove((dir + "/play.gam").c_str());
        rmdir(dir.c_str());
    }
};

savfuzz &fuzzstate()
{
    static savfuzz s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    savfuzz &s = fuzzstate();
    playvm &vm = *s.vm;
    std::FILE *f = std::fopen(s.save.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(SAV_SIGNATURE, 1, SAV_SIGLEN, f);
    std::fwrite(SAV_VERSION, 1, SAV_VERLEN, f);
    std::fwrite(vm.voc.voccxstamp, 1, SAV_STAMPLEN, f);
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::vector<uint8_t> before = vm.view();
    int r = vm.restore(s.save);
    if (r == -1) {
        if (!vm.sound())
            std::abort();
    } else if (r == -2) {
        if (vm.view() != before)
            std::abort();
    } else {
        std::abort(); // an error escaped the restore
    }
    return 0;
}
