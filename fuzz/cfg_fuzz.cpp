// Fuzz target for the configuration file and the options: any bytes as
// "config.vq" are split into words and parsed as the options in front of a
// game name, as the start-up does; every outcome is settings or the usage
// text (error 1500).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console/con.h"
#include "driver/vqd.h"
#include "err/err.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::FILE *out = std::fopen("/dev/null", "w");
    static std::FILE *in = std::fopen("/dev/null", "r");
    if (!out || !in)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> words{"vq"};
    for (auto &w : os0cfgwords(text))
        words.push_back(std::move(w));

    vqdtopcx top;
    top.con.conback_ = conplainnew(in, out, false);
    // The words alone (the game named in them, or a bound game sought), then
    // followed by a game name as on a command line.
    for (int withname = 0; withname < 2; ++withname) {
        if (withname)
            words.push_back("game");
        vqdsettings set;
        try {
            vqdparse(&top, words, &set);
        } catch (const errframe &fr) {
            if (fr.errfcode != 1500)
                __builtin_trap(); // the options raise nothing but the usage text
        }
    }
    return 0;
}
