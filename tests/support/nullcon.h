// A console back end that shows nothing and has no keyboard: for runs whose
// output nobody reads (benchmarks, fuzz targets).
//
// Header only, without the test framework.
#pragma once
#include <cstddef>

#include "console/con.h"

class nullback : public conback {
public:
    void text(const char *, size_t) override {}
    void status(const char *, size_t) override {}
    void rightstatus(const char *) override {}
    int key() override { return CON_EOF; }
    bool readline(char *, size_t) override { return false; }
    void flush() override {}
};
