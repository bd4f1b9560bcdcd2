// The remote console: the story and the status line for a display program
// that speaks the community's remote display protocol (JSON objects: input
// events from the display, updates from us), so that web pages, desktop
// shells and transcript testers can play.
//
// Three pieces, so that the protocol can be driven without standard input
// (a page around a WebAssembly build feeds the same objects):
//   conremreader   fed bytes as they come; gives complete events one by one
//                  (objects may arrive several to a line or spread over
//                  lines), or a clear error for input that is not a valid
//                  event;
//   conremdisplay  the display's state as we keep it (generation, layout,
//                  the status line, story paragraphs not yet sent, the
//                  recent story for a refresh) and the writer of updates;
//   conremconsole  the console realisation over both, with the byte source
//                  and the update sink as a small interface: the program's
//                  standard input and output are one such pair.
//
// Window 1 is the status line, a grid one line high; window 2 the story, a
// buffer window below it. Neither is ever closed, so their ids stay.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "console/con.h"

// The display's size: in its own units, with the character cells of the
// grid and the buffer windows.
struct conremmetrics {
    double width = 80, height = 24;
    double gridcharwidth = 1, gridcharheight = 1;
    double buffercharwidth = 1, buffercharheight = 1;
};

// The status window's width in characters: the width over the grid's
// character width, rounded down, and at least 1; at most CON_REMCOLSMAX.
inline constexpr int CON_REMCOLSMAX = 1000;
int conremcols(const conremmetrics &m);

enum class conremtype {
    init,
    line,
    key,       // "char"
    arrange,
    special,   // "specialresponse"
    refresh,
    ignored,   // a known type a text game has no use for (timer, mouse, ...)
};

struct conremevent {
    conremtype type = conremtype::ignored;
    int64_t gen = 0;
    int window = 0;
    std::string value;        // line text, key name, or the file chosen
    bool valuenull = false;   // specialresponse: the player cancelled
    conremmetrics metrics;    // init and arrange
};

// Input longer than this without completing an object is refused.
inline constexpr size_t CON_REMOBJMAX = size_t{1} << 20;
// Objects nested deeper than this are refused unread.
inline constexpr int CON_REMDEPTHMAX = 32;

class conremreader {
public:
    enum class result { event, error, none };
    void feed(const char *s, size_t n);
    // The input has ended: an unfinished object becomes an error.
    void feedeof();
    // The next event (event), a fault in the input (error, with *err telling
    // what and nothing else changed), or none until more bytes come.
    result next(conremevent *ev, std::string *err);

private:
    // Bytes not yet looked at start at pos_; an object being collected
    // starts at start_ (npos when none).
    std::string buf_;
    size_t pos_ = 0;
    size_t start_ = std::string::npos;
    int depth_ = 0;
    bool instr_ = false, escape_ = false;
    bool junk_ = false;       // skipping a line that is not JSON
    bool toodeep_ = false;    // the object being collected is refused
    bool eof_ = false;
    void compact();
};

// Decodes one complete JSON text as an event; false with *err set when it
// is not JSON, not an object, of an unknown type, or lacks what its type
// needs.
bool conremdecode(const std::string &text, conremevent *ev, std::string *err);

// Styles of the story's runs.
enum class conremstyle { normal, subheader, input, alert };

class conremdisplay {
public:
    struct run {
        conremstyle style;
        std::string text; // UTF-8
    };
    struct para {
        bool append = false;
        std::vector<run> runs;
    };
    enum class want { none, line, key, file };

    conremdisplay();
    // Text for the story in the formatter's form: code-page 437 bytes, line
    // ends, the in-band codes 1 and 2 for normal and highlighted text.
    void text(const char *s, size_t n);
    // Error reports (shown in the alert style) begin and end.
    void alert(bool on) { alert_ = on; }
    // The player's line as typed, then the line end.
    void echo(const std::string &line);
    void status(const char *s, size_t n);
    void rightstatus(const char *s);
    void layout(const conremmetrics &m);
    const conremmetrics &metrics() const { return metrics_; }

    // What the next update asks for; a line of at most maxlen characters;
    // a file for the given purpose. A request stands (with the generation
    // it was made at) until another is set.
    void ask(want w, size_t maxlen = 0, conask purpose = conask::read);
    want asking() const { return want_; }

    // The next update as text, followed by the blank line that ends it; the
    // generation rises. full resends everything (windows, the status line,
    // the recent story, the request made again at the new generation) as
    // for a refresh; last marks the final update.
    std::string update(bool full = false, bool last = false);
    int64_t gen() const { return gen_; }

    // The grid line: the status text at the left after one blank, the
    // right-hand field ending one column before the edge, exactly cols
    // characters.
    static std::string gridline(const std::string &left, const std::string &right, int cols);

    // The recent story kept for a refresh, at most this many paragraphs.
    static constexpr size_t histmax = 200;

private:
    void put(conremstyle st, const std::string &utf8);
    void endline();

    int64_t gen_ = 0;
    conremmetrics metrics_;
    bool layoutsent_ = false;
    std::vector<para> pending_;
    bool open_ = false;           // the story's last paragraph has no line end yet
    std::deque<para> hist_;       // the recent story, appends merged
    bool hilite_ = false;
    bool alert_ = false;
    std::string left_, right_;    // status texts, UTF-8
    want want_ = want::none;
    int64_t wantgen_ = 0;
    size_t maxlen_ = 0;
    conask purpose_ = conask::read;
};

// Where a remote console gets its bytes and puts its updates.
class conremio {
public:
    virtual ~conremio() = default;
    // Up to n bytes into buf: the count, 0 at the end of input, -1 when the
    // wait was interrupted or stop (when given) says the run is to stop;
    // stop is asked where no signal can slip in between it and the wait.
    virtual long read(char *buf, size_t n, bool (*stop)()) = 0;
    // One whole update; false when it could not be written.
    virtual bool write(const std::string &update) = 0;
    // A complaint about the input, for the person debugging the display.
    virtual void complain(const std::string &msg) = 0;
};

// The program's standard input, standard output and standard error.
std::unique_ptr<conremio> conremstdio();

// The remote console over io. With fixed metrics it starts without waiting
// for the display's init event.
std::unique_ptr<conback> conremnew(concx *cx, std::unique_ptr<conremio> io, const conremmetrics *fixed = nullptr);
