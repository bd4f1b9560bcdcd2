// A small machine for the interpreter tests: game code written in the
// assembler's text form, its functions and objects registered in an
// in-memory cache, a run-time context, an output formatter over a recording
// console and a table of test built-ins.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "builtin/bif.h"
#include "cache/mcm.h"
#include "console/con.h"
#include "support/fakecon.h"
#include "err/err.h"
#include "format/le.h"
#include "gwasm.h"
#include "interp/run.h"
#include "object/obj.h"
#include "object/undo.h"
#include "output/fmt.h"

// Records the text window's output.
using ivmback = fakeback;

// The test built-ins, by number.
enum : uint16_t {
    IVB_SUM = 0,     // pops argc numbers (first on top) and pushes first*100 + second*10 + third...
    IVB_CALL = 1,    // pops a function pointer and calls it with the remaining argc - 1 arguments
    IVB_CHURN = 2,   // no arguments, no result: locks every filler object in turn
    IVB_ARG = 3,     // pops n, pushes argument n of the running function (nil when none)
    IVB_COUNT = 4,
};

struct ivm {
    errcx ec;
    mcmgcxptr g;
    mcmcxptr c;
    runcx rc;
    concx con;
    ivmback *back = nullptr;
    fmtcx fmt;
    bifcx bcx;
    bifentry bifs[IVB_COUNT] = {};
    std::vector<std::vector<uint8_t>> image; // load position i: image[i]
    std::vector<int> loads;                   // loads through the load callback, by position
    std::vector<std::pair<mcmon, uint32_t>> positions; // object, load position
    std::vector<mcmon> fillers;               // objects IVB_CHURN locks
    gwgame game;

    // The deferred-value callback: how often it ran, and what it does.
    int deferred = 0;
    std::function<void(mcmon, propid)> ondefer;

    // swapfp: the cache's swap file (borrowed), or none.
    explicit ivm(uint32_t cachebytes = 4u << 20, uint16_t stack = 200, uint16_t heap = 2048,
                 std::FILE *swapfp = nullptr);
    ivm(const ivm &) = delete;
    ivm &operator=(const ivm &) = delete;
    ~ivm();

    mcmcx *cx() { return c.get(); }
    // How often object n was read from the image.
    int loadsof(mcmon n);

    // Assembles the source and registers every function and object of its
    // OBJ sections; a failure to assemble fails the test.
    void load(const std::string &src);
    // Registers every function and object of an assembled game.
    void load(const gwgame &g);
    // Registers n filler objects of size bytes for IVB_CHURN.
    void addfillers(int n, uint16_t size);

    // Calls function fn with the given arguments (pushed last first) and
    // renders what is left on the stack above where the call began: the
    // values bottom first, separated by spaces, or "error N" when it raised.
    // The stack top goes back to where the call began.
    std::string call(mcmon fn, const std::vector<valslot> &args = {});
    // Evaluates obj.prop as an outside caller does, rendered the same way.
    std::string prop(mcmon obj, propid p, const std::vector<valslot> &args = {});
    // The last error raised by call or prop.
    errframe lasterr;

    // Renders one stack value: 5, nil, true, #12 (object), &fn12, &p40,
    // 'text', [1 'a' #3], frame.
    std::string show(const valslot &v) const;
    std::string showstored(uint8_t type, const uint8_t *p) const;
    // Everything printed so far, the line in progress included.
    std::string printed();

    // The value in force of an object's own property, rendered; "" when none.
    std::string own(mcmon obj, propid p);

private:
    std::string render(valslot *from);
    static void loadcb(void *ctx, uint32_t pos, uint8_t *dst, uint16_t size);
    static void defercb(void *ctx, mcmon obj, propid p);
};

// Assembles a source (a failure fails the test and gives an empty game).
gwgame ivmasm(const std::string &src);

// The code of "function main = 1 ... end" around body, with extra source after it.
std::string ivmmain(const std::string &body, const std::string &extra = "");

// One program of a table: a function body and what calling it must give.
struct ivmcase {
    std::string name;
    std::string body;
    std::string want;
};

// Every case becomes a function (numbered from 100) of one source with extra
// after it, assembled once; each runs in a machine of its own with args.
void ivmruncases(const std::vector<ivmcase> &cases, const std::string &extra = "",
                 const std::vector<valslot> &args = {});

// Raw code bytes in the assembler's form ("bytes 4d 00 ...").
std::string ivmbytes(const std::vector<uint8_t> &b);

// Stack values for arguments.
valslot ivnum(int32_t n);
// The quickened copies of verified bodies the machine has made.
size_t ivmcopies(const runcx &rc);
valslot ivobj(mcmon o);
