// Preloaded into an unsanitized mdsum, makes operator new fail: the Nth
// allocation only (MDSUM_FAIL_NEW_AT=N), or every one from the Nth on when
// MDSUM_FAIL_NEW_ONWARD is set. The throwing forms throw std::bad_alloc,
// the nothrow forms return null, as when memory runs out.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

struct Plan {
    unsigned long at = 0;  // 0: never fail
    bool onward = false;
};

// The environment is read once, at the first allocation, and the static keeps the result for the
// whole run. Nothing in the initializer may use operator new, since that would re-enter this
// function while the static is still being initialized.
const Plan& ThePlan()
{
    static const Plan plan = [] {
        Plan p;
        // Text that is not a number parses as 0, so it too means never fail.
        if (const char* at = std::getenv("MDSUM_FAIL_NEW_AT"))
            p.at = std::strtoul(at, nullptr, 10);
        p.onward = std::getenv("MDSUM_FAIL_NEW_ONWARD") != nullptr;
        return p;
    }();
    return plan;
}

// Constant-initialized, so it is ready for allocations made by static constructors. All forms of
// new share this one count.
std::atomic<unsigned long> calls{0};

bool ShouldFail()
{
    const Plan& plan = ThePlan();
    if (plan.at == 0)
        return false;
    // fetch_add returns the old value, so the first allocation is number 1, and concurrent threads
    // get distinct numbers. With at = 3, call 3 alone fails, or calls 3, 4, 5 and so on with
    // onward.
    const unsigned long n = calls.fetch_add(1) + 1;
    return plan.onward ? n >= plan.at : n == plan.at;
}

void* Allocate(std::size_t size, std::size_t align)
{
    if (ShouldFail())
        return nullptr;
    // malloc(0) may return null, which OrThrow would report as exhausted memory.
    if (size == 0)
        size = 1;
    // The forms without an alignment pass 0 and so land here.
    if (align <= alignof(std::max_align_t))
        return std::malloc(size);
    // aligned_alloc wants a multiple of the alignment: size 100 with align 64 becomes 163 / 64 *
    // 64 = 128.
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

void* OrThrow(void* p)
{
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return OrThrow(Allocate(size, 0)); }
void* operator new[](std::size_t size) { return OrThrow(Allocate(size, 0)); }
void* operator new(std::size_t size, std::align_val_t a) { return OrThrow(Allocate(size, static_cast<std::size_t>(a))); }
void* operator new[](std::size_t size, std::align_val_t a) { return OrThrow(Allocate(size, static_cast<std::size_t>(a))); }
// Skips OrThrow, because an exception leaving a noexcept function would terminate the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return Allocate(size, static_cast<std::size_t>(a));
}
// free releases blocks from both malloc and aligned_alloc, so every delete form can ignore size
// and alignment.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
