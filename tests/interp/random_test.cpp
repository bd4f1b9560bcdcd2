// Random byte code, with a fixed seed: mostly valid opcodes with random
// operands, run as functions and as methods in a small stack and heap. Every
// program ends normally or with a numbered error; afterwards nothing is left
// locked, the stack is within its bounds and no body is still counted as
// running.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "format/opc.h"
#include "ivm.h"

namespace {

// Opcodes that run other code: calls, property evaluation (which may run a
// method), built-ins and assignments to properties (which evaluate them).
bool runsothers(const opcinfo &o)
{
    switch (o.opccode) {
    case OP_CALL:
    case OP_CALLPTR:
    case OP_GETP:
    case OP_GETPSELF:
    case OP_GETPOBJ:
    case OP_GETPPTR:
    case OP_GETPPTRSELF:
    case OP_INHERIT:
    case OP_INHPTR:
    case OP_PASS:
    case OP_BUILTIN:
        return true;
    default:
        return o.opccode >= OPA_FIRST && opadest(o.opccode) == OPA_PROP;
    }
}

// A body of about n bytes. Jumps only go forward, and only bodies given
// callees run other code, calling just those: every program ends. Operand
// bytes are kept to values that, should a jump land inside an instruction,
// make no backward jump and no call either (properties are 96 to 98, functions
// 4, 7 and 61, objects 10, 11 and 61: invalid or harmless opcodes).
std::vector<uint8_t> randomcode(std::mt19937 &rng, size_t n, const std::vector<uint8_t> &callees)
{
    std::vector<uint8_t> b;
    std::uniform_int_distribution<int> pick(0, OPC_COUNT - 1), byte(0, 255), small(0, 3), pct(0, 99);
    while (b.size() < n) {
        if (pct(rng) < 3) {
            int c = byte(rng); // anything at all, but no hidden backward jump
            if (opcfind(static_cast<uint8_t>(c)) && opclayoutops[opcfind(static_cast<uint8_t>(c))->opclay].n > 0)
                continue;
            b.push_back(static_cast<uint8_t>(c));
            continue;
        }
        const opcinfo &o = opctab[pick(rng)];
        // No call through a pointer (it could call anything), no case
        // table (its offsets are whatever bytes follow).
        if (o.opccode == OP_CALLPTR || o.opccode == OP_SWITCH || (runsothers(o) && callees.empty()))
            continue;
        b.push_back(o.opccode);
        const opcoperands &ops = opclayoutops[o.opclay];
        for (int i = 0; i < ops.n; ++i) {
            switch (ops.kind[i]) {
            case OPK_ARGC:
            case OPK_ARGRULE:
                b.push_back(static_cast<uint8_t>(small(rng)));
                break;
            case OPK_FN:
                b.push_back(callees.empty() ? 7 : callees[static_cast<size_t>(byte(rng)) % callees.size()]);
                b.push_back(0);
                break;
            case OPK_OBJ:
                b.push_back(static_cast<uint8_t>(small(rng) < 2 ? 10 : 11 + small(rng) % 2 * 50)); // 10, 11, 61
                b.push_back(0);
                break;
            case OPK_BIF: // the sum, the churn, the argument, none
                b.push_back(static_cast<uint8_t>(std::vector<int>{0, 2, 3, 9}[static_cast<size_t>(small(rng))]));
                b.push_back(0);
                break;
            case OPK_PROP:
                b.push_back(static_cast<uint8_t>(96 + small(rng) % 3));
                b.push_back(0);
                break;
            case OPK_LCL:
                b.push_back(static_cast<uint8_t>(small(rng) - 1));
                b.push_back(small(rng) == 0 ? 0xFF : 0);
                break;
            case OPK_JUMP:
            case OPK_SWITCH:
                b.push_back(static_cast<uint8_t>(2 + byte(rng) % 24));
                b.push_back(0);
                break;
            case OPK_LONG:
                for (int k = 0; k < 4; ++k)
                    b.push_back(static_cast<uint8_t>(k == 0 ? byte(rng) : 0));
                break;
            case OPK_SSTR:
            case OPK_LIST: {
                uint8_t len = static_cast<uint8_t>(2 + small(rng));
                b.push_back(len);
                b.push_back(0);
                for (int k = 2; k < len; ++k)
                    b.push_back(static_cast<uint8_t>(byte(rng) % 8));
                break;
            }
            case OPK_LINE:
                b.push_back(static_cast<uint8_t>(small(rng)));
                break;
            default:
                b.push_back(static_cast<uint8_t>(byte(rng) % 16));
                b.push_back(static_cast<uint8_t>(byte(rng) % 4));
                break;
            }
        }
    }
    return b;
}


TEST(InterpRandom, ProgramsEndCleanly)
{
    std::mt19937 rng(20261218);
    for (int round = 0; round < 300; ++round) {
        std::string src = "property p40 = 96, p41 = 97, p42 = 98\nsection OBJ\n";
        // Functions 1, 4 and 7, each calling only those after it, and
        // objects 10 and 11 (11 : 10) whose methods call nothing. 61 is a
        // function that property operations must refuse as an object.
        src += "function f1 = 1\n" + ivmbytes(randomcode(rng, 48, {4, 7, 61})) + "\nend\n";
        src += "function f4 = 4\n" + ivmbytes(randomcode(rng, 48, {7, 61})) + "\nend\n";
        src += "function f7 = 7\n" + ivmbytes(randomcode(rng, 48, {61})) + "\nend\n";
        src += "function f61 = 61\n  leave\nend\n";
        src += "object o10 = 10\n  p40 = 'text'\n  method p41\n    " + ivmbytes(randomcode(rng, 48, {})) +
               "\n  end\n  p42 = [1 'a']\nend\n";
        src += "object o11 = 11 : o10\n  method p42\n    " + ivmbytes(randomcode(rng, 48, {})) + "\n  end\nend\n";
        ivm m(4u << 20, 40, 256);
        m.load(src);
        if (::testing::Test::HasFailure())
            return;
        for (int k = 0; k < 4; ++k) {
            std::string r = k < 3 ? m.call(static_cast<mcmon>(1 + 3 * k), {ivnum(1), ivobj(11)})
                                  : m.prop(11, static_cast<propid>(97 + round % 2), {ivnum(2)});
            if (r.rfind("error ", 0) == 0) {
                int code = std::stoi(r.substr(6));
                EXPECT_TRUE((code >= 1001 && code <= 1045) || code == 2013) << r << "\n" << src;
            }
            EXPECT_EQ(m.rc.runcxdepth, 0);
            EXPECT_GE(m.rc.runcxsp, m.rc.runcxstk);
            EXPECT_LE(m.rc.runcxsp, m.rc.runcxstke);
            for (mcmon o : {1, 4, 7, 10, 11, 61})
                EXPECT_EQ(mcmflags(m.cx(), o) & MCF_LOCKED, 0) << "object " << o << "\n" << src;
            runreset(&m.rc);
        }
    }
}

} // namespace
