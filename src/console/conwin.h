// The full-screen console: a status line on the top row, a scrolling text
// window below it, the review ring of everything shown, the command-line
// editor with its history ring, review mode and the file selector, all drawn
// through the screen primitives of conscr.h and nothing else.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/con.h"
#include "console/conscr.h"

// The review ring: a copy of what the text window showed, laid out in screen
// lines, each ending in '\n' (also where a line passed the right column), the
// in-band codes 1 and 2 in place. A NUL byte never stands for text: the NUL
// bytes that follow the write position mark where the oldest surviving text
// begins, and after every append the byte at the write position is a NUL.
inline constexpr size_t CON_REVSIZE = 32767;
// The history ring: NUL-terminated commands back to back.
inline constexpr size_t CON_HISTSIZE = 4096;
// A command line holds at most 127 characters.
inline constexpr size_t CON_LINEMAX = 127;
// The text typed before the player stepped into the history.
inline constexpr size_t CON_SIDESIZE = 136;
// The file selector lists at most this many entries.
inline constexpr size_t CON_SELMAX = 73;

struct conwin {
    concx *con = nullptr;            // the console this screen serves
    std::unique_ptr<conscr> scr;

    // Layout and attributes, in screen rows and columns.
    int statrow = 0;
    int statcol = 0;
    uint8_t statattr = 0x17;         // status line and score field: white on blue
    int scorecol = 70;               // first column of the score field
    int septop = 1;                  // a band between status line and window when it differs from wtop
    int sepleft = 0;
    uint8_t boxattr = 0x70;          // the band and the selector's box: black on grey
    int wtop = 1;
    int wleft = 0;
    uint8_t textattr = 7;
    uint8_t hiattr = 15;
    uint8_t normattr = 7;
    int wbottom = 24;
    int right = 79;

    // The text window: the next column on the bottom row, and the attribute
    // the in-band codes last chose.
    int outcol = 0;
    uint8_t curattr = 7;
    std::string stattext;            // the last status line, for redraws
    int resizes = 0;                 // size changes seen so far
    // The status row shows a note of the editor's (in place of the status
    // line) until the next key.
    bool statnote = false;
    // Text drawn in the window that the terminal does not show yet, and
    // since when: the screen is brought up to date before every wait for
    // a key, and by conwinpoll while the run is busy.
    bool unseen = false;
    std::chrono::steady_clock::time_point unseensince;
    // The player ended the input (Ctrl-D on an empty line): every later
    // line read finds none, as at the end of a pipe.
    bool inputended = false;

    // The review ring (empty when it could not be had).
    std::vector<char> rev;
    // Beside each byte of the ring: 1 when the console put it there itself
    // (a line end where a line passed the right column, a highlight code
    // that carries the highlight onto the next line), so that the text can
    // be laid out again for another width.
    std::vector<uint8_t> revins;
    size_t revpos = 0;               // where the next byte goes
    int revcol = 0;                  // displayed bytes since the last line end
    uint8_t revattr = 7;             // attribute the in-band codes last chose
    int revright = 79;               // the right column the ring is laid out for

    // The history ring; histw == histold means empty.
    std::array<char, CON_HISTSIZE> hist{};
    size_t histw = 0;
    size_t histold = 0;

    // The file selector's directory (empty until first used) and the names
    // chosen last: a saved game's, and a transcript's.
    std::string seldir;
    std::string selname;
    std::string seltrans;
};

// A full-screen console over a screen, serving cx (for conkey and the status
// line hook). Sets nothing up until coninit calls its start.
std::unique_ptr<conback> conwinnew(concx *cx, std::unique_ptr<conscr> scr);
// The full-screen console behind cx, or nullptr for another realisation.
conwin *conwinof(concx *cx);

// The keys as the editor and the dialogs see them: the Ctrl-letters, Esc
// and Tab of k become their editing codes (CONK_CODE + code), the line feed
// a Return (13) and the delete character a Backspace (8).
int conkeymap(int k);
// One key for the console's own loops: conkeymap of the screen's key, or
// CONK_RESIZE after the screen has taken a new size (everything kept is
// redrawn by then; the caller redraws what it shows over it), or CON_EOF.
// raw, when given, receives the key as the screen gave it (the editor tells
// Ctrl-D from the Del key by it).
int conwinkey(conwin *w, int *raw = nullptr);

// Takes the screen's size: window, right column, the formatter's line width
// and page length; then clears and redraws everything from what is kept.
void conwinlayout(conwin *w);
// Clears the text window and shows the last window-full of the review ring,
// the unfinished line on the bottom row; the output column follows it.
void conwinredraw(conwin *w);
// The text window's output in status mode 0 (after the review copy).
void conwintext(conwin *w, const char *s, size_t n);
// The formatter's "[More]" prompt on the bottom row, highlighted.
void conwinmore(conwin *w, const char *s, size_t n);
// Notes that the window was drawn on and the terminal does not show it yet.
void conwinunseen(conwin *w);
// Text written at (row, col), the in-band codes switching between the normal
// and the highlight attribute (starting with start); returns the columns used.
int conwinputat(conwin *w, int row, int col, const char *s, size_t n, uint8_t start);
void conwinstatus(conwin *w, const char *s, size_t n);
void conwinright(conwin *w, const char *text);
// The status line through the hook the set-up installed, then the score
// field from its stored text.
void conwinstatline(conwin *w);
// Appends to the review ring.
void conwinrevadd(conwin *w, const char *s, size_t n);
// Lays the review ring out again for the window's right column when it was
// laid out for another: lines the console broke are joined, and every line
// is broken where it passes the new right column. The oldest text goes
// first when the result does not fit.
void conwinrevfit(conwin *w);
// Shows what was drawn when the screen has not shown it for a while (the
// run is busy: long game code, a long script).
void conwinpoll(conwin *w);

// Review mode over the review ring; returns when the player leaves it, or
// at once, false, when no text has scrolled out of the window yet (the
// status row then says so until the next key).
bool conwinreview(conwin *w);
// The command-line editor: reads one line (at most min(size - 1, 127)
// characters) into buf; false when no more keys can come or the player
// ended the input with Ctrl-D on an empty line (now or before).
bool conwinreadline(conwin *w, char *buf, size_t size);
// The file selector (see conaskfile).
int conwinaskfile(conwin *w, const char *prompt, char *buf, size_t size);

// Review ring positions: one step forward and back, wrapping.
size_t conrevnext(const conwin *w, size_t p);
size_t conrevprev(const conwin *w, size_t p);
