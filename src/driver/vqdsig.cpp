// Signals, the end of output and write errors: noted by the handlers, acted
// on at the run's safe points.
#include "driver/vqdsig.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "console/con.h"
#include "err/err.h"

namespace {

// Shared with the handlers, which is why they are the program's only
// globals: the signal noted first, the swap file to delete when a second
// signal comes before the run has noticed the first, and the console to give
// back on the ways out that skip the top level.
volatile std::sig_atomic_t vqdsignoted = 0;
volatile std::sig_atomic_t vqdsigswapon = 0;
char vqdsigswapname[4096];

const int vqdsiglist[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

extern "C" void vqdsighandler(int sig)
{
    // A noted SIGPIPE may be harmless (see vqdsigtaken): a request to stop
    // that comes after it is the first such request, and is noted instead.
    if (!vqdsignoted || (vqdsignoted == SIGPIPE && sig != SIGPIPE)) {
        vqdsignoted = sig;
        return;
    }
    // The end of output keeps coming as long as something writes; only
    // a second request to stop is urgent.
    if (sig == SIGPIPE)
        return;
    int saved = errno;
    if (vqdsigswapon)
        ::unlink(vqdsigswapname);
    // The signal stays blocked until the handler returns; then its default
    // action ends the process.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);
    ::raise(sig);
    errno = saved;
}

concx *vqdsigconsole = nullptr;

// The last things done on a way out that skips the top level: the terminal
// is given back and the swap file deleted, once.
void vqdsiglast()
{
    if (concx *con = vqdsigconsole) {
        vqdsigconsole = nullptr;
        try {
            conend(con);
        } catch (...) {
        }
    }
    if (vqdsigswapon) {
        vqdsigswapon = 0;
        ::unlink(vqdsigswapname);
    }
}

[[noreturn]] void vqdsigterminate()
{
    vqdsiglast();
    const char *what = "an exception that no handler took";
    std::string text;
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &x) {
            text = x.what();
            what = text.c_str();
        } catch (...) {
        }
    } else {
        what = "the run could not go on";
    }
    std::fflush(stdout);
    std::fprintf(stderr, "vq: internal error: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

} // namespace

void vqdsigcon(concx *con)
{
    vqdsigconsole = con;
}

void vqdsiginit()
{
    std::set_terminate(vqdsigterminate);
    errsetfatal(vqdsiglast);
    for (int sig : vqdsiglist) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0)
            continue;
        if (old.sa_handler == SIG_IGN && (sig == SIGINT || sig == SIGQUIT || sig == SIGHUP))
            continue;
        struct sigaction sa {};
        sa.sa_handler = vqdsighandler;
        sigemptyset(&sa.sa_mask);
        for (int other : vqdsiglist)
            sigaddset(&sa.sa_mask, other);
        sa.sa_flags = 0; // no SA_RESTART: a blocked read returns
        ::sigaction(sig, &sa, nullptr);
    }
    // A write beyond the file-size limit fails with EFBIG instead of ending
    // the process: to a save, the story or a transcript it is a full disk.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, nullptr);
    // A signal blocked by whoever started us would never be seen.
    sigset_t set;
    sigemptyset(&set);
    for (int sig : vqdsiglist)
        sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void vqdsigswap(const char *path)
{
    vqdsigswapon = 0;
    if (!path || !*path || std::strlen(path) >= sizeof vqdsigswapname)
        return;
    std::strcpy(vqdsigswapname, path);
    vqdsigswapon = 1;
}

namespace {

// Has the reader of the story (standard output) gone away? SIGPIPE comes
// from a write to any pipe without a reader: a transcript or command record
// on a FIFO fails to write instead, which the command reader reports.
bool vqdstoryended()
{
    struct pollfd p {};
    p.fd = 1;
    p.events = POLLOUT;
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// The noted signal that asks the run to stop, or 0; a SIGPIPE that came
// from another pipe than the story's is forgotten here.
int vqdsigtaken()
{
    int sig = vqdsignoted;
    if (sig == SIGPIPE && !vqdstoryended()) {
        vqdsignoted = 0;
        sig = 0;
    }
    return sig;
}

} // namespace

int vqdsigpending()
{
    return vqdsigtaken();
}

void vqdsigcheck(concx *con)
{
    if (int sig = vqdsigtaken())
        throw vqdstop{sig};
    if (con && conoutfailed(con))
        throw vqdstop{0};
}

void vqdsigexit(int sig)
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}
