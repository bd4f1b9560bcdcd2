// The machine of the timer and command-execution tests: game code in the
// assembler's text form in an in-memory cache, a run-time context with the
// run-time's own built-in table, a parser context with its timer tables and
// no required objects, an undo log whose client records are theirs, and a
// formatter writing into a string.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin/bif.h"
#include "cache/mcm.h"
#include "console/con.h"
#include "err/err.h"
#include "exec/tmr.h"
#include "interp/run.h"
#include "object/undo.h"
#include "output/fmt.h"
#include "parser/voc.h"
#include "support/fakecon.h"

struct tmrvm {
    errcx ec;
    std::vector<std::vector<uint8_t>> image; // load position i: image[i]
    mcmgcxptr g;
    mcmcxptr c;
    runcx rc;
    voccx voc;
    tmrcx timers;
    objucxptr undo;
    concx con;
    fakeback *back = nullptr;
    fmtcx fmt;
    biftable tab;
    bifcx bcx;

    // undosize 0: no undo log.
    explicit tmrvm(uint16_t undosize = 4096, uint16_t heap = 2048);
    tmrvm(const tmrvm &) = delete;
    tmrvm &operator=(const tmrvm &) = delete;
    ~tmrvm();

    // Assembles the source and registers its functions and objects; a
    // failure to assemble fails the test.
    void load(const std::string &src);

    // Calls built-in idx with the arguments, the first written first
    // (pushed last first), from a reset stack. The result is what the call
    // left on the stack, or "error N". Arguments and results are written
    // 7, nil, true, #20 (object), &fn10 (function), &p50 (property),
    // 'text', [1 2] (a list of numbers).
    std::string bif(uint16_t idx, const std::vector<std::string> &args = {});
    // Calls function fn with no arguments from a reset stack, rendered the same way.
    std::string call(mcmon fn);
    // Evaluates obj.prop with the arguments, rendered the same way.
    std::string prop(mcmon obj, propid p, const std::vector<std::string> &args = {});
    // The turn end from a reset stack: "" or "error N".
    std::string turnend();

    // What was printed since the last look.
    std::string printed();

    // The used slots of a table, "index:object/value/property/turns" each,
    // separated by spaces.
    std::string slots(const tmrtab *t);
    // The stored form of every slot of a table, used or free.
    std::vector<uint8_t> image11(const tmrtab *t);
    uint16_t count(const tmrtab *t) const;

    std::string show(const valslot &v) const;

private:
    void push(const std::string &a);
    std::string run(const std::vector<std::string> &args, void (*f)(tmrvm *, int, const void *), const void *arg);
    static void loadcb(void *ctx, uint32_t pos, uint8_t *dst, uint16_t size);
};
