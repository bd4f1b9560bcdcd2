// The full-screen console: layout, the text window, the status line and the
// score field, and the key reader.
#include "console/conwin.h"

#include <algorithm>
#include <cstring>

namespace {

class conwinback final : public conback {
public:
    conwinback(concx *cx, std::unique_ptr<conscr> scr)
    {
        w_.con = cx;
        w_.scr = std::move(scr);
    }
    ~conwinback() override { end(); }

    void text(const char *s, size_t len) override { conwintext(&w_, s, len); }
    void status(const char *s, size_t len) override { conwinstatus(&w_, s, len); }
    void rightstatus(const char *s) override { conwinright(&w_, s); }
    int key() override
    {
        for (;;) {
            int k = conwinkey(&w_);
            if (k != CONK_RESIZE)
                return k;
        }
    }
    bool readline(char *buf, size_t size) override { return conwinreadline(&w_, buf, size); }
    void flush() override
    {
        if (!ended_) {
            w_.scr->refresh();
            w_.unseen = false;
        }
    }
    void poll() override
    {
        if (!ended_)
            conwinpoll(&w_);
    }
    void more(const char *s, size_t len) override { conwinmore(&w_, s, len); }
    void start() override
    {
        if (w_.rev.empty()) {
            w_.rev.assign(CON_REVSIZE, 0);
            w_.revins.assign(CON_REVSIZE, 0);
        }
        w_.outcol = w_.wleft;
        conwinlayout(&w_);
    }
    void reviewadd(const char *s, size_t n) override
    {
        // A new size is taken before the text is kept, so that the redraw
        // it causes does not show the text that is about to be written.
        if (!ended_ && w_.scr->sizechanged()) {
            conwinlayout(&w_);
            ++w_.resizes;
        }
        conwinrevadd(&w_, s, n);
    }
    int askfile(const char *prompt, char *buf, size_t size) override
    {
        return conwinaskfile(&w_, prompt, buf, size);
    }
    void end() override
    {
        if (ended_)
            return;
        ended_ = true;
        w_.scr->end();
    }

    conwin w_;

private:
    bool ended_ = false;
};

} // namespace

std::unique_ptr<conback> conwinnew(concx *cx, std::unique_ptr<conscr> scr)
{
    return std::make_unique<conwinback>(cx, std::move(scr));
}

conwin *conwinof(concx *cx)
{
    // The result points into the back-end object and lasts only as long as that object does.
    auto *b = dynamic_cast<conwinback *>(cx->conback_.get());
    return b ? &b->w_ : nullptr;
}

int conkeymap(int k)
{
    switch (k) {
    case 1: return CONK_CODE + OSKEY_HOME;
    case 2: return CONK_CODE + OSKEY_LEFT;
    case 4: return CONK_CODE + OSKEY_DEL;
    case 5: return CONK_CODE + OSKEY_END;
    case 6: return CONK_CODE + OSKEY_RIGHT;
    case 9: return CONK_CODE + OSKEY_TAB;
    case 10: return 13;
    case 11: return CONK_CODE + OSKEY_DEOL;
    case 14: return CONK_CODE + OSKEY_DOWN;
    case 16: return CONK_CODE + OSKEY_UP;
    case 21: return CONK_CODE + OSKEY_KILL;
    case 27: return CONK_CODE + OSKEY_KILL;
    case 127: return 8;
    default: return k;
    }
}

int conwinkey(conwin *w, int *raw)
{
    if (w->con->conpendkey) {
        int k = w->con->conpendkey;
        w->con->conpendkey = 0;
        if (raw)
            *raw = CONK_CODE + k;
        return CONK_CODE + k;
    }
    int k;
    do {
        w->scr->refresh();
        w->unseen = false;
        k = w->scr->key();
    } while (k == CON_EOF && w->scr->interrupted() && !(w->con->constopfn && w->con->constopfn()));
    if (raw)
        *raw = k;
    if (k == CONK_RESIZE) {
        conwinlayout(w);
        ++w->resizes;
        return CONK_RESIZE;
    }
    return conkeymap(k);
}

void conwinlayout(conwin *w)
{
    conscr *s = w->scr.get();
    int rows = std::max(s->rows(), 2);
    int cols = std::max(s->cols(), 2);
    w->right = cols - 1;
    w->wbottom = std::max(rows - 1, w->wtop);
    w->con->conlinewidth = cols;
    w->con->conpagelen = std::max(w->wbottom - w->wtop - 1, 1);
    conwinrevfit(w);

    s->clear(0, 0, w->wbottom, w->right, w->textattr);
    s->clear(w->wtop, w->wleft, w->wbottom, w->right, w->textattr);
    if (w->septop != w->wtop) {
        s->clear(w->septop, w->sepleft, w->wtop - 1, w->right, w->boxattr);
        std::string line(static_cast<size_t>(w->right - w->sepleft + 1), static_cast<char>(205));
        s->write(w->wtop - 1, w->sepleft, line.data(), line.size(), w->boxattr);
    }
    // The score field first: it fixes the width the status line fills.
    conwinright(w, nullptr);
    std::string st = w->stattext;
    conwinstatus(w, st.data(), st.size());
    conwinredraw(w);
}

int conwinputat(conwin *w, int row, int col, const char *s, size_t n, uint8_t start)
{
    uint8_t attr = start;
    int used = 0;
    size_t run = 0;
    // The loop runs one step past the text so that the last run is written by the same branch.
    // Codes take no column: two letters, a code and two more letters make two writes and return 4.
    // Nothing is clipped at the right column here.
    for (size_t i = 0; i <= n; ++i) {
        bool code = i < n && (s[i] == CON_NORMAL || s[i] == CON_HILITE);
        if (i == n || code) {
            if (i > run) {
                w->scr->write(row, col + used, s + run, i - run, attr);
                used += static_cast<int>(i - run);
            }
            run = i + 1;
            if (code)
                attr = s[i] == CON_NORMAL ? w->normattr : w->hiattr;
        }
    }
    return used;
}

namespace {

// The window moves up one row; the bottom row comes free.
void conwinscrollup(conwin *w)
{
    w->scr->scroll(w->wtop, w->wleft, w->wbottom, w->right, 1, w->textattr);
}

} // namespace

void conwintext(conwin *w, const char *s, size_t n)
{
    // Pieces of one attribute are written at once; a piece ends at a line
    // end, a carriage return, an attribute code or the right column, where
    // the window breaks the line just as the review ring does.
    char piece[256];
    size_t pn = 0;
    auto flush = [&]() {
        if (pn) {
            w->scr->write(w->wbottom, w->outcol, piece, pn, w->curattr);
            w->outcol += static_cast<int>(pn);
            pn = 0;
        }
    };
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n') {
            flush();
            conwinscrollup(w);
            w->outcol = w->wleft;
        } else if (c == '\r') {
            flush();
            w->outcol = w->wleft;
        } else if (c == CON_NORMAL || c == CON_HILITE) {
            flush();
            w->curattr = c == CON_NORMAL ? w->normattr : w->hiattr;
        } else if (c > 9) {
            if (w->outcol + static_cast<int>(pn) > w->right) {
                // Only after a resize to a narrower screen.
                flush();
                conwinscrollup(w);
                w->outcol = w->wleft;
            }
            piece[pn++] = static_cast<char>(c);
            if (w->outcol + static_cast<int>(pn) > w->right || pn == sizeof piece) {
                flush();
                if (w->outcol > w->right) {
                    conwinscrollup(w);
                    w->outcol = w->wleft;
                }
            }
        }
    }
    flush();
    w->scr->cursor(w->wbottom, w->outcol);
    conwinunseen(w);
}

void conwinunseen(conwin *w)
{
    if (!w->unseen) {
        w->unseen = true;
        w->unseensince = std::chrono::steady_clock::now();
    }
}

void conwinpoll(conwin *w)
{
    // Long enough for a burst of text to be shown at once, short enough
    // that the player sees a long script or a slow command go on.
    constexpr auto CON_SHOWAFTER = std::chrono::milliseconds(50);
    if (w->unseen && std::chrono::steady_clock::now() - w->unseensince >= CON_SHOWAFTER) {
        w->scr->refresh();
        w->unseen = false;
    }
}

void conwinmore(conwin *w, const char *s, size_t n)
{
    // In the highlight attribute, the text's own attribute untouched: the
    // prompt is erased with "\r" and spaces, and what follows goes on as
    // it was.
    size_t room = static_cast<size_t>(std::max(w->right - w->outcol + 1, 0));
    n = std::min(n, room);
    w->scr->write(w->wbottom, w->outcol, s, n, w->hiattr);
    w->outcol += static_cast<int>(n);
    w->scr->cursor(w->wbottom, std::min(w->outcol, w->right));
    conwinunseen(w);
}

void conwinstatus(conwin *w, const char *s, size_t n)
{
    std::string t;
    for (size_t i = 0; i < n; ++i)
        if (s[i] != CON_NORMAL && s[i] != CON_HILITE && s[i] != '\n' && s[i] != '\r')
            t += s[i];
    // Kept before it is cut to the width, so that a later, wider layout can show more of it.
    w->stattext = t;
    // One column goes to the leading blank: with statcol 0 and scorecol 70 the text gets 69
    // columns, 1 to 69. The resize below pads a short text, which wipes the old one, and cuts a
    // long one.
    int width = std::max(w->scorecol - 1 - w->statcol, 0);
    t.resize(static_cast<size_t>(width), ' ');
    w->scr->write(w->statrow, w->statcol, " ", 1, w->statattr);
    w->scr->write(w->statrow, w->statcol + 1, t.data(), t.size(), w->statattr);
}

void conwinright(conwin *w, const char *text)
{
    const char *stored = w->con->conrstat;
    // A null text, or the stored buffer itself, means redraw only; copying the buffer onto itself
    // would be an overlapping strncpy.
    if (text && text != stored) {
        std::strncpy(w->con->conrstat, text, sizeof w->con->conrstat - 1);
        w->con->conrstat[sizeof w->con->conrstat - 1] = '\0';
    }
    // A text wider than the row keeps its start and leaves the status
    // line's first column.
    int len = static_cast<int>(std::strlen(stored));
    len = std::min(len, std::max(w->right - w->statcol - 1, 0));
    // The last column stays blank: with right at 79, a text of 5 takes columns 74 to 78.
    int col = w->right - len;
    // A field that starts further right than before leaves old characters on its left, which are
    // blanked here.
    if (w->scorecol < col) {
        std::string sp(static_cast<size_t>(col - w->scorecol), ' ');
        w->scr->write(w->statrow, w->scorecol, sp.data(), sp.size(), w->statattr);
    }
    w->scr->write(w->statrow, col, stored, static_cast<size_t>(len), w->statattr);
    w->scr->write(w->statrow, w->right, " ", 1, w->statattr);
    // Updated last, because the blanking above needs the old start; conwinstatus takes its width
    // from the new one.
    w->scorecol = col;
}

void conwinstatline(conwin *w)
{
    if (w->con->constatfn)
        w->con->constatfn(w->con->constatctx);
    conscore(w->con, 0, -1);
}
