// A replaced global operator new for test binaries that link CountingNew.cpp:
// it counts live heap blocks and can be told to fail at the k-th allocation.
#pragma once

#include <atomic>

namespace testsupport {

// Heap blocks allocated through operator new and not yet deleted.
extern std::atomic<long> g_liveAllocations;
// -1: never fail. k >= 0: allocation number k from now (0-based) throws std::bad_alloc.
extern std::atomic<long> g_allocationsUntilFailure;

}  // namespace testsupport
