// The machine of the command-dispatch tests: the parser tests' machine (a
// vqasm game loaded by the real loader, the command reader over an in-memory
// console) with the timer tables, an undo log whose client records are the
// timers', and the built-in table. A command is given as the sentence reader
// would give it: the verb's words, the preposition, and the phrases of each
// list read by the noun-phrase reader from their own token buffers.
#pragma once
#include <string>

#include "builtin/bif.h"
#include "exec/tmr.h"
#include "object/undo.h"
#include "parser/pfix.h"

struct cmdfix : pfix {
    tmrcx timers;
    objucxptr undo;
    biftable tab;
    bifcx bcx;

    // The lists and the token buffers their entries point into.
    struct phr {
        char buf[VOC_TOKBUFSIZE] = {};
        char *toks[VOC_MAXTOKS] = {};
        uint16_t types[VOC_MAXTOKS] = {};
        npent list[VOC_NPLISTSIZE];
    };
    phr d, i;
    char cmdbuf[VOC_CMDSIZE] = {};

    explicit cmdfix(const std::string &src);

    // One command: "verb [particle]", the direct phrases, the preposition's
    // object name and the indirect phrases (either list may be empty); the
    // actor by name, or none. The result of cmdrun, or -code when an error
    // left it (the error is in lasterr).
    int run(const std::string &verb, const std::string &dobjs = "", const std::string &prep = "",
            const std::string &iobjs = "", const std::string &actor = "");
    // Adds a daemon (the function by name, argument nil).
    void daemon(const std::string &fn);
    // Adds a fuse (the function by name, the turns, argument nil).
    void fuse(const std::string &fn, int16_t turns);
    // The list as object names, or "!" for an entry without one.
    std::string names(const npent *l) const;
};
