#include "errtest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

#include "format/le.h"

std::string msgimage(const std::vector<msgtext> &ents, uint32_t posbias)
{
    std::string head(2 + 6 * ents.size(), '\0');
    std::string texts;
    auto *h = reinterpret_cast<uint8_t *>(head.data());
    lewr16(h, static_cast<uint16_t>(ents.size()));
    for (size_t i = 0; i < ents.size(); ++i) {
        lewr16(h + 2 + 6 * i, ents[i].code);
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

errtmpdir::errtmpdir()
{
    std::string tpl = (std::filesystem::temp_directory_path() / "vqerrXXXXXX").string();
    if (!mkdtemp(tpl.data()))
        throw std::runtime_error("cannot create a scratch directory");
    path_ = tpl;
}

errtmpdir::~errtmpdir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void errtmpdir::write(const std::string &name, const std::string &bytes) const
{
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + file(name));
}

int msgcrun(const std::string &source, const std::string &output, std::string *err)
{
    std::string errname = output + ".stderr";
    std::string cmd = "'" + std::string(VQ_BINARY_DIR) + "/vqmsgc' '" + source + "' -o '" + output + "' 2>'" +
                      errname + "'";
    int st = std::system(cmd.c_str());
    std::ifstream e(errname, std::ios::binary);
    std::ostringstream ss;
    ss << e.rdbuf();
    *err = ss.str();
    std::remove(errname.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
