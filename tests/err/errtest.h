// Helpers of the error tests: message files built in memory, scratch
// directories and running the message compiler.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "err/err.h"
#include "support/run.h"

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
using errtmpdir = scratchdir;

// Runs the built message compiler on source, writing output, with -c (the
// check against the table of error codes) when codes is set; returns its exit
// status and what it wrote on standard error.
int msgcrun(const std::string &source, const std::string &output, std::string *err, bool codes = false);
