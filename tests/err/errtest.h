// Helpers of the error tests: message files built in memory, scratch
// directories and running the message compiler.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "err/err.h"

struct msgtext {
    uint16_t code;
    std::string text; // stored as given: add the line end yourself
};

// The bytes of a message file with the entries in the given order: count,
// index, texts. Positions count from the file's first byte plus posbias.
std::string msgimage(const std::vector<msgtext> &ents, uint32_t posbias = 0);

using msgfile = std::unique_ptr<std::FILE, errfileclose>;

// An anonymous temporary file holding bytes, positioned at offset at.
msgfile msgtmpfile(const std::string &bytes, long at = 0);

// A fresh directory, removed with its contents when the object goes.
class errtmpdir {
public:
    errtmpdir();
    ~errtmpdir();
    errtmpdir(const errtmpdir &) = delete;
    errtmpdir &operator=(const errtmpdir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const;

private:
    std::string path_;
};

// Runs the built message compiler on source, writing output; returns its exit
// status and what it wrote on standard error.
int msgcrun(const std::string &source, const std::string &output, std::string *err);
