// The command reader: every line the player gives comes through cmdgetline,
// from a command script while one plays, otherwise from the keyboard. Each
// line read is copied to the transcript and to the command record.
//
// A script holds one command per line, written as ">" and the command; every
// other line is skipped, so a transcript with ">" commands plays back its
// commands only. The command record is written in that form.
#pragma once
#include <cstddef>
#include <string>

#include "driver/vqd.h"

struct concx;
struct errcx;
struct fmtcx;

struct scrcx {
    fmtcx *scrcxfmt = nullptr;  // the formatter, which also owns the transcript
    concx *scrcxcon = nullptr;  // the keyboard
    vqdfile scrcxfile;          // the script playing, or none
    bool scrcxsilent = false;   // the script shows nothing on the screen
    vqdfile scrcxrec;           // the command record (-o), or none
    std::string scrcxrecname;   // its name, for the report when it fails
    // Where a transcript or command record that cannot be written is
    // reported (none: it is closed without a word).
    errcx *scrcxerr = nullptr;
    // Redraws the status line before each scripted command; installed by the
    // status line's set-up.
    void (*scrcxstat)(void *ctx) = nullptr;
    void *scrcxstatctx = nullptr;
};

void scrinit(scrcx *cx, fmtcx *fmt, concx *con);

// cmdgetline's result for a line longer than the buffer: the player has been
// told, and nothing of the line is given (buf is empty).
inline constexpr int CMD_LINELONG = 2;

// Shows the prompt (when given) and reads one line into buf (at most size - 1
// characters, no line end). 0 when a line was read, 1 when none could be,
// CMD_LINELONG when the line did not fit. The line is copied to the
// transcript and the command record only when it is given.
int cmdgetline(scrcx *cx, const char *prompt, char *buf, size_t size);
// The answer to a question (the parser's, yorn, input, a file name asked on
// the line): as cmdgetline, but a line too long is asked for again with the
// same prompt. 0 or 1.
int cmdgetanswer(scrcx *cx, const char *prompt, char *buf, size_t size);
// cmdgetanswer as the parser's line reader, with the command reader as its
// context.
int cmdreadfn(void *cx, const char *prompt, char *buf, size_t size);
// A file name for askfile from the console's file selector, with the
// result of conaskfile; CON_ASKLINE while a script plays (its next line is
// the answer) or when the console has none. A chosen name goes to the
// transcript and the command record as a typed answer does, so that the
// record plays back.
int cmdaskfile(scrcx *cx, const char *prompt, char *buf, size_t size);
// The transcript and the command record are flushed; one whose data could
// not all be written (a full disk, a file-size limit) is closed and reported
// as error 1501 with its name: the run goes on without it. The command
// reader does this before each prompt; the run's end once more.
void scrcheckout(scrcx *cx);
// 0 when the script is opened; 1 when one already plays or it cannot be read.
int scropen(scrcx *cx, const char *name, bool silent);
void scrclose(scrcx *cx);
// The next command of the script in buf, or none when no script plays or it
// has just ended (it is then closed).
char *scrgetline(scrcx *cx, char *buf, size_t size);
