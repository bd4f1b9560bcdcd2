// A full-screen console over the in-memory screen, set up as at start-up.
#pragma once
#include <memory>
#include <string>

#include "console/con.h"
#include "console/conscr.h"
#include "console/conwin.h"
#include "output/fmt.h"

struct screen {
    concx cx;
    conmem *m;
    conwin *w;
    explicit screen(int rows = 25, int cols = 80)
    {
        auto s = std::make_unique<conmem>(rows, cols);
        m = s.get();
        cx.conback_ = conwinnew(&cx, std::move(s));
        w = conwinof(&cx);
        char a0[] = "vq";
        char *argv[] = {a0};
        coninit(&cx, 1, argv);
    }
    // One status line, as the status line's code draws it.
    void status(const std::string &text)
    {
        constatmode(&cx, 1);
        conputs(&cx, text.c_str());
        constatmode(&cx, 0);
    }
    // Installs a status line hook that shows "Room".
    void statusroom()
    {
        cx.constatfn = [](void *ctx) { static_cast<screen *>(ctx)->status("Room"); };
        cx.constatctx = this;
        status("Room");
    }
    // The review ring's text from its oldest byte to the write position.
    std::string review() const
    {
        const std::vector<char> &r = w->rev;
        size_t p = w->revpos;
        size_t n = 0;
        while (n < r.size() && r[p] == '\0') {
            p = conrevnext(w, p);
            ++n;
        }
        std::string s;
        while (p != w->revpos && s.size() < r.size()) {
            s += r[p];
            p = conrevnext(w, p);
        }
        return s;
    }
};
