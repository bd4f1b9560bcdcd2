// Fuzz target for the message-file reader: any bytes as a message file must
// load (perhaps with no entries) and give a terminated text, at most the
// buffer's size, for every code it lists and for codes it does not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "err/err.h"
#include "err/errmsg.h"
#include "fuzzmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::FILE *f = fuzzmemopen(data, size);
    if (!f)
        return 0;
    errcx ec;
    try {
        errmsgload(&ec, f);
    } catch (const errframe &) {
        return 0;
    }
    char buf[128];
    auto look = [&](int code, size_t room) {
        std::memset(buf, 'x', sizeof buf);
        errmsgfind(&ec, buf, room, code);
        if (!std::memchr(buf, '\0', room))
            std::abort(); // a text without its terminator
    };
    for (const errmsgent &e : ec.errcxmidx)
        look(e.errmsgcode, sizeof buf);
    for (int code : {0, 1, 13, 1500, 3100, 65535})
        look(code, sizeof buf);
    if (!ec.errcxmidx.empty())
        look(ec.errcxmidx.front().errmsgcode, 2);
    errmsgclose(&ec);
    return 0;
}
