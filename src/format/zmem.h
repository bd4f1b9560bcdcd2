// Zero-filled tables from the system allocator. A large table asked of
// calloc comes in fresh pages that the kernel has already zeroed, so it
// costs nothing until its entries are first touched; a value-initialised
// new[] writes every byte at once (a start-up cost of a microsecond for
// every few kilobytes of tables that a short run never reads).
#pragma once
#include <cstdlib>
#include <memory>
#include <type_traits>

struct zmemfree {
    void operator()(void *p) const noexcept { std::free(p); }
};
// An owned table of n zeroed entries, or null when there is no memory.
template <class T>
using zmemarr = std::unique_ptr<T[], zmemfree>;
template <class T>
zmemarr<T> zmemalloc(size_t n)
{
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                  "a table of plain numbers, whose all-zero bytes are its zero");
    return zmemarr<T>(static_cast<T *>(std::calloc(n ? n : 1, sizeof(T))));
}
