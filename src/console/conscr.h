// Screen primitives: the character-cell screen the full-screen console draws
// on, and its keyboard. Two realisations: the terminal (ncurses) and a grid
// of cells in memory that tests read back.
//
// A cell holds one code-page 437 byte and one attribute byte (low nibble the
// foreground colour, high nibble the background, the 16 PC colours). Rows and
// columns count from 0 at the top left; rectangles are inclusive. Writes and
// rectangles are clipped to the screen.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/con.h"

// What key() gives besides a character (1 .. 255), CON_EOF and an editing
// code (CONK_CODE + code): the screen has changed size.
inline constexpr int CONK_RESIZE = 0x300;

// The UTF-8 text of a code-page 437 byte of 128 or more (nullptr below).
const char *concp437(unsigned char c);

class conscr {
public:
    virtual ~conscr() = default;
    virtual int rows() const = 0;
    virtual int cols() const = 0;
    // n bytes from s at (row, col), one cell each, in attribute attr.
    virtual void write(int row, int col, const char *s, size_t n, uint8_t attr) = 0;
    // Moves the rectangle's contents up (dir > 0) or down (dir < 0) by one
    // row; the row that comes free is cleared to attr.
    virtual void scroll(int top, int left, int bottom, int right, int dir, uint8_t attr) = 0;
    virtual void clear(int top, int left, int bottom, int right, uint8_t attr) = 0;
    virtual void cursor(int row, int col) = 0;
    // One key: a character, CONK_CODE + an editing code, CONK_RESIZE, or
    // CON_EOF when no more keys can come (the terminal is gone, a signal
    // interrupted the wait).
    virtual int key() = 0;
    // Makes what was drawn visible.
    virtual void refresh() = 0;
    // Looks for a change of the screen's size without waiting for a key;
    // true when the size changed (rows() and cols() give the new one).
    virtual bool sizechanged() { return false; }
    // True when the last key() gave CON_EOF only because a signal
    // interrupted the wait: the console then waits again unless the run is
    // to stop (see concx::constopfn).
    virtual bool interrupted() const { return false; }
    // Gives the terminal back as it was found; nothing is drawn afterwards.
    virtual void end() {}
};

// The terminal through ncurses, or nullptr when the terminal cannot be used
// (an unknown terminal type): the caller then takes the plain console.
std::unique_ptr<conscr> concursesnew();

// The in-memory screen: a cell grid, a cursor, and keys played from a list
// (CON_EOF once the list is empty).
class conmem final : public conscr {
public:
    struct cell {
        unsigned char ch = ' ';
        uint8_t attr = 7;
    };
    conmem(int rows, int cols);

    int rows() const override { return rows_; }
    int cols() const override { return cols_; }
    void write(int row, int col, const char *s, size_t n, uint8_t attr) override;
    void scroll(int top, int left, int bottom, int right, int dir, uint8_t attr) override;
    void clear(int top, int left, int bottom, int right, uint8_t attr) override;
    void cursor(int row, int col) override;
    int key() override;
    void refresh() override { ++refreshes; }
    bool sizechanged() override;

    // Test side: the text of a row (trailing spaces kept), one cell, the
    // cursor, a new size (the grid keeps what fits; the next key() or
    // sizechanged() reports it).
    std::string row(int r) const;
    // The row without its trailing spaces.
    std::string rowtrim(int r) const;
    const cell &at(int r, int c) const { return grid_[static_cast<size_t>(r * cols_ + c)]; }
    int currow = 0, curcol = 0;
    int refreshes = 0; // times the console asked for what was drawn to be shown
    std::deque<int> keys;
    // Called before each key is given out, with the key (to look at the
    // screen while the console waits).
    std::function<void(int)> onkey;
    void resize(int rows, int cols);

private:
    int rows_, cols_;
    bool resized_ = false;
    std::vector<cell> grid_;
};
