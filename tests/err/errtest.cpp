/*
 * Builds message files in memory, puts them behind an open temporary stream, and runs the message
 * compiler as a separate program for the error tests.
 */
#include "errtest.h"

#include <stdexcept>

#include "format/le.h"

std::string msgimage(const std::vector<msgtext> &ents, uint32_t posbias)
{
    std::string head(2 + 6 * ents.size(), '\0');
    std::string texts;
    auto *h = reinterpret_cast<uint8_t *>(head.data());
    lewr16(h, static_cast<uint16_t>(ents.size()));
    for (size_t i = 0; i < ents.size(); ++i) {
        lewr16(h + 2 + 6 * i, ents[i].code);
        // Two entries make a head of 14 bytes, so the first text is at 14, plus posbias. texts
        // must not yet hold this entry's text, or the position would point past it.
        lewr32(h + 4 + 6 * i, static_cast<uint32_t>(head.size() + texts.size()) + posbias);
        texts += ents[i].text;
    }
    return head + texts;
}

msgfile msgtmpfile(const std::string &bytes, long at)
{
    msgfile f(std::tmpfile());
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() ||
        std::fseek(f.get(), at, SEEK_SET) != 0)
        throw std::runtime_error("cannot write a temporary file");
    return f;
}

int msgcrun(const std::string &source, const std::string &output, std::string *err, bool codes)
{
    std::vector<std::string> args = {source, "-o", output};
    if (codes)
        args.insert(args.begin(), "-c");
    runresult r = runprog(builtprog("vqmsgc"), args);
    *err = r.err;
    return r.status;
}
