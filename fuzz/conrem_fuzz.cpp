// Fuzz target for the remote console's event reader: any bytes, fed in
// pieces of sizes taken from the input itself, must give events or errors
// (never a crash, a hang or a read past the buffer), and every event must
// be something the display can be driven with: the updates it then writes
// are JSON objects with rising generations and a status line exactly as
// wide as the display.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "console/conrem.h"

namespace {

size_t fuzzu8len(const std::string &s)
{
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    conremreader rd;
    conremdisplay disp;
    int64_t gen = 0;
    auto drive = [&] {
        conremevent ev;
        std::string err;
        for (;;) {
            conremreader::result r = rd.next(&ev, &err);
            if (r == conremreader::result::none)
                return;
            if (r == conremreader::result::error) {
                if (err.empty())
                    std::abort(); // a fault must say what it is
                continue;
            }
            switch (ev.type) {
            case conremtype::init:
            case conremtype::arrange:
                disp.layout(ev.metrics);
                break;
            case conremtype::line:
                disp.echo(ev.value);
                disp.ask(conremdisplay::want::line, 127);
                break;
            case conremtype::key:
                disp.text(ev.value.data(), ev.value.size());
                disp.ask(conremdisplay::want::key);
                break;
            case conremtype::special:
                disp.status(ev.value.data(), ev.value.size());
                disp.ask(conremdisplay::want::file, 0, ev.valuenull ? conask::read : conask::save);
                break;
            default:
                break;
            }
            nlohmann::json u = nlohmann::json::parse(disp.update(ev.type == conremtype::refresh), nullptr, false);
            if (!u.is_object() || u["gen"] != ++gen)
                std::abort();
            const nlohmann::json &grid = u["content"][0]["lines"][0]["content"][0]["text"];
            if (!grid.is_string() || fuzzu8len(grid.get<std::string>()) !=
                                         static_cast<size_t>(conremcols(disp.metrics())))
                std::abort();
        }
    };
    size_t i = 0;
    while (i < size) {
        // The first byte of each piece gives the piece's length, 1 to 256.
        size_t n = data[i++] + 1u;
        if (n > size - i)
            n = size - i;
        rd.feed(reinterpret_cast<const char *>(data + i), n);
        i += n;
        drive();
    }
    rd.feedeof();
    drive();
    return 0;
}
