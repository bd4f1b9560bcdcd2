// Running the built programs from tests, and scratch directories.
#pragma once
#include <functional>
#include <string>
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
