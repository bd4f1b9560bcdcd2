// The six interpreter benchmarks in C++, as the native limit: the same
// algorithms with wrapping 32-bit numbers, like game code. The sizes come
// through volatile variables so that the compiler cannot fold the work away.
// Usage: native fib|loop|concat|list|call|prop|empty (empty: start-up alone)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each size is copied once, into a local or an argument, so the timed loops make no volatile
// reads.
volatile int32_t vfib = 25, vloop = 5000000, vconcat = 20000, vrounds = 5000, vcalls = 2000000, vprops = 2000000;

int32_t fib(int32_t n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

// Adds as unsigned because signed overflow is undefined. The loop sum 1..5000000 is
// 12500002500000, which wraps to 1647668640.
int32_t wrapadd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

struct base {
    int32_t val = 0;
    virtual ~base() = default;
    virtual int32_t get() const { return val + 1; }
};
struct thing : base {};

// Keeps a value in memory between iterations.
template <class T>
void keep(T &v)
{
    // The empty asm claims to read and write v, so the compiler must store it and reload it,
    // though no instruction is added.
    asm volatile("" : "+m"(v));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const char *what = argv[1];
    int32_t check = 0;
    if (!std::strcmp(what, "fib")) {
        check = fib(vfib);
    } else if (!std::strcmp(what, "loop")) {
        int32_t s = 0, n = vloop;
        for (int32_t i = 1; i <= n; ++i) {
            s = wrapadd(s, i);
            keep(s);
        }
        check = s;
    } else if (!std::strcmp(what, "concat")) {
        std::string s;
        int32_t restarts = 0, n = vconcat;
        for (int32_t k = 1; k <= n; ++k) {
            // Builds a new string from a copy each time instead of appending in place.
            s = s + "x";
            if (s.size() >= 200) {
                s.clear();
                ++restarts;
            }
        }
        // With 20000 rounds the string restarts 100 times and ends empty, giving 100000.
        check = restarts * 1000 + static_cast<int32_t>(s.size());
    } else if (!std::strcmp(what, "list")) {
        int32_t s = 0, rounds = vrounds;
        for (int32_t r = 1; r <= rounds; ++r) {
            std::vector<int32_t> l;
            for (int32_t k = 1; k <= 100; ++k)
                l.push_back(k);
            keep(l);
            for (int32_t k = 0; k < 100; ++k)
                s = wrapadd(s, l[k]);
        }
        check = s;
    } else if (!std::strcmp(what, "call")) {
        thing t;
        t.val = 41;
        base *b = &t;
        // Hides what b points to, so get() stays a virtual call instead of being resolved to
        // base::get and inlined.
        keep(b);
        int32_t s = 0, n = vcalls;
        for (int32_t i = 1; i <= n; ++i) {
            s = wrapadd(s, b->get());
            keep(b);
        }
        check = s;
    } else if (!std::strcmp(what, "prop")) {
        thing t;
        int32_t s = 0, n = vprops;
        for (int32_t i = 1; i <= n; ++i) {
            t.val = i;
            // Forces the store and the load that follows; otherwise i could be added directly.
            keep(t.val);
            s = wrapadd(s, t.val);
        }
        check = s;
    } else if (std::strcmp(what, "empty")) {
        // Only "empty" gets past this test, and it prints check 0.
        return 2;
    }
    std::printf("check %d\n", check);
    return 0;
}
