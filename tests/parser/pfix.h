// The parser tests' machine: a game in the assembler's text form, loaded by
// the game-file loader into a cache, a run-time context and a parser
// context; an output formatter over a recording console; the command reader
// playing the player's lines from a list.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "cache/mcm.h"
#include "driver/cmdscr.h"
#include "err/err.h"
#include "files/fio.h"
#include "interp/run.h"
#include "output/fmt.h"
#include "parser/voc.h"
#include "parser/vocab.h"
#include "support/fakecon.h"
#include "support/run.h"

struct pfix {
    errcx ec;
    scratchdir dir;
    fioldr ldr;
    mcmgcxptr g;
    mcmcxptr c;
    voccx voc;
    runcx rc;
    fakecon con;
    fmtcx fmt;
    scrcx scr;
    // Object names of the source ("object NAME = N", "function NAME = N").
    std::map<std::string, mcmon> num;
    std::map<mcmon, std::string> name;

    // The last line read, and its tokens.
    char line[VOC_CMDSIZE] = {};
    char buf[VOC_TOKBUFSIZE] = {};
    char *toks[VOC_MAXTOKS] = {};
    uint16_t types[VOC_MAXTOKS] = {};
    char cmd[VOC_CMDSIZE] = {};
    npent np[VOC_NPLISTSIZE];
    npent res[VOC_NPLISTSIZE];

    // Assembles and loads the game; a failure fails the test.
    explicit pfix(const std::string &src);
    pfix(const pfix &) = delete;
    pfix &operator=(const pfix &) = delete;
    ~pfix();

    // The player's next lines.
    void answers(const std::vector<std::string> &lines);
    // Everything printed so far (the line in progress included), then forgotten.
    std::string out();

    // Tokenizes text (lower-casing): the count, or -1.
    int lex(const std::string &text);
    // The tokens of the last lex, one string each; a string token as "<text>/len".
    std::vector<std::string> tokens() const;
    // lex and vocwtype: the result of vocwtype, or -1 when lex failed.
    int typed(const std::string &text);
    // Tokenizes, types and reads a list of phrases (list flag set).
    int phrases(const std::string &text, bool silent = false);
    // The entries of np rendered: object name, or ALL / IT / NUM:3 / STR:text,
    // with "+except" and "+plural", separated by spaces.
    std::string shownp() const;
    // Reads the phrases of text and resolves them for the verb (as direct
    // objects with the given check property): 0 or 1 as vocresolve, or -1
    // when the phrases were not read.
    int resolve(const std::string &text, const std::string &verb, propid check, const std::string &actor = "");
    // The objects of res by name.
    std::string showres() const;

    mcmon n(const std::string &s) const;
    std::string objname(mcmon o) const;
    // An object's PRP_OBJVALUE, rendered: 12, 'text', or "" when none.
    std::string value(const std::string &obj);
    // What an error left: its code (0 when none was raised).
    errframe lasterr;
};

// The usual small game: an actor, keys, a lamp, a verb that takes things.
// extra is added to the OBJ section; req and voc lines are added to theirs.
std::string pgame(const std::string &extra = "", const std::string &req = "", const std::string &voc = "",
                  const std::string &sections = "");
