// The command-line editor and its history ring.
#include <algorithm>
#include <cstring>
#include <vector>

#include "console/conwin.h"

namespace {

size_t conhnext(size_t p)
{
    return p + 1 == CON_HISTSIZE ? 0 : p + 1;
}

size_t conhprev(size_t p)
{
    return p == 0 ? CON_HISTSIZE - 1 : p - 1;
}

// The history line before the one at p; false when p is the oldest.
bool conhistprev(const conwin *w, size_t p, size_t *out)
{
    if (p == w->histold)
        return false;
    size_t q = conhprev(p); // the NUL that ends the line before p
    for (size_t i = 0; i < CON_HISTSIZE; ++i) {
        if (q == w->histold)
            break;
        size_t r = conhprev(q);
        if (w->hist[r] == '\0')
            break;
        q = r;
    }
    *out = q;
    return true;
}

// The history line after the one at p (the write position stands for the
// fresh line); false when p is the fresh line.
bool conhistnext(const conwin *w, size_t p, size_t *out)
{
    if (p == w->histw)
        return false;
    for (size_t i = 0; i < CON_HISTSIZE && w->hist[p] != '\0'; ++i)
        p = conhnext(p);
    *out = conhnext(p);
    return true;
}

size_t conhistcopy(const conwin *w, size_t p, char *line, size_t max)
{
    size_t n = 0;
    while (n < max && w->hist[p] != '\0') {
        line[n++] = w->hist[p];
        p = conhnext(p);
    }
    line[n] = '\0';
    return n;
}

void conhistput(conwin *w, char c)
{
    w->hist[w->histw] = c;
    w->histw = conhnext(w->histw);
    if (w->histw != w->histold)
        return;
    // The oldest line is about to be overwritten: the next one becomes the oldest.
    for (size_t i = 0; i < CON_HISTSIZE; ++i) {
        char o = w->hist[w->histold];
        w->histold = conhnext(w->histold);
        if (o == '\0')
            break;
    }
}

void conhistadd(conwin *w, const char *line, size_t n)
{
    if (n == 0)
        return;
    size_t last;
    if (conhistprev(w, w->histw, &last)) {
        char prev[CON_LINEMAX + 1];
        conhistcopy(w, last, prev, CON_LINEMAX);
        if (std::strcmp(prev, line) == 0)
            return;
    }
    for (size_t i = 0; i < n; ++i)
        conhistput(w, line[i]);
    conhistput(w, '\0');
}

// The review ring as it was, put back by restore.
struct conrevsave {
    conwin *w;
    std::vector<char> rev;
    std::vector<uint8_t> ins;
    size_t pos;
    int col;
    uint8_t attr;
    int right;
    explicit conrevsave(conwin *win)
        : w(win), rev(win->rev), ins(win->revins), pos(win->revpos), col(win->revcol), attr(win->revattr),
          right(win->revright)
    {
    }
    void restore()
    {
        w->rev.swap(rev);
        w->revins.swap(ins);
        w->revpos = pos;
        w->revcol = col;
        w->revattr = attr;
        w->revright = right;
    }
};

// The line being edited and where it stands on the screen.
struct conedit {
    conwin *w = nullptr;
    char line[CON_LINEMAX + 1] = {};
    size_t n = 0;       // characters in the line
    size_t max = 0;     // at most this many
    size_t cur = 0;     // the cursor's index
    size_t shown = 0;   // characters drawn on the screen now
    int srow = 0;       // where the line starts
    int scol = 0;

    int width() const { return w->right - w->wleft + 1; }
    int rowof(size_t i) const { return srow + (scol - w->wleft + static_cast<int>(i)) / width(); }
    int colof(size_t i) const { return w->wleft + (scol - w->wleft + static_cast<int>(i)) % width(); }

    // Shows the line from index from onward and blanks what was shown past
    // its end; the window scrolls when the line's end passes the bottom row.
    void draw(size_t from)
    {
        while (rowof(n) > w->wbottom && srow > w->wtop) {
            w->scr->scroll(w->wtop, w->wleft, w->wbottom, w->right, 1, w->textattr);
            --srow;
        }
        for (size_t i = from; i < std::max(n, shown); ++i) {
            char c = i < n ? line[i] : ' ';
            w->scr->write(rowof(i), colof(i), &c, 1, w->textattr);
        }
        shown = n;
    }
    void place() { w->scr->cursor(std::min(rowof(cur), w->wbottom), colof(cur)); }
    void set(const char *s)
    {
        size_t len = std::min(std::strlen(s), max);
        std::memcpy(line, s, len);
        line[len] = '\0';
        n = len;
        cur = 0;
        draw(0);
        cur = n;
    }
};

} // namespace

bool conwinreadline(conwin *w, char *buf, size_t size)
{
    if (size == 0)
        return false;
    buf[0] = '\0';
    if (w->inputended)
        return false;
    if (w->con->constatfn)
        w->con->constatfn(w->con->constatctx);

    conedit e;
    e.w = w;
    e.max = std::min(size - 1, CON_LINEMAX);
    if (w->con->conlinechars != 0)
        e.max = std::min(e.max, w->con->conlinechars);
    e.srow = w->wbottom;
    e.scol = std::min(w->outcol, w->right);
    size_t histpos = w->histw;
    char side[CON_SIDESIZE] = {};

    for (;;) {
        e.place();
        int raw = 0;
        int k = conwinkey(w, &raw);
        // Ctrl-D on an empty line ends the input, as it does for a shell;
        // on a line with text it deletes, as Del does.
        if (raw == 4 && e.n == 0)
            w->inputended = true;
        if (k == CON_EOF || w->inputended)
            return false;
        if (w->statnote) {
            w->statnote = false;
            conwinstatline(w);
        }
        if (k == CONK_RESIZE) {
            // The window now shows the prompt on its bottom row again.
            e.srow = w->wbottom;
            e.scol = std::min(w->outcol, w->right);
            e.shown = 0;
            e.draw(0);
            continue;
        }
        if (k < CONK_CODE) {
            // The printable ASCII characters and the upper half of the
            // character set (the keyboard gives an accented letter as its
            // byte there).
            if ((k >= 32 && k <= 126) || (k >= 128 && k <= 255)) {
                if (e.n >= e.max)
                    continue;
                std::memmove(e.line + e.cur + 1, e.line + e.cur, e.n - e.cur + 1);
                e.line[e.cur] = static_cast<char>(k);
                ++e.n;
                e.draw(e.cur);
                ++e.cur;
            } else if (k == 8) {
                if (e.cur == 0)
                    continue;
                std::memmove(e.line + e.cur - 1, e.line + e.cur, e.n - e.cur + 1);
                --e.n;
                --e.cur;
                e.draw(e.cur);
            } else if (k == 13) {
                break;
            }
            continue;
        }
        switch (k - CONK_CODE) {
        case OSKEY_RIGHT:
            if (e.cur < e.n)
                ++e.cur;
            break;
        case OSKEY_LEFT:
            if (e.cur > 0)
                --e.cur;
            break;
        case OSKEY_END:
            e.cur = e.n;
            break;
        case OSKEY_HOME:
            e.cur = 0;
            break;
        case OSKEY_DEL:
            if (e.cur < e.n) {
                std::memmove(e.line + e.cur, e.line + e.cur + 1, e.n - e.cur);
                --e.n;
                e.draw(e.cur);
            }
            break;
        case OSKEY_DEOL:
            e.n = e.cur;
            e.line[e.n] = '\0';
            e.draw(e.cur);
            break;
        case OSKEY_KILL:
            e.cur = e.n = 0;
            e.line[0] = '\0';
            e.draw(0);
            break;
        case OSKEY_UP: {
            size_t p;
            if (!conhistprev(w, histpos, &p))
                break;
            if (histpos == w->histw)
                std::memcpy(side, e.line, e.n + 1);
            histpos = p;
            char h[CON_LINEMAX + 1];
            conhistcopy(w, p, h, e.max);
            e.set(h);
            break;
        }
        case OSKEY_DOWN: {
            size_t p;
            if (!conhistnext(w, histpos, &p))
                break;
            histpos = p;
            if (p == w->histw) {
                e.set(side);
            } else {
                char h[CON_LINEMAX + 1];
                conhistcopy(w, p, h, e.max);
                e.set(h);
            }
            break;
        }
        case OSKEY_F1: {
            // The unfinished line shows while reviewing, and is then taken
            // out of the ring again: the ring goes back to what it was. A
            // resize while reviewing laid it out anew; the saved ring is
            // laid out for the new size in turn, and the line shown again.
            conrevsave saved(w);
            int resizes = w->resizes;
            conwinrevadd(w, e.line, e.n);
            conwinreview(w);
            saved.restore();
            if (w->resizes != resizes) {
                conwinrevfit(w);
                conwinredraw(w);
                e.srow = w->wbottom;
                e.scol = std::min(w->outcol, w->right);
                e.shown = 0;
                e.draw(0);
            }
            break;
        }
        default:
            break;
        }
    }

    // Return: the cursor to the line's end; a line ending on the bottom row
    // moves the window up, so that the next text starts below it.
    e.cur = e.n;
    int endrow = std::min(e.rowof(e.n), w->wbottom);
    if (endrow == w->wbottom)
        w->scr->scroll(w->wtop, w->wleft, w->wbottom, w->right, 1, w->textattr);
    w->outcol = w->wleft;
    w->scr->cursor(w->wbottom, w->outcol);

    conhistadd(w, e.line, e.n);
    conwinrevadd(w, e.line, e.n);
    int ends = w->wbottom - endrow + (endrow == w->wbottom ? 1 : 0);
    for (int i = 0; i < ends; ++i)
        conwinrevadd(w, "\n", 1);
    // A line is read in UTF-8, as every console gives it; the whole of a
    // character or none of it fits the buffer.
    std::string u = con437utf8(e.line, e.n);
    size_t len = std::min(u.size(), size - 1);
    while (len < u.size() && len > 0 && (static_cast<unsigned char>(u[len]) & 0xC0) == 0x80)
        --len;
    std::memcpy(buf, u.data(), len);
    buf[len] = '\0';
    return true;
}
