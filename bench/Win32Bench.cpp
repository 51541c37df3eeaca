// The i686 side of the MD2 benchmarks, built with mingw-w64 and run under wine
// by bench/run.py:
//
//   win32_bench engine ROUNDS                 our MD2Update against the bare
//                                             chain kernels, built for i686
//   win32_bench gethash MD2.dll FILE CALLS    GetHash of the DLL on FILE
//
// It prints one line per measurement, "<name> <round> <bytes per second>", and
// leaves medians and ratios to run.py. Each round of `engine` runs every
// implementation once at every size, every other round in reverse order.
// `gethash` first checks that the DLL's digest of FILE is the engine's and
// exits with status 1 if not.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "bench/MD2Floor.h"
#include "engines/CryptoUtils.h"
#include "engines/MD.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSizes[] = {1024, 64 * 1024, 1024 * 1024};

std::string OurDigest(const std::uint8_t* p, std::size_t n)
{
    MD::TMD2Context ctx;
    MD::MD2Init(&ctx);
    MD::MD2Update(&ctx, p, static_cast<std::uint32_t>(n));
    std::uint8_t digest[MD::DIGEST_SIZE];
    MD::MD2Final(&ctx, digest);
    return CryptoUtils::ToHex(digest);
}

// Runs f until at least 0.2 s have passed; returns bytes per second.
template <typename F>
double Rate(std::size_t bytes, F f)
{
    const auto start = Clock::now();
    std::size_t runs = 0;
    std::chrono::duration<double> spent{};
    do {
        f();
        ++runs;
        spent = Clock::now() - start;
    } while (spent.count() < 0.2);
    return static_cast<double>(bytes) * static_cast<double>(runs) / spent.count();
}

int Engine(int rounds)
{
    std::vector<std::uint8_t> data(kSizes[std::size(kSizes) - 1]);
    std::uint32_t x = 1;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    struct Item {
        std::string name;
        std::size_t size;
        const md2floor::TKernel* kernel;  // null: our engine
    };
    std::vector<Item> items;
    for (std::size_t size : kSizes) {
        items.push_back({"engine/MD2/ours/" + std::to_string(size), size, nullptr});
        for (const auto& k : md2floor::kKernels)
            items.push_back({std::string("engine/MD2/floor-") + k.name + "/" + std::to_string(size), size, &k});
    }
    volatile char sink = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2)
            std::reverse(items.begin(), items.end());
        for (const Item& item : items) {
            double rate;
            if (item.kernel == nullptr) {
                rate = Rate(item.size, [&] { sink = OurDigest(data.data(), item.size)[0]; });
            } else {
                std::uint8_t work[48] = {};
                rate = Rate(item.size, [&] {
                    item.kernel->run(work, md2floor::Blocks(item.size));
                    sink = static_cast<char>(work[0]);
                });
            }
            std::printf("%s %d %.0f\n", item.name.c_str(), round, rate);
            std::fflush(stdout);
        }
        if (round % 2)
            std::reverse(items.begin(), items.end());
    }
    return 0;
}

#if defined(_WIN32)
using GetHashFn = std::int32_t(__stdcall*)(const char*, char*, std::uint32_t);

int GetHash(const char* dll, const char* path, int calls)
{
    HMODULE module = ::LoadLibraryA(dll);
    auto getHash = module != nullptr ? reinterpret_cast<GetHashFn>(reinterpret_cast<void*>(::GetProcAddress(module, "GetHash")))
                                     : nullptr;
    if (getHash == nullptr) {
        std::fprintf(stderr, "win32_bench: cannot load GetHash from %s\n", dll);
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || bytes.empty()) {
        std::fprintf(stderr, "win32_bench: cannot read %s\n", path);
        return 2;
    }
    char buffer[33] = {};
    if (getHash(path, buffer, 32) != 32 || OurDigest(bytes.data(), bytes.size()) != buffer) {
        std::fprintf(stderr, "win32_bench: GetHash of %s disagrees with the engine: %s\n", path, buffer);
        return 1;
    }
    for (int call = 0; call < calls; ++call) {
        const auto start = Clock::now();
        const std::int32_t n = getHash(path, buffer, 32);
        const std::chrono::duration<double> spent = Clock::now() - start;
        if (n != 32) {
            std::fprintf(stderr, "win32_bench: GetHash failed on %s\n", path);
            return 2;
        }
        std::printf("file/MD2/GetHash %d %.0f\n", call, static_cast<double>(bytes.size()) / spent.count());
        std::fflush(stdout);
    }
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "engine") == 0)
        return Engine(std::max(1, std::atoi(argv[2])));
#if defined(_WIN32)
    if (argc == 5 && std::strcmp(argv[1], "gethash") == 0)
        return GetHash(argv[2], argv[3], std::max(1, std::atoi(argv[4])));
#endif
    std::fprintf(stderr, "usage: %s engine ROUNDS | gethash MD2.dll FILE CALLS\n", argv[0]);
    return 2;
}
