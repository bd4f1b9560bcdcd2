// The in-memory screen: what the terminal would show, as a grid of cells.
#include <algorithm>

#include "console/con.h"
#include "console/conscr.h"

// Keeps the screen as a row-major vector, row r and column c at r * cols_ + c, and clips drawing
// to it. A size change travels through one flag: resize() sets it, and whichever of key() or
// sizechanged() runs first reports and clears it. Both dimensions stay at least 1, so the grid is
// not empty.
conmem::conmem(int rows, int cols)
    : rows_(std::max(rows, 1)), cols_(std::max(cols, 1)), grid_(static_cast<size_t>(rows_ * cols_))
{
}

void conmem::write(int row, int col, const char *s, size_t n, uint8_t attr)
{
    if (row < 0 || row >= rows_)
        return;
    for (size_t i = 0; i < n; ++i) {
        int c = col + static_cast<int>(i);
        // Characters left of the screen still use up their column: "abcd" at column -2 puts 'c' in
        // column 0.
        if (c < 0)
            continue;
        if (c >= cols_)
            break;
        cell &x = grid_[static_cast<size_t>(row * cols_ + c)];
        x.ch = static_cast<unsigned char>(s[i]);
        x.attr = attr;
    }
}

void conmem::scroll(int top, int left, int bottom, int right, int dir, uint8_t attr)
{
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, rows_ - 1);
    right = std::min(right, cols_ - 1);
    if (top > bottom || left > right)
        return;
    auto copyrow = [&](int to, int from) {
        for (int c = left; c <= right; ++c)
            grid_[static_cast<size_t>(to * cols_ + c)] = grid_[static_cast<size_t>(from * cols_ + c)];
    };
    // Copying starts at the edge the text moves toward, so a row is read before it is overwritten;
    // the other order would repeat one row throughout.
    if (dir > 0) {
        for (int r = top; r < bottom; ++r)
            copyrow(r, r + 1);
        clear(bottom, left, bottom, right, attr);
    } else {
        for (int r = bottom; r > top; --r)
            copyrow(r, r - 1);
        clear(top, left, top, right, attr);
    }
}

void conmem::clear(int top, int left, int bottom, int right, uint8_t attr)
{
    for (int r = std::max(top, 0); r <= std::min(bottom, rows_ - 1); ++r)
        for (int c = std::max(left, 0); c <= std::min(right, cols_ - 1); ++c)
            grid_[static_cast<size_t>(r * cols_ + c)] = cell{' ', attr};
}

void conmem::cursor(int row, int col)
{
    currow = row;
    curcol = col;
}

int conmem::key()
{
    // A pending resize goes ahead of queued keys and does not call onkey.
    if (resized_) {
        resized_ = false;
        return CONK_RESIZE;
    }
    if (keys.empty())
        return CON_EOF;
    int k = keys.front();
    keys.pop_front();
    if (onkey)
        onkey(k);
    return k;
}

bool conmem::sizechanged()
{
    bool r = resized_;
    resized_ = false;
    return r;
}

std::string conmem::row(int r) const
{
    std::string s;
    for (int c = 0; c < cols_; ++c)
        s += static_cast<char>(at(r, c).ch);
    return s;
}

std::string conmem::rowtrim(int r) const
{
    std::string s = row(r);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, which erases everything.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

void conmem::resize(int rows, int cols)
{
    rows = std::max(rows, 1);
    cols = std::max(cols, 1);
    std::vector<cell> g(static_cast<size_t>(rows * cols));
    // at() indexes with the old cols_, so this copy must finish before grid_ and cols_ change.
    for (int r = 0; r < std::min(rows, rows_); ++r)
        for (int c = 0; c < std::min(cols, cols_); ++c)
            g[static_cast<size_t>(r * cols + c)] = at(r, c);
    grid_ = std::move(g);
    rows_ = rows;
    cols_ = cols;
    resized_ = true;
}
