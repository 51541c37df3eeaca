#include "CountingNew.h"

#include <cstdlib>
#include <new>

namespace testsupport {
std::atomic<long> g_liveAllocations{0};
std::atomic<long> g_allocationsUntilFailure{-1};
}  // namespace testsupport

using testsupport::g_allocationsUntilFailure;
using testsupport::g_liveAllocations;

void* operator new(std::size_t size)
{
    if (g_allocationsUntilFailure.load() >= 0 && g_allocationsUntilFailure.fetch_sub(1) == 0)
        throw std::bad_alloc();
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    ++g_liveAllocations;
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept
{
    if (p != nullptr)
        --g_liveAllocations;
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
