// Fuzz target for restoring saved games: any records after a valid header,
// restored into a running test game, must end in nil with a sound state or
// in true with the whole state as it was (every object's record and every
// timer slot). Anything else aborts.
//
//   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVQ_FUZZ=ON -DVQ_TESTS=OFF
//   cmake --build build-fuzz --target sav_fuzz && build-fuzz/sav_fuzz -max_total_time=600 corpus/
//
// The first byte of an input chooses how it is restored: bit 0 into the
// smallest cache with a swap file (else a large one that never swaps), bit
// 1 with a check of the file that agrees with the records (else none, as
// another program writes them), so that the fuzzer's records meet every
// check of their values rather than the file's CRC. The header (signature,
// version, the game's time stamp) is put in front of the rest, so the
// fuzzer spends its time on the records.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../tests/support/playvm.h"
#include "files/sav.h"
#include "format/bifnum.h"
#include "format/crc.h"

namespace {

struct savfuzz {
    std::string dir = "/tmp/vq-sav-fuzz-" + std::to_string(getpid());
    std::string save = dir + "/f.SAV";
    std::unique_ptr<playvm> vms[2];

    savfuzz()
    {
        mkdir(dir.c_str(), 0700);
        playwritegame(playgame, dir + "/play.gam");
        vms[0] = std::make_unique<playvm>(dir + "/play.gam");
        vms[1] = std::make_unique<playvm>(dir + "/play.gam", 32768, 8192, true);
        for (auto &vm : vms) {
            // Something to lose: changed properties, references to an object
            // and a function, a list, and timers.
            vm->setnum(20, 43, 11);
            vm->setstr(22, 41, "lamp");
            const uint8_t list[] = {13, 0, DT_NUMBER, 5, 0, 0, 0, DT_OBJECT, 22, 0, DT_FUNCPTR, 11, 0};
            objstore(vm->cx(), 21, 40, DT_LIST, list, nullptr);
            vm->setfuse(10, 3);
            vm->setdaemon(12, 4);
            vm->notify(21, 42, 0);
        }
    }
    ~savfuzz()
    {
        for (auto &vm : vms)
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
    if (size < 1)
        return 0;
    savfuzz &s = fuzzstate();
    uint8_t mode = data[0];
    playvm &vm = *s.vms[mode & 1];
    std::vector<uint8_t> file(SAV_SIGNATURE, SAV_SIGNATURE + SAV_SIGLEN);
    file.insert(file.end(), SAV_VERSION, SAV_VERSION + SAV_VERLEN);
    file.insert(file.end(), vm.voc.voccxstamp, vm.voc.voccxstamp + SAV_STAMPLEN);
    file.insert(file.end(), data + 1, data + size);
    if (mode & 2) {
        uint32_t crc = crc32(file);
        file.insert(file.end(), SAV_CHECKTAG, SAV_CHECKTAG + sizeof SAV_CHECKTAG);
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    }
    std::FILE *f = std::fopen(s.save.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(file.data(), 1, file.size(), f);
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
