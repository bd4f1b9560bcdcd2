// The compiler's instruction lists and the rules that tidy them before they
// are encoded. A body is generated as a list of instructions with symbolic
// labels; each rule below is one rewrite of such a list that keeps what the
// body does, and each can be switched off on its own (vqc --no-opt=RULE), so
// that a program must print the same with any set of rules.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gw.h"

// OP: an instruction with its operands in a, b, c (OP_LINE: a the file, b the
// line); LABEL: a place (lab its id); JUMP: a jump instruction to label lab
// (OP_SWITCH: to its case table); CASES: a switch's case table, lab the
// default.
enum class vqcik : uint8_t { OP, LABEL, CASES, JUMP };

// What few instructions carry besides numbers.
struct vqcinsdata {
    std::string str;              // OP_SAY, OP_PUSHSTR
    std::vector<gwval> list;      // OP_PUSHLST
    std::vector<gwcase> cases;    // CASES: the labels are label ids
};

// Small, since the rules pass over every instruction of a body several
// times: the string, list or case table is held apart, by the few
// instructions that have one.
struct vqcins {
    vqcik kind = vqcik::OP;
    uint8_t op = 0;
    int lab = -1;
    int32_t a = 0, b = 0, c = 0;
    std::unique_ptr<vqcinsdata> data;

    vqcins() = default;
    vqcins(vqcins &&) = default;
    vqcins &operator=(vqcins &&) = default;
    vqcins(const vqcins &o) : kind(o.kind), op(o.op), lab(o.lab), a(o.a), b(o.b), c(o.c)
    {
        if (o.data)
            data = std::make_unique<vqcinsdata>(*o.data);
    }
    vqcins &operator=(const vqcins &o)
    {
        if (this != &o)
            *this = vqcins(o);
        return *this;
    }

    // The data to write, made on first use; to read, empty when there is none.
    vqcinsdata &more()
    {
        if (!data)
            data = std::make_unique<vqcinsdata>();
        return *data;
    }
    const std::string &str() const { return data ? data->str : none().str; }
    const std::vector<gwval> &list() const { return data ? data->list : none().list; }
    const std::vector<gwcase> &cases() const { return data ? data->cases : none().cases; }

private:
    static const vqcinsdata &none()
    {
        static const vqcinsdata empty;
        return empty;
    }
};

// The rules, as bits of a set.
enum : uint32_t {
    VQC_OPTFOLD = 1u << 0,     // constants computed: operators, lists, tests of constants
    VQC_OPTFUSE = 1u << 1,     // a comparison and the jump on its result become one compare-and-jump
    VQC_OPTTHREAD = 1u << 2,   // a jump to an unconditional jump goes to that jump's target
    VQC_OPTJUMPRET = 1u << 3,  // an unconditional jump to a return is the return
    VQC_OPTDEAD = 1u << 4,     // code that cannot be reached, unused labels and jumps to the next instruction dropped
    VQC_OPTDISCARD = 1u << 5,  // a discard right before a return dropped (the return drops the stack)
    VQC_OPTLINES = 1u << 6,    // a line record before another, a return or a jump dropped
    VQC_OPTALL = (1u << 7) - 1,
};

struct vqcoptrule {
    const char *name;
    uint32_t bit;
    // Rewrite the list once; whether anything changed.
    bool (*apply)(std::vector<vqcins> *code, int nlabels);
};
extern const std::span<const vqcoptrule> vqcoptrules;

bool vqcoptfold(std::vector<vqcins> *code, int nlabels);
bool vqcoptfuse(std::vector<vqcins> *code, int nlabels);
bool vqcoptthread(std::vector<vqcins> *code, int nlabels);
bool vqcoptjumpret(std::vector<vqcins> *code, int nlabels);
bool vqcoptdead(std::vector<vqcins> *code, int nlabels);
bool vqcoptdiscard(std::vector<vqcins> *code, int nlabels);
bool vqcoptlines(std::vector<vqcins> *code, int nlabels);

// The rules of the set applied in turn, round after round, until none
// changes anything (or a bound of rounds is reached).
void vqcopt(std::vector<vqcins> *code, int nlabels, uint32_t rules);

// The rule of that name, or nullptr.
const vqcoptrule *vqcoptfind(std::string_view name);

// Instructions after which control never goes on to the next one.
bool vqcisend(const vqcins &i);
