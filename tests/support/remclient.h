// A display for tests: runs the built vq with --json as a child process,
// sends it input events and reads its updates one at a time, and keeps what
// the latest update showed the way the community's transcript tester does
// (the story window's paragraphs, the status window's lines, which window
// waits for what).
#pragma once
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class remclient {
public:
    // Starts vq with the arguments (--json among them) in the directory cwd.
    remclient(const std::vector<std::string> &args, const std::string &cwd);
    ~remclient();
    remclient(const remclient &) = delete;
    remclient &operator=(const remclient &) = delete;

    // Writes bytes as they are, or one event on a line of its own.
    void sendraw(const std::string &bytes);
    void send(const nlohmann::json &event);
    // The init event with RegTest's metrics: 800 by 480 in cells of 10 by 12.
    void sendinit();
    // A line event for the window that asked for one, at the current
    // generation.
    void sendline(const std::string &text);
    void sendarrange(double width, double height);
    void sendfile(const nlohmann::json &name); // a name, or null to cancel

    // The next update: false when the output ended (or nothing came for a
    // long while, so that a fault cannot hang the test run) before a
    // complete one. The update is applied to the state below.
    bool read(nlohmann::json *update = nullptr);
    // Ends standard input; the program's exit status after it has ended
    // (128 + the signal when one ended it).
    void closeinput();
    int wait();
    void signal(int sig);
    // Everything written to standard error so far.
    const std::string &err() const { return err_; }
    // Output left after the last complete update (nothing, normally).
    const std::string &rest() const { return out_; }

    // What the latest update showed.
    int64_t gen = 0;
    std::vector<std::string> story;     // its story paragraphs, appends joined
    std::vector<std::string> status;    // the status window's lines it sent
    std::map<int, nlohmann::json> windows;
    int lineinput = 0;                  // the window waiting for a line, or 0
    int charinput = 0;
    std::string special;                // the special input's type, or ""
    nlohmann::json last;                // the update itself

private:
    void apply(const nlohmann::json &u);
    bool fill(int timeoutms);
    int pid_ = -1;
    int in_ = -1, out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
    int status_ = -1;
};
