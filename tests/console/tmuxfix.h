// vq in a real terminal: a tmux server of its own (a private socket, never
// the user's server) runs one pane, keys are sent to it and the pane is
// read back. The terminal's modes (stty -g) are written before and after the
// run, with vq's exit status, into a scratch directory that is also the
// run's working directory.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

struct tmuxpane {
    std::string sock;
    std::filesystem::path dir;
    bool started = false;

    tmuxpane()
    {
        static int seq = 0;
        sock = "vqtest" + std::to_string(::getpid()) + "_" + std::to_string(++seq);
        dir = std::filesystem::temp_directory_path() / sock;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~tmuxpane()
    {
        if (started)
            run("kill-server");
        std::filesystem::remove_all(dir);
    }

    static std::string quote(const std::string &s)
    {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }
    // A tmux command on our own socket; its standard output.
    std::string run(const std::string &args, int *status = nullptr) const
    {
        std::string cmd = "tmux -L " + sock + " -f /dev/null " + args + " 2>/dev/null";
        std::string out;
        if (std::FILE *p = ::popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
                out.append(buf, n);
            int st = ::pclose(p);
            if (status)
                *status = st;
        } else if (status) {
            *status = -1;
        }
        return out;
    }
    // Whether tmux can run here at all (the reason for skipping if not).
    static bool available(std::string *why)
    {
        if (std::system("tmux -V >/dev/null 2>&1") != 0) {
            *why = "tmux is not installed";
            return false;
        }
        tmuxpane probe;
        int st = 0;
        probe.run("new-session -d -x 20 -y 5 'sleep 2'", &st);
        probe.started = true;
        if (st != 0) {
            *why = "tmux cannot start a server here";
            return false;
        }
        return true;
    }

    // Starts vq with the arguments in a pane of the given size.
    // vq in the pane; env is more of vq's environment (NAME=value words).
    void start(const std::string &vqargs, int cols = 80, int rows = 25, const std::string &env = "")
    {
        std::string vq = std::string(VQ_BINARY_DIR) + "/vq";
        // The shell outlives a Ctrl-C (its handler is not inherited by vq).
        std::string script = "trap : INT; cd " + quote(dir.string()) + " && stty -g > before && TERM=screen " + env +
                             (env.empty() ? "" : " ") + quote(vq) + " " + vqargs +
                             "; echo $? > status.tmp; stty -g > after; mv status.tmp status; sleep 600";
        int st = 0;
        run("new-session -d -s t -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
                quote("sh -c " + quote(script)),
            &st);
        ASSERT_EQ(st, 0) << "tmux did not start";
        started = true;
    }
    std::vector<std::string> rows(bool colours = false) const
    {
        std::istringstream in(run(std::string("capture-pane -p ") + (colours ? "-e " : "") + "-t t"));
        std::vector<std::string> r;
        for (std::string l; std::getline(in, l);)
            r.push_back(l);
        return r;
    }
    std::string screen() const
    {
        std::string s;
        for (const std::string &l : rows())
            s += l + "\n";
        return s;
    }
    void keys(const std::string &k) const { run("send-keys -t t " + k); }
    // Waits until the screen satisfies the test, at most the given time:
    // long enough for a busy machine (a sanitizer build, tests side by
    // side), short enough that a failing test does not hang the run.
    template <class F> bool waitfor(F ok, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (ok())
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }
    bool waittext(const std::string &t) const
    {
        return waitfor([&] { return screen().find(t) != std::string::npos; });
    }
    // Waits until row r reads exactly t.
    bool waitrow(size_t r, const std::string &t) const
    {
        return waitfor([&] {
            std::vector<std::string> v = rows();
            return v.size() > r && v[r] == t;
        });
    }
    // Types a command and Return.
    void type(const std::string &line) const
    {
        if (!line.empty())
            run("send-keys -t t -l " + quote(line));
        keys("Enter");
    }
    static std::string slurp(const std::filesystem::path &p)
    {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // vq's exit status once the run has ended, or -1.
    int waitend() const
    {
        if (!waitfor([&] { return std::filesystem::exists(dir / "status"); }))
            return -1;
        return std::atoi(slurp(dir / "status").c_str());
    }
    void expectrestored() const
    {
        std::string before = slurp(dir / "before"), after = slurp(dir / "after");
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(before, after) << "the terminal's modes differ after the run";
    }
};

#define VQ_NEED_TMUX()                                                                                                 \
    do {                                                                                                               \
        std::string why;                                                                                               \
        if (!tmuxpane::available(&why))                                                                                \
            GTEST_SKIP() << why;                                                                                       \
    } while (0)
