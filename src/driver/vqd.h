// Start-up: configuration merging, the top level, the options and finding the
// game, named on the command line or bound to the program's own executable.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/con.h"
#include "err/err.h"

// Longest file name the options accept, with its terminator.
inline constexpr size_t VQD_NAMEMAX = 128;

struct vqdfileclose {
    void operator()(std::FILE *f) const { if (f) std::fclose(f); }
};
using vqdfile = std::unique_ptr<std::FILE, vqdfileclose>;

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
    std::string script;             // -i: command script, played silently
    vqdfile record;                 // -o: opened at start-up
    std::string transcriptname;     // -l
    std::string recordname;
    std::string gamename;           // empty: the bound game is played
};

// What the top level owns for the whole run.
struct vqdtopcx {
    errcx ec;
    concx con;
    std::string progpath;           // the running executable's real path, or ""
};

// The running executable's real path (not argv[0] as typed), or "" if unknown.
std::string vqdprogpath();

// Program entry: console, configuration merging, top level. Returns the exit status.
int vqdmain(int argc, char **argv);

// Reads "config.vq" (current directory, then beside the program) and returns
// the merged word list: word 0, the file's words, then the remaining words.
std::vector<std::string> os0mergecfg(const std::vector<std::string> &args, const std::string &progpath,
                                     const char *cfgname);
// Splits a configuration file's text into words (double quotes group words).
std::vector<std::string> os0cfgwords(const std::string &text);

// The top level: message file, banner, settings, run; 0 after a normal end,
// 1 after an error (the usage text included).
int vqdtop(vqdtopcx *top, const std::vector<std::string> &words);

// Parses the options and the game name; calls vqdhelp on any misuse.
void vqdparse(vqdtopcx *top, const std::vector<std::string> &words, vqdsettings *set);
// Prints the usage text (messages 3100 to 3115), then raises 1500.
[[noreturn]] void vqdhelp(vqdtopcx *top);
// A flag option: nothing after its letters toggles, "+" sets, "-" clears.
bool cmdflagopt(vqdtopcx *top, bool cur, const std::string &word, size_t lastpos);
// An option's argument: the rest of the word, or the next word (consumed).
std::string cmdoptval(vqdtopcx *top, const std::vector<std::string> &words, size_t *idx, size_t lastpos);
// Decimal number: white space, an optional sign, digits up to the first non-digit.
int32_t cmdnum(const std::string &s);

// Where the program image ends, from the executable's own header; -1 if the
// header cannot be read.
int64_t boundimageend(std::FILE *f);
// Opens the program file positioned at its bound game, or gives none.
vqdfile boundgame(const std::string &progpath, long *gamestart = nullptr);

// The display callback of the top level: "\n[VELK-code: message]\n", then
// "at FILE:LINE\n" when the error was raised in game code with source
// positions.
void errshow(void *ctx, const char *facil, int code, int argc, const errarg *argv);
