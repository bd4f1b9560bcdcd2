// The error codes: every number the run-time raises, and the numbered texts
// of the message file that are not errors (the usage lines), in one table.
//
// Each row is X(code, name, kind, args, raisers):
//   code     the number, shown to the player as "[VELK-code: ...]";
//   name     the enumerator raise sites use (errsig takes nothing else);
//   kind     ERRK_ERROR: shown when it reaches a handler that reports errors;
//            ERRK_SIGNAL: control flow, caught by the run-time itself and
//            normally never shown; ERRK_TEXT: a text of the message file that
//            is never raised;
//   args     the conversions its text must hold, in order: one letter per
//            argument the raiser stores ("d" a number, "s" a text);
//   raisers  the source folders that raise it (for a code whose raiser is not
//            written yet, the folder that is to raise it).
//
// The message compiler checks the message source against this table when it
// builds the message file: every row needs a text whose conversions are
// exactly args, and every text needs a row. Rows stay sorted by code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#define ERRCODE_TABLE(X)                                                                          \
    /* Memory, cache and swap file. */                                                            \
    X(1,    ERR_NOMEM,      ERRK_ERROR,  "",  "err cache object interp parser builtin")  /* memory exhausted */ \
    X(2,    ERR_SWAPSEEK,   ERRK_ERROR,  "",  "cache")    /* seeking in the swap file failed */   \
    X(3,    ERR_SWAPREAD,   ERRK_ERROR,  "",  "cache")    /* reading an object back failed */     \
    X(5,    ERR_LOCKMOVE,   ERRK_ERROR,  "",  "cache")    /* a resize must move an object locked more than once */ \
    X(6,    ERR_SWAPFULL,   ERRK_ERROR,  "",  "cache")    /* the swap file's size limit is reached */ \
    X(7,    ERR_SWAPWRITE,  ERRK_ERROR,  "",  "cache")    /* writing failed twice, with a packing between */ \
    X(9,    ERR_OBJINUSE,   ERRK_ERROR,  "",  "cache")    /* object number already in use */      \
    X(10,   ERR_NOOBJNUM,   ERRK_ERROR,  "",  "cache")    /* no free object number left */        \
    X(11,   ERR_CACHEFULL,  ERRK_ERROR,  "",  "cache")    /* out of memory after compacting and discarding */ \
    X(12,   ERR_NOMOVE,     ERRK_ERROR,  "",  "cache")    /* no block for a resized object to move to */ \
    X(13,   ERR_SWAPCREATE, ERRK_ERROR,  "s", "cache")    /* the swap file cannot be created: its path */ \
    X(14,   ERR_NOENTRY,    ERRK_ERROR,  "",  "cache")    /* no free cache table entry left */    \
    X(15,   ERR_NOLOAD,     ERRK_ERROR,  "",  "cache")    /* not in memory and no load callback */ \
    X(16,   ERR_FREELOCK,   ERRK_ERROR,  "",  "cache")    /* freeing an object that is still locked */ \
    /* Undo log. */                                                                               \
    X(200,  ERR_UNDOBIG,    ERRK_ERROR,  "",  "object")   /* a record larger than the whole log */ \
    X(201,  ERR_UNDONONE,   ERRK_ERROR,  "",  "object")   /* nothing to undo */                   \
    X(202,  ERR_UNDONOSAVE, ERRK_ERROR,  "",  "object")   /* the log ends before a savepoint */   \
    /* Parser tables and built-in table. */                                                       \
    X(450,  ERR_INHDUP,     ERRK_ERROR,  "",  "parser")   /* an inheritance record added twice */ \
    X(502,  ERR_CONTLONG,   ERRK_ERROR,  "",  "builtin")  /* a contents list beyond 32767 bytes */ \
    X(505,  ERR_BIFTABLE,   ERRK_ERROR,  "",  "builtin")  /* the built-in table overflows */      \
    /* Game file. */                                                                              \
    X(606,  ERR_GAMOPEN,    ERRK_ERROR,  "",  "files")    /* the game file cannot be opened */    \
    X(607,  ERR_GAMREAD,    ERRK_ERROR,  "",  "files")    /* reading failed: too short or damaged */ \
    X(608,  ERR_GAMSIG,     ERRK_ERROR,  "",  "files")    /* wrong signature */                   \
    X(609,  ERR_GAMSEC,     ERRK_ERROR,  "",  "files")    /* a section of an unknown name */      \
    X(610,  ERR_GAMTYPE,    ERRK_ERROR,  "",  "files")    /* an object record of an unknown type */ \
    X(611,  ERR_GAMVER,     ERRK_ERROR,  "",  "files")    /* wrong version text */                \
    X(612,  ERR_GAMLOAD,    ERRK_ERROR,  "",  "files")    /* reading an object failed */          \
    X(613,  ERR_GAMSIZE,    ERRK_ERROR,  "",  "files")    /* object data larger than its block */ \
    X(614,  ERR_GAMXFCN,    ERRK_ERROR,  "",  "files")    /* external function before its table */ \
    /* Values, the interpreter and calls. */                                                      \
    X(1001, ERR_STKOVF,     ERRK_ERROR,  "",  "interp")   /* value stack full, or bodies nested too deep */ \
    X(1002, ERR_HEAPOVF,    ERRK_ERROR,  "",  "object interp")          /* heap full after compaction */ \
    X(1003, ERR_REQNUM,     ERRK_ERROR,  "",  "object interp")          /* a number was expected */ \
    X(1004, ERR_STKUND,     ERRK_ERROR,  "",  "interp")   /* the stack is empty when a value is needed */ \
    X(1005, ERR_REQLOG,     ERRK_ERROR,  "",  "interp builtin")         /* true or nil was expected */ \
    X(1006, ERR_INVCMP,     ERRK_ERROR,  "",  "object")   /* values that cannot be ordered */     \
    X(1007, ERR_REQSTR,     ERRK_ERROR,  "",  "object interp")          /* a string was expected */ \
    X(1008, ERR_INVADD,     ERRK_ERROR,  "",  "object")   /* values that cannot be added */       \
    X(1009, ERR_INVSUB,     ERRK_ERROR,  "",  "object")   /* values that cannot be subtracted */  \
    X(1010, ERR_REQOBJ,     ERRK_ERROR,  "",  "cache interp")           /* an object was expected */ \
    X(1011, ERR_REQFN,      ERRK_ERROR,  "",  "interp")   /* a function was expected */           \
    X(1012, ERR_REQPROP,    ERRK_ERROR,  "",  "interp")   /* a property was expected */           \
    X(1013, ERR_EXIT,       ERRK_SIGNAL, "",  "interp")   /* end the processing of the current object */ \
    X(1014, ERR_ABORT,      ERRK_SIGNAL, "",  "interp")   /* abandon the current command */       \
    X(1015, ERR_ASKDO,      ERRK_SIGNAL, "",  "interp")   /* ask the player for a direct object */ \
    X(1016, ERR_ASKIO,      ERRK_SIGNAL, "d", "interp")   /* ask for an indirect object: the preposition */ \
    X(1017, ERR_QUIT,       ERRK_SIGNAL, "",  "builtin exec")  /* quit; also the end of the input at a question */                              \
    X(1018, ERR_RESTART,    ERRK_SIGNAL, "",  "builtin")  /* restart */                           \
    X(1020, ERR_REQLIST,    ERRK_ERROR,  "",  "interp")   /* a list was expected */               \
    X(1021, ERR_IDXZERO,    ERRK_ERROR,  "",  "object interp")          /* list index 0 */        \
    X(1022, ERR_IDXEND,     ERRK_ERROR,  "",  "object interp")          /* list index past the end */ \
    X(1023, ERR_BIFTYPE,    ERRK_ERROR,  "s", "builtin")  /* unusable argument type: the built-in's name, or none */ \
    X(1024, ERR_BIFRANGE,   ERRK_ERROR,  "s", "builtin")  /* number argument out of range: the built-in's name */ \
    X(1025, ERR_BIFARGC,    ERRK_ERROR,  "",  "builtin")  /* wrong number of arguments to a built-in */ \
    X(1026, ERR_ARGC,       ERRK_ERROR,  "",  "interp")   /* wrong number of arguments to a function or method */ \
    X(1027, ERR_TMRARG,     ERRK_ERROR,  "",  "exec")     /* a fuse's or daemon's argument is a list or a string */ \
    X(1028, ERR_TMRADD,     ERRK_ERROR,  "",  "exec")     /* internal: adding to an unknown timer table */ \
    X(1029, ERR_NOFUSE,     ERRK_ERROR,  "",  "exec")     /* no free fuse slot */                 \
    X(1030, ERR_NODAEMON,   ERRK_ERROR,  "",  "exec")     /* no free daemon slot */               \
    X(1031, ERR_NONOTIFY,   ERRK_ERROR,  "",  "exec")     /* no free notifier slot */             \
    X(1035, ERR_TMRREM,     ERRK_ERROR,  "",  "exec")     /* internal: removing from an unknown timer table */ \
    X(1036, ERR_DEFER,      ERRK_ERROR,  "",  "interp")   /* a property still deferred after its callback */ \
    X(1038, ERR_TXTLONG,    ERRK_ERROR,  "",  "builtin")  /* a text argument does not fit its buffer */ \
    X(1039, ERR_BADCODE,    ERRK_ERROR,  "",  "interp")   /* malformed byte code of any kind */   \
    X(1040, ERR_NOOBJ,      ERRK_ERROR,  "",  "interp")   /* a property of the absent object */   \
    X(1041, ERR_XFNLOAD,    ERRK_ERROR,  "s", "interp")   /* external function not available: its name */ \
    X(1042, ERR_XFNFAIL,    ERRK_ERROR,  "s", "interp")   /* external function failed: its name */ \
    X(1043, ERR_REDIR,      ERRK_ERROR,  "",  "object interp builtin")  /* a property redirects to itself */ \
    X(1044, ERR_DIVZERO,    ERRK_ERROR,  "",  "interp")   /* division by zero */                  \
    /* Start-up. */                                                                               \
    X(1500, ERR_USAGEDONE,  ERRK_SIGNAL, "",  "driver")   /* the usage text was shown: end without an error line */ \
    X(1501, ERR_OUTFILE,    ERRK_ERROR,  "s", "driver")   /* a transcript or record that cannot be written, or names a file the run reads: the name */ \
    X(1502, ERR_WRITE,      ERRK_ERROR,  "",  "driver")   /* writing the story output failed */ \
    X(2013, ERR_NODBG,      ERRK_ERROR,  "",  "interp")   /* a debugger instruction, no debugger */ \
    /* The usage text, one line per code, shown in order by the driver. */                        \
    X(3100, ERR_USAGE0,     ERRK_TEXT,   "",  "driver")                                            \
    X(3101, ERR_USAGE1,     ERRK_TEXT,   "",  "driver")                                            \
    X(3102, ERR_USAGE2,     ERRK_TEXT,   "",  "driver")                                            \
    X(3103, ERR_USAGE3,     ERRK_TEXT,   "",  "driver")                                            \
    X(3104, ERR_USAGE4,     ERRK_TEXT,   "",  "driver")                                            \
    X(3105, ERR_USAGE5,     ERRK_TEXT,   "",  "driver")                                            \
    X(3106, ERR_USAGE6,     ERRK_TEXT,   "",  "driver")                                            \
    X(3107, ERR_USAGE7,     ERRK_TEXT,   "",  "driver")                                            \
    X(3108, ERR_USAGE8,     ERRK_TEXT,   "",  "driver")                                            \
    X(3109, ERR_USAGE9,     ERRK_TEXT,   "",  "driver")                                            \
    X(3110, ERR_USAGE10,    ERRK_TEXT,   "",  "driver")                                            \
    X(3111, ERR_USAGE11,    ERRK_TEXT,   "",  "driver")                                            \
    X(3112, ERR_USAGE12,    ERRK_TEXT,   "",  "driver")                                            \
    X(3113, ERR_USAGE13,    ERRK_TEXT,   "",  "driver")                                            \
    X(3114, ERR_USAGE14,    ERRK_TEXT,   "",  "driver")                                            \
    X(3115, ERR_USAGE15,    ERRK_TEXT,   "",  "driver")

enum errkind : uint8_t {
    ERRK_ERROR,
    ERRK_SIGNAL,
    ERRK_TEXT,
};

enum errcode : int {
#define ERRCODE_ENUM(code, name, kind, args, raisers) name = code,
    ERRCODE_TABLE(ERRCODE_ENUM)
#undef ERRCODE_ENUM
};

struct errcodeent {
    uint16_t errcnum;
    std::string_view errcname;
    errkind errckind;
    std::string_view errcargs;
    std::string_view errcraisers;
};

inline constexpr errcodeent errcodetab[] = {
#define ERRCODE_ROW(code, name, kind, args, raisers) {code, #name, kind, args, raisers},
    ERRCODE_TABLE(ERRCODE_ROW)
#undef ERRCODE_ROW
};

// The row of code, or null when the table has none.
constexpr const errcodeent *errcodefind(int code)
{
    for (const errcodeent &e : errcodetab)
        if (e.errcnum == code)
            return &e;
    return nullptr;
}

namespace errcodeimpl {
constexpr bool sorted()
{
    for (std::size_t i = 1; i < std::size(errcodetab); ++i)
        if (errcodetab[i - 1].errcnum >= errcodetab[i].errcnum)
            return false;
    return true;
}
constexpr bool argsvalid()
{
    for (const errcodeent &e : errcodetab)
        for (char c : e.errcargs)
            if (c != 'd' && c != 's')
                return false;
    return true;
}
} // namespace errcodeimpl

// Ascending order also keeps each code to one row, so no number has two names.
static_assert(errcodeimpl::sorted(), "error code table rows out of order or repeated");
static_assert(errcodeimpl::argsvalid(), "error arguments are \"d\" or \"s\"");
