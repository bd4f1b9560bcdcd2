// The terminal as a screen, through ncurses. Nothing else in the program
// knows about the terminal.
//
// Attributes are PC colour pairs mapped to terminal colours; the console's
// text attribute (grey on black) and its highlight (white on black) are the
// terminal's own colours, plain and bold, so that the text stays readable
// whatever the terminal's colours are. Without colours, an attribute with a
// background shows in reverse video and a bright foreground in bold.
// Code-page 437 glyphs are shown as their Unicode characters in a UTF-8
// locale and as ASCII stand-ins otherwise.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

// The wide-character interface, and functions rather than macros (the
// macros would take the screen's own member names).
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include "console/con437.h"
#include "console/conscr.h"

namespace {

// Our own codes for the keys ncurses has no name for.
enum : int {
    CK_CTRLEND = KEY_MAX + 1,
    CK_CTRLHOME,
    CK_CTRLPGUP,
    CK_CTRLPGDN,
};

// Escape delay in milliseconds: Esc alone arrives after this long.
constexpr int CON_ESCDELAY = 25;

class concurses final : public conscr {
public:
    bool open()
    {
        // Only the character type: the program's number formatting and
        // everything else stay in the C locale.
        std::setlocale(LC_CTYPE, "");
        utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
        if (!utf8_)
            std::setlocale(LC_CTYPE, "C");
        scr_ = newterm(nullptr, stdout, stdin);
        if (!scr_)
            return false;
        set_term(scr_);
        cbreak(); // Ctrl-C and Ctrl-Z stay signals
        noecho();
        nonl();
        intrflush(stdscr, FALSE);
        keypad(stdscr, TRUE);
        scrollok(stdscr, FALSE);
        idlok(stdscr, TRUE);
        set_escdelay(CON_ESCDELAY);
        if (has_colors() && start_color() == OK) {
            colours_ = true;
            defaults_ = use_default_colors() == OK;
        }
        definekeys();
        return true;
    }

    int rows() const override { return LINES; }
    int cols() const override { return COLS; }

    void write(int row, int col, const char *s, size_t n, uint8_t attr) override
    {
        if (ended_ || row < 0 || row >= LINES)
            return;
        attr_t a = attrof(attr);
        // Runs of plain ASCII are copied into the window's cells as they
        // are, a piece at a time; the other bytes go one by one as their
        // glyphs.
        chtype run[128];
        int runlen = 0, runcol = 0;
        auto flushrun = [&]() {
            if (runlen)
                mvaddchnstr(row, runcol, run, runlen);
            runlen = 0;
        };
        char one[2] = {0, 0};
        for (size_t i = 0; i < n; ++i) {
            int c = col + static_cast<int>(i);
            if (c < 0)
                continue;
            if (c >= COLS)
                break;
            unsigned char b = static_cast<unsigned char>(s[i]);
            if (b >= 32 && b < 127) {
                if (runlen == static_cast<int>(std::size(run)))
                    flushrun();
                if (runlen == 0)
                    runcol = c;
                run[runlen++] = static_cast<chtype>(b) | a;
                continue;
            }
            flushrun();
            const char *g = glyph(b, one);
            if (*g == 0)
                continue;
            attrset(a);
            // The bottom right cell gives ERR (the cursor cannot follow
            // it), though the character is placed.
            mvaddstr(row, c, g);
            attrset(A_NORMAL);
        }
        flushrun();
    }

    void scroll(int top, int left, int bottom, int right, int dir, uint8_t attr) override
    {
        if (ended_)
            return;
        top = std::max(top, 0);
        bottom = std::min(bottom, LINES - 1);
        left = std::max(left, 0);
        right = std::min(right, COLS - 1);
        if (top > bottom || left > right)
            return;
        if (left == 0 && right == COLS - 1) {
            wsetscrreg(stdscr, top, bottom);
            scrollok(stdscr, TRUE);
            bkgdset(' ' | attrof(attr));
            wscrl(stdscr, dir > 0 ? 1 : -1);
            bkgdset(' ' | A_NORMAL);
            scrollok(stdscr, FALSE);
            wsetscrreg(stdscr, 0, LINES - 1);
            return;
        }
        // Part of the width: the cells are copied row by row.
        int w = right - left + 1;
        std::vector<cchar_t> buf(static_cast<size_t>(w) + 1);
        auto copy = [&](int to, int from) {
            mvin_wchnstr(from, left, buf.data(), w);
            mvadd_wchnstr(to, left, buf.data(), w);
        };
        if (dir > 0) {
            for (int r = top; r < bottom; ++r)
                copy(r, r + 1);
            clear(bottom, left, bottom, right, attr);
        } else {
            for (int r = bottom; r > top; --r)
                copy(r, r - 1);
            clear(top, left, top, right, attr);
        }
    }

    void clear(int top, int left, int bottom, int right, uint8_t attr) override
    {
        if (ended_)
            return;
        left = std::max(left, 0);
        right = std::min(right, COLS - 1);
        if (left > right)
            return;
        top = std::max(top, 0);
        bottom = std::min(bottom, LINES - 1);
        if (right == COLS - 1) {
            // To the right edge: the terminal's own clearing, in attr.
            bkgdset(' ' | attrof(attr));
            for (int r = top; r <= bottom; ++r) {
                move(r, left);
                clrtoeol();
            }
            bkgdset(' ' | A_NORMAL);
            return;
        }
        std::string sp(static_cast<size_t>(right - left + 1), ' ');
        for (int r = top; r <= bottom; ++r)
            write(r, left, sp.data(), sp.size(), attr);
    }

    void cursor(int row, int col) override
    {
        if (ended_)
            return;
        move(std::clamp(row, 0, LINES - 1), std::clamp(col, 0, COLS - 1));
    }

    int key() override
    {
        interrupted_ = false;
        if (ended_)
            return CON_EOF;
        errno = 0;
        int k = wgetch(stdscr);
        if (k == ERR) {
            interrupted_ = errno == EINTR;
            return CON_EOF;
        }
        if (k == 27) {
            // Esc alone, or Alt and a letter (the terminal sends Esc first).
            wtimeout(stdscr, CON_ESCDELAY);
            int n = wgetch(stdscr);
            wtimeout(stdscr, -1);
            if (n >= 'a' && n <= 'z')
                return CONK_CODE + OSKEY_ALT + (n - 'a');
            if (n >= 'A' && n <= 'Z')
                return CONK_CODE + OSKEY_ALT + (n - 'A');
            if (n != ERR)
                ungetch(n);
            return 27;
        }
        if (k >= 128 && k < 256)
            return utf8key(k);
        if (k < 256)
            return k;
        return mapkey(k);
    }

    void refresh() override
    {
        if (!ended_)
            ::refresh();
    }

    bool sizechanged() override
    {
        if (ended_)
            return false;
        struct winsize ws {};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0)
            return false;
        if (ws.ws_row == LINES && ws.ws_col == COLS)
            return false;
        resizeterm(ws.ws_row, ws.ws_col);
        return true;
    }

    bool interrupted() const override { return interrupted_; }

    void end() override
    {
        if (ended_)
            return;
        ended_ = true;
        endwin();
        std::fflush(stdout);
    }

    ~concurses() override
    {
        end();
        if (scr_)
            delscreen(scr_);
    }

private:
    SCREEN *scr_ = nullptr;
    bool utf8_ = false;
    bool colours_ = false;
    bool defaults_ = false;
    bool ended_ = false;
    bool interrupted_ = false;
    short pairs_[256] = {};
    short nextpair_ = 1;
    int ctrlcode_[4] = {CK_CTRLEND, CK_CTRLHOME, CK_CTRLPGUP, CK_CTRLPGDN};

    // Ctrl-End, Ctrl-Home, Ctrl-PgUp and Ctrl-PgDn: the terminal's own
    // sequences when its description names them, and the common ones.
    void definekeys()
    {
        static const char *const caps[4] = {"kEND5", "kHOM5", "kPRV5", "kNXT5"};
        static const char *const seqs[4] = {"\033[1;5F", "\033[1;5H", "\033[5;5~", "\033[6;5~"};
        for (int i = 0; i < 4; ++i) {
            char *cap = tigetstr(caps[i]);
            if (cap && cap != reinterpret_cast<char *>(-1)) {
                int code = key_defined(cap);
                if (code > 0)
                    ctrlcode_[i] = code;
                else if (code == 0)
                    define_key(cap, ctrlcode_[i]);
            }
            if (key_defined(seqs[i]) == 0)
                define_key(seqs[i], ctrlcode_[i]);
        }
    }

    int mapkey(int k) const
    {
        if (k == KEY_RESIZE)
            return CONK_RESIZE;
        if (k == ctrlcode_[0])
            return CONK_CODE + OSKEY_DEOL;
        if (k == ctrlcode_[1])
            return CONK_CODE + OSKEY_CTRLHOME;
        if (k == ctrlcode_[2])
            return CONK_CODE + OSKEY_TOP;
        if (k == ctrlcode_[3])
            return CONK_CODE + OSKEY_BOTTOM;
        if (k == KEY_F(1))
            return CONK_CODE + OSKEY_F1;
        if (k >= KEY_F(2) && k <= KEY_F(10))
            return CONK_CODE + OSKEY_F2 + (k - KEY_F(2));
        if (k == KEY_F(14)) // Shift-F2 on most terminals
            return CONK_CODE + OSKEY_SF2;
        switch (k) {
        case KEY_UP: return CONK_CODE + OSKEY_UP;
        case KEY_DOWN: return CONK_CODE + OSKEY_DOWN;
        case KEY_RIGHT: return CONK_CODE + OSKEY_RIGHT;
        case KEY_LEFT: return CONK_CODE + OSKEY_LEFT;
        case KEY_HOME:
        case KEY_FIND:
        case KEY_BEG: return CONK_CODE + OSKEY_HOME;
        case KEY_END:
        case KEY_SELECT:
        case KEY_LL: return CONK_CODE + OSKEY_END;
        case KEY_DC: return CONK_CODE + OSKEY_DEL;
        case KEY_PPAGE: return CONK_CODE + OSKEY_PGUP;
        case KEY_NPAGE: return CONK_CODE + OSKEY_PGDN;
        case KEY_BACKSPACE: return 8;
        case KEY_ENTER: return 13;
        default: return 0; // a key that maps to nothing
        }
    }

    // A key whose first byte is lead (128 or more): in a UTF-8 terminal the
    // character's other bytes follow at once, and the key is the character
    // set's byte for it; 0 (no key) for a character the set lacks, a broken
    // sequence, or any such byte from a terminal of another code set.
    int utf8key(int lead)
    {
        if (!utf8_)
            return 0;
        unsigned char b[4] = {static_cast<unsigned char>(lead)};
        size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        size_t n = 1;
        wtimeout(stdscr, CON_ESCDELAY);
        while (n < want) {
            int c = wgetch(stdscr);
            if (c == ERR || c < 0x80 || c >= 0xC0) {
                if (c != ERR)
                    ungetch(c);
                break;
            }
            b[n++] = static_cast<unsigned char>(c);
        }
        wtimeout(stdscr, -1);
        uint32_t u;
        if (n != want || utf8decode(b, n, &u) != n)
            return 0;
        int c = cp437of(u);
        return c >= 128 ? c : 0;
    }

    // What the screen shows for character c: a UTF-8 sequence or one
    // ASCII character; `one` holds a plain character that stands for itself.
    const char *glyph(unsigned char c, char one[2]) const
    {
        if (c >= 128) {
            if (utf8_)
                return concp437(c);
            switch (c) {
            case 179: case 180: case 186: return c == 180 ? "+" : "|";
            case 191: case 192: case 193: case 194: case 195: case 197: case 217: case 218: return "+";
            case 196: return "-";
            case 205: return "=";
            case 176: case 177: case 178: return "#";
            default: return "?";
            }
        }
        if (c == 24)
            return utf8_ ? "\u2191" : "^";
        if (c == 25)
            return utf8_ ? "\u2193" : "v";
        if (c < 32 || c == 127)
            return " ";
        one[0] = static_cast<char>(c);
        return one;
    }

    attr_t attrof(uint8_t a)
    {
        int fg = a & 15, bg = (a >> 4) & 15;
        if (!colours_) {
            attr_t r = A_NORMAL;
            if (bg != 0)
                r |= A_REVERSE;
            if (fg & 8)
                r |= A_BOLD;
            return r;
        }
        if (pairs_[a] == 0 && !(defaults_ && bg == 0 && (fg & 7) == 7)) {
            static const short pc[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                        COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
            bool bright = COLORS >= 16;
            short f = static_cast<short>(pc[fg & 7] + ((fg & 8) && bright ? 8 : 0));
            short b = static_cast<short>(pc[bg & 7] + ((bg & 8) && bright ? 8 : 0));
            if (defaults_ && bg == 0)
                b = -1;
            if (nextpair_ < COLOR_PAIRS && nextpair_ < 256 && init_pair(nextpair_, f, b) == OK)
                pairs_[a] = nextpair_++;
            else
                pairs_[a] = -1; // no pair left: shown in the terminal's colours
        }
        attr_t r = pairs_[a] > 0 ? COLOR_PAIR(pairs_[a]) : A_NORMAL;
        if ((fg & 8) && (COLORS < 16 || (defaults_ && bg == 0 && (fg & 7) == 7)))
            r |= A_BOLD;
        return r;
    }
};

} // namespace

std::unique_ptr<conscr> concursesnew()
{
    auto s = std::make_unique<concurses>();
    if (!s->open())
        return nullptr;
    return s;
}
