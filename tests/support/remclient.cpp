/*
 * Drives the program as a child process, exchanging JSON with it: send writes events, and read
 * waits for an update and hands it to apply, which refreshes the story, the status lines, the
 * windows and the input now wanted. fill does the reading from the child for both read and wait,
 * and takes in error output alongside, so that neither stream backs up and blocks the child.
 * Events after the first carry the gen of the last update applied, so each input should be
 * followed by a read before the next is sent.
 */
#include "support/remclient.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "support/run.h"

using json = nlohmann::json;

namespace {

// How long a read waits for the next byte before it gives up: only a fault
// takes this long, and the test then fails instead of hanging.
constexpr int REM_STALLMS = 30000;

std::string remtext(const json &line)
{
    std::string s;
    auto c = line.find("content");
    if (c == line.end() || !c->is_array())
        return s;
    // Runs as objects, or the older form of style and text side by side.
    for (size_t i = 0; i < c->size(); ++i) {
        // Both {"text": "Hi"} and the pair "normal", "Hi" give "Hi"; in the pair the first string
        // is the style, and the extra ++i steps over it.
        const json &r = (*c)[i];
        if (r.is_object() && r.contains("text"))
            s += r["text"].get<std::string>();
        else if (r.is_string() && i + 1 < c->size() && (*c)[i + 1].is_string())
            s += (*c)[++i].get<std::string>();
    }
    return s;
}

} // namespace

remclient::remclient(const std::vector<std::string> &args, const std::string &cwd)
{
    // SIGPIPE is ignored below for the whole process, so that writing to a child that has gone
    // gives an error return in sendraw instead of ending the test program.
    runchild c = runstart(builtprog("vq"), args, cwd);
    pid_ = c.pid;
    in_ = c.in;
    out_fd_ = c.out;
    err_fd_ = c.err;
    ::signal(SIGPIPE, SIG_IGN);
}

remclient::~remclient()
{
    // A negative status_ means the child has not been waited for yet. Input is closed first so
    // that a child still reading sees its end and can finish by itself; otherwise wait would sit
    // out the stall time and kill it.
    if (status_ < 0 && pid_ > 0) {
        closeinput();
        wait();
    }
    for (int fd : {in_, out_fd_, err_fd_})
        if (fd >= 0)
            close(fd);
}

void remclient::sendraw(const std::string &bytes)
{
    size_t sent = 0;
    // A write may take only part of the bytes, so the loop goes on from where it stopped. Once
    // input is closed, or on an error other than EINTR, the rest is dropped without a report; the
    // caller notices at the next read.
    while (in_ >= 0 && sent < bytes.size()) {
        ssize_t k = ::write(in_, bytes.data() + sent, bytes.size() - sent);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return;
        sent += static_cast<size_t>(k);
    }
}

void remclient::send(const json &event)
{
    sendraw(event.dump() + "\n");
}

void remclient::sendinit()
{
    send({{"type", "init"},
          {"gen", 0},
          {"metrics", {{"width", 800}, {"height", 480}, {"charwidth", 10}, {"charheight", 12}}},
          {"support", {"timer", "hyperlinks", "graphics", "graphicswin", "graphicsext"}}});
}

void remclient::sendline(const std::string &text)
{
    // Both gen and lineinput come from the last update applied; lineinput is 0 when that update
    // asked for no line.
    send({{"type", "line"}, {"gen", gen}, {"window", lineinput}, {"value", text}});
}

void remclient::sendarrange(double width, double height)
{
    send({{"type", "arrange"},
          {"gen", gen},
          {"metrics", {{"width", width}, {"height", height}, {"charwidth", 10}, {"charheight", 12}}}});
}

void remclient::sendfile(const json &name)
{
    send({{"type", "specialresponse"}, {"gen", gen}, {"response", "fileref_prompt"}, {"value", name}});
}

// Reads what is there within timeoutms; false when nothing more can come.
bool remclient::fill(int timeoutms)
{
    struct pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0)
        fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0)
        fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0)
        return false;
    int r = poll(fds, static_cast<nfds_t>(n), timeoutms);
    // An interrupted poll counts as progress, so the caller simply tries again with a fresh
    // timeout.
    if (r < 0)
        return errno == EINTR;
    if (r == 0)
        return false;
    char buf[8192];
    for (int i = 0; i < n; ++i) {
        if (!fds[i].revents)
            continue;
        // A reference, so that setting fd to -1 below marks the member itself as closed and later
        // calls leave it out of the poll.
        int &fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
        ssize_t k = ::read(fd, buf, sizeof buf);
        // Zero is the end of the stream. It still returns true below, and the caller learns that
        // nothing is left from the closed descriptors.
        if (k <= 0) {
            close(fd);
            fd = -1;
        } else {
            (fds[i].fd == out_fd_ ? out_ : err_).append(buf, static_cast<size_t>(k));
        }
    }
    return true;
}

bool remclient::read(json *update)
{
    for (;;) {
        // An update is a JSON object followed by a blank line; no string
        // in it holds a raw line end.
        for (size_t p = out_.find("\n\n"); p != std::string::npos; p = out_.find("\n\n", p + 1)) {
            // Parsing is told not to throw. When the text up to this blank line is not a whole
            // JSON value, the next blank line is tried, and if there is none, more is read and the
            // search starts over.
            json u = json::parse(out_.substr(0, p), nullptr, false);
            if (u.is_discarded())
                continue;
            out_.erase(0, p + 2);
            apply(u);
            if (update)
                *update = u;
            return true;
        }
        // Complete updates already in out_ were taken above, so a child that has exited can still
        // have its last ones read. The timeout restarts whenever either stream delivers something.
        if (out_fd_ < 0 || !fill(REM_STALLMS))
            return false;
    }
}

void remclient::apply(const json &u)
{
    last = u;
    if (u.contains("gen") && u["gen"].is_number_integer())
        gen = u["gen"].get<int64_t>();
    // Both show this update alone: an update without new text leaves story empty, while windows
    // below is kept until a new list arrives.
    story.clear();
    status.clear();
    if (auto w = u.find("windows"); w != u.end() && w->is_array()) {
        windows.clear();
        for (const json &win : *w)
            windows[win.value("id", 0)] = win;
    }
    // Gives status one empty string for each grid row, so that rows the update does not mention
    // read as blank and the bounds check below has a size to go by.
    for (auto &[id, win] : windows)
        if (win.value("type", "") == "grid")
            status.resize(status.size() + win.value("gridheight", 0));
    if (auto c = u.find("content"); c != u.end() && c->is_array()) {
        for (const json &content : *c) {
            auto win = windows.find(content.value("id", 0));
            if (win == windows.end())
                continue;
            if (win->second.value("type", "") == "buffer") {
                // Cleared for each buffer window with content, so with several of them the last
                // one in the update is what story holds.
                story.clear();
                for (const json &para : content.value("text", json::array())) {
                    std::string t = remtext(para);
                    // An appended paragraph continues the line before it, but only within this
                    // update; as the first paragraph it starts a line of its own.
                    if (para.value("append", false) && !story.empty())
                        story.back() += t;
                    else
                        story.push_back(t);
                }
            } else if (win->second.value("type", "") == "grid") {
                for (const json &line : content.value("lines", json::array())) {
                    size_t n = line.value("line", 0u);
                    if (n < status.size())
                        status[n] = remtext(line);
                }
            }
        }
    }
    // A file prompt and ordinary input exclude each other, so setting one clears the other. An
    // update with neither leaves the previous state standing.
    if (auto s = u.find("specialinput"); s != u.end() && s->is_object()) {
        special = s->value("type", "");
        lineinput = charinput = 0;
    } else if (auto in = u.find("input"); in != u.end() && in->is_array()) {
        special.clear();
        lineinput = charinput = 0;
        for (const json &i : *in) {
            if (i.value("type", "") == "line")
                lineinput = i.value("id", 0);
            if (i.value("type", "") == "char")
                charinput = i.value("id", 0);
        }
    }
}

void remclient::closeinput()
{
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

void remclient::signal(int sig)
{
    // Once the child has been waited for, its process number may belong to another process, so no
    // signal is sent.
    if (status_ < 0 && pid_ > 0)
        ::kill(pid_, sig);
}

int remclient::wait()
{
    if (status_ >= 0)
        return status_;
    // Whatever is still coming is collected, so that the child never blocks
    // on a full pipe.
    // A child that stalls is stopped.
    while (out_fd_ >= 0 || err_fd_ >= 0)
        if (!fill(REM_STALLMS)) {
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so waitpid below will return. Descriptors still open here
            // are left to the destructor.
            break;
        }
    int st = 0;
    waitpid(pid_, &st, 0);
    // An exit code is returned as it is and a death by signal as 128 plus its number, as shells
    // do: a child killed above gives 128 + 9 = 137. Storing it makes later calls return at once.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}
