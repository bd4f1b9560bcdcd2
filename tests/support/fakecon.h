// A console that records what reaches it and plays keys and lines from lists.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/con.h"

class fakeback final : public conback {
public:
    std::string out;                 // text window, in-band codes kept
    std::string stat;                // status lines, each followed by '|'
    std::deque<int> keys;            // conkey; CON_EOF when empty
    std::deque<std::string> lines;   // conreadline; end of input when empty
    // conaskfile's results, each with the name chosen; CON_ASKLINE (no
    // selector) once empty. The prompts it was asked with.
    std::deque<std::pair<int, std::string>> asks;
    std::vector<std::string> askprompts;
    int keyreads = 0;
    int linereads = 0;

    void text(const char *s, size_t len) override { out.append(s, len); }
    void status(const char *s, size_t len) override
    {
        stat.append(s, len);
        stat += '|';
    }
    void rightstatus(const char *) override {}
    int key() override
    {
        ++keyreads;
        if (keys.empty())
            return CON_EOF;
        int k = keys.front();
        keys.pop_front();
        return k;
    }
    bool readline(char *buf, size_t size) override
    {
        ++linereads;
        if (lines.empty())
            return false;
        std::string l = lines.front();
        lines.pop_front();
        size_t n = l.size() < size - 1 ? l.size() : size - 1;
        l.copy(buf, n);
        buf[n] = '\0';
        return true;
    }
    int askfile(const char *prompt, char *buf, size_t size) override
    {
        askprompts.push_back(prompt);
        if (asks.empty())
            return CON_ASKLINE;
        auto [r, name] = asks.front();
        asks.pop_front();
        size_t n = name.size() < size - 1 ? name.size() : size - 1;
        name.copy(buf, n);
        buf[n] = '\0';
        return r;
    }
    void flush() override {}
};

// A console context over a fakeback, with the plain console's settings.
struct fakecon {
    concx cx;
    fakeback *back;
    explicit fakecon(int width = 80, int pagelen = 0)
    {
        auto b = std::make_unique<fakeback>();
        back = b.get();
        cx.conback_ = std::move(b);
        cx.conlinewidth = width;
        cx.conpagelen = pagelen;
    }
};
