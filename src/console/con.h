// The console: the one place that touches the screen and the keyboard.
//
// Everything the game shows reaches the console through conprint. The status
// line is drawn by switching to status mode 1, printing one line (which moves
// the mode to 2) and switching back to 0. Three realisations sit behind the
// same interface: the plain console (pipes, scripts, dumb terminals), which
// writes the text window's output to standard output and shows no status
// line, the full-screen terminal console, and the remote console (conrem.h),
// which speaks a JSON display protocol on standard input and output.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

// Editing codes delivered by conkey after a 0.
enum : int {
    OSKEY_UP = 1,
    OSKEY_DOWN = 2,
    OSKEY_RIGHT = 3,
    OSKEY_LEFT = 4,
    OSKEY_END = 5,
    OSKEY_HOME = 6,
    OSKEY_DEOL = 7,
    OSKEY_KILL = 8,
    OSKEY_DEL = 9,
    OSKEY_F1 = 11,
    OSKEY_PGUP = 12,
    OSKEY_PGDN = 13,
    OSKEY_TOP = 14,
    OSKEY_BOTTOM = 15,
    OSKEY_F2 = 16, // F2 .. F10 are 16 .. 24
    OSKEY_F10 = 24,
    OSKEY_CTRLHOME = 25,
    OSKEY_TAB = 26,
    OSKEY_SF2 = 27,
    OSKEY_ALT = 128, // + letter index, A = 0 .. Z = 25
};

// conkey's result when the input has ended.
inline constexpr int CON_EOF = -1;
// A realisation's key() gives an editing code c as CONK_CODE + c.
inline constexpr int CONK_CODE = 0x100;

// conaskfile's results.
enum : int {
    CON_ASKOK = 0,     // a path was chosen and written to the buffer
    CON_ASKCANCEL = 1, // the player cancelled
    CON_ASKLINE = 2,   // this console has no selector: ask on the line instead
};

// In-band attribute codes inside text handed to the console.
inline constexpr char CON_NORMAL = 1;
inline constexpr char CON_HILITE = 2;

// One realisation of the screen and keyboard.
class conback {
public:
    virtual ~conback() = default;
    // Text for the text window (status mode 0), with in-band codes still in it.
    virtual void text(const char *s, size_t len) = 0;
    // One status line's text (status mode 1), already stripped of line ends.
    virtual void status(const char *s, size_t len) = 0;
    // The right-hand status field's text.
    virtual void rightstatus(const char *s) = 0;
    // One key, or CON_EOF when the input has ended. An editing code c comes
    // as CONK_CODE + c (conkey hands it on as 0, then c).
    virtual int key() = 0;
    // One command line without its line end; false when the input has ended.
    virtual bool readline(char *buf, size_t size) = 0;
    // Make everything written so far visible.
    virtual void flush() = 0;
    // The run is busy (called now and then while game code runs): a screen
    // that shows its changes only when asked may show them now.
    virtual void poll() {}
    // The formatter's "[More]" prompt (status mode 0, after the review
    // copy); a screen may set it apart from the story. Erased afterwards
    // by "\r", spaces and "\r" as ordinary text.
    virtual void more(const char *s, size_t len) { text(s, len); }
    // True once writing the text window's output has failed (a full disk, a
    // closed descriptor): what was shown since may be lost.
    virtual bool failed() const { return false; }
    // Called once by coninit, after the line width and page length were set
    // to the plain console's; a screen sets itself up and takes its own.
    virtual void start() {}
    // A copy of the text window's output for review (status mode 0).
    virtual void reviewadd(const char *, size_t) {}
    // The file selector: see conaskfile.
    virtual int askfile(const char *, char *, size_t) { return CON_ASKLINE; }
    // The text that follows, up to alert(false), reports an error.
    virtual void alert(bool) {}
    // Gives the terminal back as it was found (may be called more than once).
    virtual void end() {}
};

struct concx {
    std::unique_ptr<conback> conback_;
    int constatmode = 0;         // 0 text window, 1 status line, 2 suppressed
    int conpendkey = 0;          // editing code left by conkey, or 0
    char conrstat[81] = {};      // last right-hand status text, for redraws
    // What the formatter is to use: characters per line (a line holds one
    // less) and lines per page (0 means unbounded: "[More]" never appears).
    int conlinewidth = 80;
    // While a line is read: the most characters its reader takes (0: the
    // buffer's size alone). A line reaches the buffer in UTF-8, which takes
    // up to four bytes a character, so the buffer is larger: the editor lets
    // no more be typed and the remote display is told this limit.
    size_t conlinechars = 0;
    int conpagelen = 0;
    // The console wraps the text window's lines itself: the formatter then
    // sends each paragraph whole, however long, and conlinewidth is unused.
    bool conwraps = false;
    // Redraws the status line (the game's location prints it); installed by
    // the run-time's set-up, called by the command-line editor before each
    // line and when review mode ends. Errors of the game pass through.
    void (*constatfn)(void *ctx) = nullptr;
    void *constatctx = nullptr;
    // True when a request to stop the run is pending (a signal noted): a
    // wait for a key that a signal interrupted then ends with CON_EOF instead
    // of waiting again (a stop and continue with Ctrl-Z must not end input).
    bool (*constopfn)() = nullptr;
};

// True when the plain console must be used: standard input or output is not
// a terminal, or TERM is unset or "dumb".
bool conuseplain();

// Start-up: removes trailing "-b"/"/b" words (either case) and the words
// "--json" and "--json=COLSxROWS" from the argument list and returns the new
// count; then chooses the console when none is set (the remote console after
// "--json", waiting for the display's init event, or started at once with a
// display of COLS by ROWS characters; else the full-screen terminal console
// unless conuseplain, or the terminal cannot be used), sets up the screen
// and shows "VELK" on the status line.
int coninit(concx *cx, int argc, char **argv);
// The plain realisation, writing to out and reading from in (for tests).
std::unique_ptr<conback> conplainnew(std::FILE *in, std::FILE *out, bool interactive);

// printf-style output through a 256-byte buffer, routed by the status mode.
void conprint(concx *cx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void conputs(concx *cx, const char *s);
void constatmode(concx *cx, int mode);
void conscore(concx *cx, int score, int turns);
void conrightstat(concx *cx, const char *text);
int conkey(concx *cx);
void conwaitkey(concx *cx);
// Reads one command line (at most size - 1 characters); false at end of input.
bool conreadline(concx *cx, char *buf, size_t size);
void conreviewadd(concx *cx, const char *text);
void conflush(concx *cx);
// Called now and then while game code runs (see conback::poll).
void conpoll(concx *cx);
// Shows the formatter's "[More]" prompt (see conback::more).
void conmore(concx *cx, const char *prompt);
// Marks the text printed until conalert(cx, false) as an error report.
void conalert(concx *cx, bool on);
// True once the output has failed (see conback::failed).
bool conoutfailed(concx *cx);
// The file selector for askfile: a boxed dialog over the text window listing
// the saved games (*.SAV, any case) and directories of the selector
// directory. A prompt containing "save" or "write" lets the player type a
// new name, returned without an extension; any other prompt only picks a
// listed file. CON_ASKOK with the full path in buf (zero-terminated, never
// longer than size - 1), CON_ASKCANCEL when the player pressed Esc or no
// more keys can come, CON_ASKLINE when this console has no selector (the
// plain console): the caller then asks on the line itself.
int conaskfile(concx *cx, const char *prompt, char *buf, size_t size);
// Restores the terminal; the run shows nothing on the screen afterwards
// except through standard error. Safe to call more than once.
void conend(concx *cx);
void confiletype(concx *cx, const char *name, int kind);
// Native code is never loaded from files: there is never a block to call.
void *conloadext(concx *cx, const char *name);
int concallext(concx *cx, void *block, void *callrec);
void contime(concx *cx, uint32_t *out);

// Opens a file for binary reading only when it is a regular file, and never
// blocks on the way: a FIFO, a device or a directory gives nullptr as a
// missing file does, with errno set (ENXIO for a file that is not regular).
std::FILE *conopenread(const char *name);

// What a file prompt asks for, read from its text, so that every console and
// the built-ins agree: a prompt containing "save" or "write" (case-sensitive,
// as the selector's saving mode) asks for a file to write, a transcript when
// it also contains "script" in any case, else a saved game; any other prompt
// asks for an existing saved game to read.
enum class conask { read, save, transcript };
conask conaskpurpose(const char *prompt);

// The game's text is code-page 437 inside the run-time and UTF-8 outside
// it (the screens, typed lines, scripts, the transcript and the command
// record). con437put writes text of 437 bytes to f as UTF-8, bytes below
// 128 as they are. conutf8to437 turns UTF-8 into 437 bytes in place and
// returns the new length (never more than n): a character with no 437
// form becomes '?', and a byte that starts no sound UTF-8 sequence is kept
// as it is (a file written in 437 reads as it was written).
// con437utf8 gives the UTF-8 of text in 437 bytes (a file name the game
// holds, as the file system is to see it).
void con437put(std::FILE *f, const char *s, size_t n);
std::string con437utf8(const char *s, size_t n);
inline std::string con437utf8(const char *s)
{
    return con437utf8(s, std::strlen(s));
}
size_t conutf8to437(char *s, size_t n);

// Appends "." and ext unless the last path component already has a dot.
// False, leaving name unchanged, when the result would not fit in size bytes.
bool conaddext(char *name, size_t size, const char *ext);
// Cuts everything from the last dot of the last path component.
void constripext(char *name);
