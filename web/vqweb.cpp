// The entry of the WebAssembly build: vq's remote console over a byte
// source and an update sink that are the page's JavaScript. The page is a
// client of the same protocol as `vq --json`: it hands us input events as
// JSON text and receives the updates; nothing else passes between the two.
//
// The run-time's reads block (the play loop asks for a line and waits), so
// the build uses Asyncify: a read awaits a JavaScript promise that the page
// settles with the next bytes, and the whole C++ stack is suspended in the
// meantime. The alternative, a run-time that returns to the page at every
// read, would turn the play loop, the parser's questions, yorn and askfile
// inside running game code into resumable state machines.
#include <emscripten.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/conrem.h"
#include "console/conscr.h"
#include "driver/vqd.h"

// Settles when the page has bytes for us: up to n of them are copied into
// buf and their count returned (0 when the page has ended the run).
EM_ASYNC_JS(int, vqwebread, (char *buf, int n), {
    const bytes = await Module.vqwebread(n);
    HEAPU8.set(bytes, buf);
    return bytes.length;
});

EM_JS(void, vqwebwrite, (const char *s, int n), {
    Module.vqwebupdate(UTF8ToString(s, n));
});

EM_JS(void, vqwebcomplain, (const char *s, int n), {
    Module.vqwebcomplain(UTF8ToString(s, n));
});

namespace {

class vqwebio : public conremio {
public:
    long read(char *buf, size_t n, bool (*)()) override
    {
        // Whatever the game wrote (a saved game, the command record) is
        // complete in the file system before the page looks at it.
        std::fflush(nullptr);
        int cap = n > 65536 ? 65536 : static_cast<int>(n);
        return vqwebread(buf, cap);
    }
    bool write(const std::string &update) override
    {
        vqwebwrite(update.data(), static_cast<int>(update.size()));
        return true;
    }
    void complain(const std::string &msg) override
    {
        vqwebcomplain(msg.data(), static_cast<int>(msg.size()));
    }
};

} // namespace

// The page draws no terminal: the full-screen console is never made here.
std::unique_ptr<conscr> concursesnew()
{
    return nullptr;
}

// The standard-input console is linked in but never made here, and this
// C library has no wait with a signal mask.
extern "C" int ppoll(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *)
{
    errno = ENOSYS;
    return -1;
}

// Nor has it getrandom (saved games take random temporary names): the browser's own random source stands in (through
// getentropy, at most 256 bytes a call).
extern "C" ssize_t getrandom(void *buf, size_t n, unsigned)
{
    auto *p = static_cast<unsigned char *>(buf);
    for (size_t done = 0; done < n;) {
        size_t k = n - done < 256 ? n - done : 256;
        if (getentropy(p + done, k) != 0)
            return -1;
        done += k;
    }
    return static_cast<ssize_t>(n);
}

// The page starts vq with the words of a command line (options, then the
// game file's name in the page's file system).
int main(int argc, char **argv)
{
    auto top = std::make_unique<vqdtopcx>();
    top->con.conback_ = conremnew(&top->con, std::make_unique<vqwebio>());
    argc = coninit(&top->con, argc, argv);
    std::vector<std::string> words(argv, argv + argc);
    if (words.empty())
        words.emplace_back("vq");
    int status = vqdtop(top.get(), words);
    conend(&top->con);
    std::fflush(nullptr);
    return status;
}
