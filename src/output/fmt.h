// The output formatter: every text meant for the player passes through here.
//
// Text is collected into one screen line. Backslash escapes and format
// references (%name%, a method of the format actor) are interpreted; spacing
// is tidied (no leading spaces, single spaces between words, two after the end
// of a sentence); lines wrap at the console's width on spaces and hyphens; a
// "[More]" pause comes after each page when the console has a page length;
// everything sent is copied to the transcript while the transcript switch is
// on. Output can be hidden while the game probes an object's behaviour.
//
// The line buffer and its break copy are fixed arrays in the context; no
// operation allocates per character, and no input, however long or odd, can
// write past them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "format/dt.h"

struct concx;

// The screen line: at most 135 characters and codes, then the terminator.
inline constexpr size_t FMT_LINESIZE = 136;
// Copy of the text carried over to the next line when a line is broken.
inline constexpr size_t FMT_BRKSIZE = 146;
// Name buffer of a format reference; a name is given up after FMT_REFMAX bytes.
inline constexpr size_t FMT_NAMESIZE = 64;
inline constexpr size_t FMT_REFMAX = 40;
// Transcript name, with its terminator.
inline constexpr size_t FMT_LOGNAMESIZE = 130;
// Column up to which a tab pads once the last tab stop (75) is passed.
inline constexpr int FMT_TABEND = 135;

// The byte the quoted-space escape produces: a space that is never dropped and
// never breaks a line. It is shown as a space.
inline constexpr char FMT_QSPACE = 26;

struct fmtfileclose {
    void operator()(std::FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
using fmtfile = std::unique_ptr<std::FILE, fmtfileclose>;

// Calls a property of an object with no arguments through the interpreter;
// whatever the method prints comes back through the formatter. Installed by
// the interpreter's set-up with its own context.
using fmtcallfn = void (*)(void *ctx, mcmon obj, propid prop);

struct fmtcx {
    concx *fmtcxcon = nullptr; // where finished lines go; also gives width and page length

    // The line not yet sent: fmtcxlen bytes, fmtcxcol of them displayed
    // (bytes of code 26 and above; the in-band codes 1 and 2 take no column).
    char fmtcxline[FMT_LINESIZE] = {};
    uint16_t fmtcxlen = 0;
    uint16_t fmtcxcol = 0;
    char fmtcxbrk[FMT_BRKSIZE] = {};

    bool fmtcxvisible = true;  // false while output is hidden
    bool fmtcxprinted = false; // something non-empty printed since fmthide
    bool fmtcxcap = false;     // capitalise the next letter placed
    bool fmtcxtrans = true;    // count lines for "[More]" and copy to the transcript
    int32_t fmtcxlines = 0;    // counted lines since the last fmtmorereset

    // When the console wraps lines itself (concx::conwraps), a paragraph
    // longer than the line buffer leaves in pieces without line ends; this
    // is the last byte sent of the paragraph being built, 0 at its start.
    char fmtcxcont = 0;
    bool fmtcxcontend = false; // the pieces sent end a sentence

    fmtfile fmtcxlog;                      // transcript, or none
    char fmtcxlogname[FMT_LOGNAMESIZE] = {};

    // The format-string table (a copy of the game's FMTSTR image) and the way
    // to call the format actor's methods.
    std::vector<uint8_t> fmtcxtab;
    fmtcallfn fmtcxcall = nullptr;
    void *fmtcxcallctx = nullptr;
    mcmon fmtcxactor = MCMON_NONE;

    // Kept by the command reader: a script is playing, and it plays silently
    // (nothing reaches the screen, the transcript still gets everything).
    // No "[More]" pause while a script plays.
    bool fmtcxscript = false;
    bool fmtcxquiet = false;
};

void fmtinit(fmtcx *cx, concx *con);

// Processes a zero-terminated text: escapes, format references, spacing,
// wrapping. Always 0.
int fmtputs(fmtcx *cx, const char *s);
// The same for a text of n bytes (a NUL byte inside it is ignored).
int fmtputsn(fmtcx *cx, const char *s, size_t n);
// Places the text as it is, without escapes or format references (echoed
// commands); spacing and wrapping still apply.
void fmtputlit(fmtcx *cx, const char *s);
// A game string: 16-bit length counting itself, then the text. At most avail
// bytes (length word included) are read.
void outlenstr(fmtcx *cx, const uint8_t *lstr, size_t avail = SIZE_MAX);

void fmtputc(fmtcx *cx, int c);
void fmttab(fmtcx *cx);
// Sends the line without its trailing white space: mode 0 without a line end
// and not counted, mode 1 with a line end, counted. An empty line sends nothing.
void fmtflush(fmtcx *cx, int mode);
void fmtendline(fmtcx *cx);
void fmtblank(fmtcx *cx);
void fmthide(fmtcx *cx);
// Makes output visible again; 1 when something was printed since fmthide.
int fmtunhide(fmtcx *cx);
void fmtcapnext(fmtcx *cx);
void fmtsetactor(fmtcx *cx, mcmon actor);
// Installs the format-string table (copied) and the context handed to the
// property-call hook.
void fmtsetfmt(fmtcx *cx, void *callctx, const uint8_t *table, size_t size);
void fmttrans(fmtcx *cx, int on);
void fmtmorereset(fmtcx *cx);
// Replaces the transcript: 0 when opened; 1 when the old one could not be
// closed, the name does not fit, or the file cannot be created.
int fmtlogopen(fmtcx *cx, const char *name);
// 0, or 1 when closing the transcript failed.
int fmtlogclose(fmtcx *cx);
// Sends formatted text to the screen (with the "[More]" count when count is
// set) and to the transcript. The text is never cut, however long.
void fmtwrite(fmtcx *cx, bool count, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
