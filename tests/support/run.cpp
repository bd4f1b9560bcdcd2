/*
 * Starts child programs on three pipes, collects what they print, and gives tests temporary
 * directories and file size limits. runprog builds on runstart: it feeds the input and drains both
 * outputs from one poll loop, then closes its pipe ends and reaps the child. A direct caller of
 * runstart owns the three descriptors and the pid, and has to do that closing and waiting itself.
 * childfsizelimit fits the inchild hook, which runs between fork and exec, while fsizelimit acts
 * on the calling process.
 */
#include "support/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

std::string builtprog(const std::string &name)
{
    return std::string(VQ_BINARY_DIR) + "/" + name;
}

runchild runstart(const std::string &prog, const std::vector<std::string> &args, const std::string &cwd,
                  const std::function<void()> &inchild)
{
    int pin[2], pout[2], perr[2];
    if (pipe(pin) || pipe(pout) || pipe(perr))
        throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(pin[0], 0);
        dup2(pout[1], 1);
        dup2(perr[1], 2);
        // Closed after the dup2 calls, which leave copies on 0, 1 and 2. If the child kept pin[1],
        // it would hold its own input open and could not see its end.
        for (int fd : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1]})
            close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        if (inchild)
            inchild();
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(prog.c_str()));
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent; 127 tells this failure from the 126 of a failed chdir.
        _exit(127);
    }
    // With pout[1] or perr[1] still open here, reading the child's output would not reach end of
    // file after it exits.
    close(pin[0]);
    close(pout[1]);
    close(perr[1]);
    return runchild{pid, pin[1], pout[0], perr[0]};
}

runresult runprog(const std::string &prog, const std::vector<std::string> &args, const std::string &input,
                  const std::string &cwd, const std::function<void()> &inchild)
{
    runchild c = runstart(prog, args, cwd, inchild);
    // A child may exit before reading all its input; the write then fails with EPIPE instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);

    runresult r;
    size_t sent = 0;
    if (input.empty()) {
        close(c.in);
        c.in = -1;
    }
    // Both outputs are watched together, since a child blocked on a full error pipe would
    // otherwise hang a parent waiting on its output.
    struct pollfd fds[3];
    bool outopen = true, erropen = true;
    while (outopen || erropen) {
        int n = 0;
        int iout = -1, ierr = -1, iin = -1;
        if (outopen) { fds[n] = {c.out, POLLIN, 0}; iout = n++; }
        if (erropen) { fds[n] = {c.err, POLLIN, 0}; ierr = n++; }
        if (c.in >= 0) { fds[n] = {c.in, POLLOUT, 0}; iin = n++; }
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char buf[4096];
        // Tests for any event, because a hangup can arrive without POLLIN; read then returns 0 and
        // ends this stream.
        if (iout >= 0 && fds[iout].revents) {
            ssize_t k = read(c.out, buf, sizeof buf);
            if (k <= 0) outopen = false; else r.out.append(buf, static_cast<size_t>(k));
        }
        if (ierr >= 0 && fds[ierr].revents) {
            ssize_t k = read(c.err, buf, sizeof buf);
            if (k <= 0) erropen = false; else r.err.append(buf, static_cast<size_t>(k));
        }
        if (iin >= 0 && fds[iin].revents) {
            ssize_t k = write(c.in, input.data() + sent, input.size() - sent);
            if (k > 0) sent += static_cast<size_t>(k);
            if (k <= 0 || sent == input.size()) {
                close(c.in);
                c.in = -1;
            }
        }
    }
    if (c.in >= 0)
        close(c.in);
    close(c.out);
    close(c.err);
    int st = 0;
    waitpid(c.pid, &st, 0);
    // A child killed by SIGKILL, signal 9, gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

scratchdir::scratchdir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "vqtest.XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

scratchdir::~scratchdir()
{
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void scratchdir::write(const std::string &name, const std::string &bytes) const
{
    std::ofstream f(file(name), std::ios::binary);
    f << bytes;
}

std::string readfile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string scratchdir::read(const std::string &name) const
{
    return readfile(file(name));
}

std::vector<std::string> dirnames(const std::string &dir)
{
    std::vector<std::string> v;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

fsizelimit::fsizelimit(rlim_t limit)
{
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    // Only the soft limit drops, so the destructor can raise it again without privileges.
    l.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &l) != 0)
        throw std::runtime_error("setrlimit");
}

fsizelimit::~fsizelimit()
{
    setrlimit(RLIMIT_FSIZE, &old_);
}

void childfsizelimit(rlim_t limit)
{
    // Lowering the hard limit too keeps an unprivileged program from raising it again. An ignored
    // signal stays ignored across exec, hence the reset to SIG_DFL.
    rlimit l{limit, limit};
    setrlimit(RLIMIT_FSIZE, &l);
    signal(SIGXFSZ, SIG_DFL);
}
