// Start-up: configuration merging, the top level, the options and finding the
// game, named on the command line or bound to the program's own executable
// (format/exe.h finds where the bound game starts).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/con.h"
#include "err/err.h"
#include "format/exe.h"

// Longest file name the options accept, with its terminator.
inline constexpr size_t VQD_NAMEMAX = 128;

using vqdfile = exefile;

// The start-up settings, handed to the run-time set-up.
struct vqdsettings {
    int32_t memlimit = -1;          // -m: cache limit in bytes; negative is no limit
    uint16_t heapsize = 2048;       // -mh: heap bytes
    uint16_t stacksize = 200;       // -ms: value stack entries
    uint16_t undosize = 16384;      // -u: undo log bytes; 0 is no undo
    bool swapon = true;             // -t
    std::string swapname = "velkswap.dat"; // -tf
    int32_t swaplimit = -1;         // -ts: negative is no limit, 0 is no swap file
    bool preload = false;           // -tp
    bool pause = false;             // -p
    bool swapnamed = false;         // -tf was given
    std::string script;             // -i: command script, played silently
    std::string transcriptname;     // -l
    std::string recordname;         // -o
    std::string gamename;           // empty: the bound game is played

    // For a run inside another program (the fuzz target): an open swap file
    // (borrowed) used instead of creating one, and a poll of its own, called
    // beside the signal check whenever the interpreter polls (see runtick).
    std::FILE *swapfp = nullptr;
    void (*poll)(void *ctx) = nullptr;
    void *pollcx = nullptr;
};

// What the top level owns for the whole run.
struct vqdtopcx {
    errcx ec;
    concx con;
    std::string progpath;           // the running executable's real path, or ""
    std::string cfgpath;            // the configuration file that was read, or ""
};

// Program entry: console, configuration merging, top level. Returns the exit status.
int vqdmain(int argc, char **argv);

// Reads "config.vq" (current directory, then beside the program) and returns
// the merged word list: word 0, the file's words, then the remaining words.
// found, when given, receives the name of the file read ("" when none).
std::vector<std::string> os0mergecfg(const std::vector<std::string> &args, const std::string &progpath,
                                     const char *cfgname, std::string *found = nullptr);
// Splits a configuration file's text into words (double quotes group words).
std::vector<std::string> os0cfgwords(const std::string &text);

// The top level: message file, banner, settings, run; 0 after a normal end,
// 1 after an error (the usage text included).
int vqdtop(vqdtopcx *top, const std::vector<std::string> &words);
struct vqdstop;
// The run was ended from outside (see vqdsig.h): the terminal restored, the
// exit status, or the signal raised again.
int vqdstopped(vqdtopcx *top, const vqdstop &st);

// Parses the options and the game name; calls vqdhelp on any misuse.
void vqdparse(vqdtopcx *top, const std::vector<std::string> &words, vqdsettings *set);
// Prints the usage text (messages 3100 to 3115), then raises 1500.
[[noreturn]] void vqdhelp(vqdtopcx *top);
// A flag option: nothing after its letters toggles, "+" sets, "-" clears.
bool cmdflagopt(vqdtopcx *top, bool cur, const std::string &word, size_t lastpos);
// An option's argument: the rest of the word, or the next word (consumed).
std::string cmdoptval(vqdtopcx *top, const std::vector<std::string> &words, size_t *idx, size_t lastpos);
// Decimal number: white space, an optional sign, digits up to the first
// non-digit. With ok given, *ok tells whether the word was a number: digits,
// and nothing after them.
int32_t cmdnum(const std::string &s, bool *ok = nullptr);

// The display callback of the top level: "\n[VELK-code: message]\n", then
// "at FILE:LINE\n" when the error was raised in game code with source
// positions.
void errshow(void *ctx, const char *facil, int code, int argc, const errarg *argv);
