// Running the built programs from tests, and scratch directories.
#pragma once
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

struct runresult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or 128 + signal
};

// Runs a program with the arguments, feeding it input on standard input, in
// the directory cwd (the current one when empty). inchild, when given, runs in
// the child just before the program starts (limits, signal dispositions,
// descriptors of its own).
runresult runprog(const std::string &prog, const std::vector<std::string> &args, const std::string &input = "",
                  const std::string &cwd = "", const std::function<void()> &inchild = {});

// A program started with its standard input, output and error on pipes of
// ours: in writes to its input, out and err read its output and errors.
struct runchild {
    int pid = -1;
    int in = -1, out = -1, err = -1;
};
// Starts prog with the arguments in the directory cwd (the current one when
// empty); inchild, when given, runs in the child just before the program
// starts.
runchild runstart(const std::string &prog, const std::vector<std::string> &args, const std::string &cwd = "",
                  const std::function<void()> &inchild = {});

// The bytes of a file (empty when it cannot be read).
std::string readfile(const std::string &path);

// Path of a program built into the build directory (vq, vqasm, ...).
std::string builtprog(const std::string &name);

// A fresh directory removed with everything in it when the object goes.
class scratchdir {
public:
    scratchdir();
    ~scratchdir();
    scratchdir(const scratchdir &) = delete;
    scratchdir &operator=(const scratchdir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;

private:
    std::string path_;
};

// The names of the entries of a directory, sorted.
std::vector<std::string> dirnames(const std::string &dir);

// While it lives, no file of this process may grow beyond limit bytes, and a
// write beyond it fails (EFBIG) as on a full disk: SIGXFSZ is ignored.
class fsizelimit {
public:
    explicit fsizelimit(rlim_t limit);
    ~fsizelimit();
    fsizelimit(const fsizelimit &) = delete;
    fsizelimit &operator=(const fsizelimit &) = delete;

private:
    rlimit old_{};
};

// For runprog's child: the same limit for good, with SIGXFSZ's default
// action, which ends a program that does not ignore the signal itself.
void childfsizelimit(rlim_t limit);
