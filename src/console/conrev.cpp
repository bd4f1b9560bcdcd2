// The review ring and review mode: scrolling back through what the text
// window showed.
#include <algorithm>
#include <cstring>
#include <string>

#include "console/conwin.h"

size_t conrevnext(const conwin *w, size_t p)
{
    return p + 1 == w->rev.size() ? 0 : p + 1;
}

size_t conrevprev(const conwin *w, size_t p)
{
    return p == 0 ? w->rev.size() - 1 : p - 1;
}

namespace {

// ins: the console puts the byte there itself (see conwin::revins).
void conrevstore(conwin *w, char c, bool ins = false)
{
    w->rev[w->revpos] = c;
    w->revins[w->revpos] = ins;
    w->revpos = conrevnext(w, w->revpos);
}

// A line ends (soft: where it passed the right column): the next line
// starts with the highlight code when the text is still highlighted, so
// that it shows so when it is drawn by itself.
void conrevnewline(conwin *w, bool soft)
{
    conrevstore(w, '\n', soft);
    w->revcol = 0;
    if (w->revattr != w->normattr)
        conrevstore(w, CON_HILITE, true);
}

// Start of the line holding position p: just after the '\n' or NUL before it.
size_t conrevbol(const conwin *w, size_t p)
{
    for (size_t i = 0; i < w->rev.size(); ++i) {
        size_t q = conrevprev(w, p);
        if (w->rev[q] == '\n' || w->rev[q] == '\0')
            return p;
        p = q;
    }
    return p;
}

// p, a line start, moves to the previous line; false at the oldest text.
bool conrevup(const conwin *w, size_t *p)
{
    size_t q = conrevprev(w, *p);
    if (w->rev[q] != '\n')
        return false;
    *p = conrevbol(w, q);
    return true;
}

// p, a line start, moves to the next line; false when p is the last one.
bool conrevdown(const conwin *w, size_t *p)
{
    size_t q = *p;
    for (size_t i = 0; i < w->rev.size(); ++i) {
        char c = w->rev[q];
        if (c == '\0' || q == w->revpos)
            return false;
        q = conrevnext(w, q);
        if (c == '\n') {
            *p = q;
            return true;
        }
    }
    return false;
}

// Draws the ring's line at p on a window row.
void conrevdraw(conwin *w, int row, size_t p)
{
    char line[134];
    size_t n = 0;
    while (n < sizeof line && w->rev[p] != '\n' && w->rev[p] != '\0') {
        line[n++] = w->rev[p];
        p = conrevnext(w, p);
    }
    conwinputat(w, row, w->wleft, line, n, w->normattr);
}

int conwinrows(const conwin *w)
{
    return w->wbottom - w->wtop + 1;
}

// Clears the window and draws it from the line at first downward.
void conrevfill(conwin *w, size_t first)
{
    w->scr->clear(w->wtop, w->wleft, w->wbottom, w->right, w->textattr);
    size_t p = first;
    for (int r = w->wtop; r <= w->wbottom; ++r) {
        conrevdraw(w, r, p);
        if (!conrevdown(w, &p))
            break;
    }
}

} // namespace

void conwinrevadd(conwin *w, const char *s, size_t n)
{
    if (w->rev.empty())
        return;
    for (size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c == '\0')
            break;
        if (c == CON_NORMAL)
            w->revattr = w->normattr;
        else if (c == CON_HILITE)
            w->revattr = w->hiattr;
        if (c == '\n') {
            conrevnewline(w, false);
            continue;
        }
        if (c == '\r') {
            w->revcol = 0;
            w->revpos = conrevbol(w, w->revpos);
            continue;
        }
        conrevstore(w, c);
        if (static_cast<unsigned char>(c) > 9 && ++w->revcol > w->right)
            conrevnewline(w, true);
    }
    // The rest of the old line the text ran into goes, so that a NUL keeps
    // the newest text apart from the oldest.
    size_t p = w->revpos;
    for (size_t i = 0; i < w->rev.size() && w->rev[p] != '\0'; ++i) {
        char c = w->rev[p];
        w->rev[p] = '\0';
        p = conrevnext(w, p);
        if (c == '\n')
            break;
    }
}

void conwinrevfit(conwin *w)
{
    if (w->rev.empty() || w->revright == w->right)
        return;
    // The text from the oldest byte to the write position, without what
    // the console put in; a highlight carried onto the oldest line stays.
    std::string text;
    size_t p = w->revpos;
    for (size_t i = 0; i < w->rev.size() && w->rev[p] == '\0'; ++i)
        p = conrevnext(w, p);
    if (w->rev[p] == CON_HILITE && w->revins[p])
        text += CON_HILITE;
    for (; p != w->revpos && text.size() < w->rev.size(); p = conrevnext(w, p))
        if (w->rev[p] != '\0' && !w->revins[p])
            text += w->rev[p];
    std::fill(w->rev.begin(), w->rev.end(), '\0');
    std::fill(w->revins.begin(), w->revins.end(), 0);
    w->revpos = 0;
    w->revcol = 0;
    w->revattr = w->normattr;
    w->revright = w->right;
    conwinrevadd(w, text.data(), text.size());
}

void conwinredraw(conwin *w)
{
    w->scr->clear(w->wtop, w->wleft, w->wbottom, w->right, w->textattr);
    if (w->rev.empty()) {
        w->outcol = w->wleft;
        return;
    }
    // The unfinished line on the bottom row, the lines before it above.
    int rows = conwinrows(w);
    size_t p = conrevbol(w, w->revpos);
    std::vector<size_t> starts{p};
    while (static_cast<int>(starts.size()) < rows && conrevup(w, &p))
        starts.push_back(p);
    for (size_t i = 0; i < starts.size(); ++i)
        conrevdraw(w, w->wbottom - static_cast<int>(i), starts[i]);
    w->outcol = w->wleft + w->revcol;
    w->scr->cursor(w->wbottom, std::min(w->outcol, w->right));
}

namespace {

// A text on the status row in the status attribute, filled to the right
// column.
void conrevstatrow(conwin *w, std::string text)
{
    int width = w->right - w->statcol;
    if (width <= 0)
        return;
    text.resize(static_cast<size_t>(width), ' ');
    w->scr->write(w->statrow, w->statcol + 1, text.data(), text.size(), w->statattr);
}

} // namespace

bool conwinreview(conwin *w)
{
    if (w->rev.empty())
        return false;
    // The window's first line: as many line ends back as the window has
    // rows. Not entered before a line has scrolled out of the window.
    int rows = conwinrows(w);
    size_t q = w->revpos;
    int ends = 0;
    for (size_t i = 0; i < w->rev.size() && ends < rows; ++i) {
        q = conrevprev(w, q);
        if (w->rev[q] == '\0')
            break;
        if (w->rev[q] == '\n')
            ++ends;
    }
    if (ends < rows) {
        conrevstatrow(w, "Nothing to review yet: all of the story is on the screen.");
        w->statnote = true;
        return false;
    }
    size_t live = conrevnext(w, q);
    size_t first = live;
    size_t bottom = conrevbol(w, w->revpos);

    auto legend = [&]() {
        conrevstatrow(w, "(Review Mode)  \x18=Up  \x19=Down  PgUp=Page Up  PgDn=Page Down  F1=Exit");
    };
    legend();
    w->scr->cursor(w->wbottom, std::min(w->outcol, w->right));

    for (;;) {
        int k = conwinkey(w);
        if (k == CON_EOF)
            break;
        if (k == CONK_RESIZE) {
            // The live screen has been redrawn at the new size: the window
            // starts again from it.
            rows = conwinrows(w);
            first = live = bottom = conrevbol(w, w->revpos);
            for (int i = 1; i < rows && conrevup(w, &live); ++i) {
            }
            first = live;
            legend();
            continue;
        }
        if (k < CONK_CODE)
            continue;
        int code = k - CONK_CODE;
        if (code == OSKEY_F1 || code == OSKEY_KILL)
            break;
        if (code == OSKEY_UP) {
            size_t f = first;
            if (!conrevup(w, &f))
                continue;
            first = f;
            conrevup(w, &bottom);
            w->scr->scroll(w->wtop, w->wleft, w->wbottom, w->right, -1, w->textattr);
            conrevdraw(w, w->wtop, first);
        } else if (code == OSKEY_DOWN) {
            if (first == live)
                continue;
            conrevdown(w, &first);
            conrevdown(w, &bottom);
            w->scr->scroll(w->wtop, w->wleft, w->wbottom, w->right, 1, w->textattr);
            conrevdraw(w, w->wbottom, bottom);
        } else if (code == OSKEY_PGUP || code == OSKEY_PGDN) {
            int n = w->wbottom - w->wtop;
            for (int i = 0; i < n; ++i) {
                if (code == OSKEY_PGUP ? !conrevup(w, &first) : first == live)
                    break;
                if (code == OSKEY_PGDN)
                    conrevdown(w, &first);
            }
            bottom = first;
            for (int i = 1; i < rows; ++i)
                conrevdown(w, &bottom);
            conrevfill(w, first);
        }
        w->scr->cursor(w->wbottom, std::min(w->outcol, w->right));
    }

    if (first != live)
        conrevfill(w, live);
    conwinstatline(w);
    w->scr->cursor(w->wbottom, std::min(w->outcol, w->right));
    return true;
}
