// Transcripts in the community's RegTest form, read and checked with RegTest's
// own meaning, so that a transcript that passes here passes under RegTest too.
//
// The file, line by line (each line is first stripped of leading and trailing
// white space; empty lines and lines starting with '#' are skipped):
//
//   ** key: value       an option: game (the game file), interpreter (the
//                       program and its options), remformat (yes: the
//                       interpreter speaks the remote display protocol)
//   * name              starts a test: a fresh run of the game; the checks
//                       that follow, up to the first command, apply to the
//                       output of the start
//   > text              a command line typed; the checks that follow, up to
//                       the next command, apply to the output it gives
//   >{type} text        an input of another kind (remote protocol only):
//                       {char} a key, {fileref_prompt} the file chosen at a
//                       file prompt, {arrange} W H a new display size in
//                       pixels, {refresh}, {timer}; {include} NAME plays the
//                       named test's commands (and their checks) at this
//                       point, its start checks applying to the output
//                       already there; no check may follow an include
//                       (RegTest would not run it)
//   anything else       a check
//
// A check is matched against the output one line at a time, never across a
// line end:
//
//   text                passes when some line contains the text
//   /regex              passes when the regular expression is found in some
//                       line (a search; ^ and $ are the line's own start and
//                       end)
//   !check              passes when the check does not (no line matches)
//   {status} check      reads the status window's lines instead of the
//                       story's (remote protocol only)
//   {vital} check       when it fails, the rest of the test is not run
//
// Modifiers ("!", "{invert}", "{status}", "{vital}") may be combined in any
// order before the check, each followed by optional white space. Any other
// "{...}" prefix is an error, as it is under RegTest.
//
// The "lines" of the output: in the plain console, the output is read up to
// each prompt (a line end followed by '>'), as RegTest reads a running
// interpreter, and split at line ends; the prompt's own '>' is the last line
// of each read and the banner belongs to the start's. In the remote protocol,
// each paragraph of the story window in the latest update is a line, and the
// status window's lines are those of the grid window in that update.
//
// RegTest's regular expressions are Python's; ours are ECMAScript's. The
// transcripts keep to what both read alike (classes, anchors, quantifiers,
// groups, lookahead).
#pragma once
#include <map>
#include <string>
#include <vector>

struct regcheck {
    std::string text;     // the text or the regular expression, modifiers removed
    bool regex = false;
    bool inverse = false;
    bool status = false;
    bool vital = false;
    int line = 0;         // line in the transcript, for messages
};

struct regcommand {
    std::string type;     // "line" for "> text", else the {type}; "init" for the start
    std::string text;
    std::vector<regcheck> checks;
    int line = 0;
};

struct regtest {
    std::string name;
    std::vector<regcommand> cmds; // cmds[0] is the start ("init")
};

struct regfile {
    std::map<std::string, std::string> options;
    std::vector<regtest> tests;
    std::string error;            // the first fault in the file, or empty
};

// Reads a transcript; a fault (a check outside a test, an unknown modifier,
// a test name used twice) is reported in error.
regfile regparse(const std::string &text);

// The commands of a test with its includes replaced by the commands of the
// tests they name, recursively; empty with *err set when a name is unknown or
// a test includes itself.
std::vector<regcommand> regexpand(const regfile &f, const regtest &t, std::string *err);

// The output the checks of one command see: the story's lines and the status
// window's.
struct regview {
    std::vector<std::string> story;
    std::vector<std::string> status;
};

// Empty when the check passes, else why it failed. A regular expression that
// does not compile fails the check.
std::string regeval(const regcheck &c, const regview &v);

// The plain console's output as RegTest reads it: one read up to and
// including each prompt ('>' after a line end), and the rest after the last
// one; each read split at its line ends.
std::vector<std::vector<std::string>> regreads(const std::string &out);
