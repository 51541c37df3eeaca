// Speed of our engines, of the file path and of the plug-in, each next to a
// peer measured in the same process: Nettle and OpenSSL for the engines, the
// in-memory digest for HashFile, HashFile for GetHash. bench/run.py turns the
// repetitions into medians and ratios.
//
//   digest_bench [--file_mib=N | --file=PATH] [--reverse] [--no_check] [Google Benchmark flags]
//
// The file benchmarks digest a file of N MiB (64 by default) written to a
// temporary directory, or the existing file PATH, which is left as it is.
//
// Before timing anything (unless --no_check) it checks that every
// implementation gives the same digests on the benchmark's own data and exits
// with status 1 if not.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <nettle/md2.h>
#include <nettle/md4.h>
#include <nettle/md5.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/MD2Floor.h"
#include "engines/MD.h"
#include "engines/MDInternal.h"  // the floor kernel reads the engine's own S table
#include "service/CryptoAPI.h"
#include "tests/TestSupport.h"

namespace {

using CryptoAPI::HASH_MD2;
using CryptoAPI::HASH_MD4;
using CryptoAPI::HASH_MD5;

constexpr std::int64_t kSizes[] = {64, 1024, 64 * 1024, 1024 * 1024};

const char* Name(std::int32_t id)
{
    return CryptoAPI::AlgorithmName(id);
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(rng());
    return out;
}

// Engine inputs: every size is a prefix of one buffer.
const std::vector<std::uint8_t>& Data()
{
    static const std::vector<std::uint8_t> data = RandomBytes(1024 * 1024, 1);
    return data;
}

// ---- the three implementations, one digest each ------------------------------

void Ours(std::int32_t id, const std::uint8_t* p, std::uint32_t n, std::uint8_t out[16])
{
    if (id == HASH_MD2) {
        MD::TMD2Context ctx;
        MD::MD2Init(&ctx);
        MD::MD2Update(&ctx, p, n);
        MD::MD2Final(&ctx, out);
    } else {
        const MD::TTransformProc transform = id == HASH_MD4 ? MD::MD4Transform : MD::MD5Transform;
        MD::TMDContext ctx;
        MD::MDInit(&ctx);
        MD::MDUpdate(&ctx, p, n, transform);
        MD::MDFinal(&ctx, transform, out);
    }
}

// The digest text of Ours, for the agreement check.
std::string OursText(std::int32_t id, const std::uint8_t* p, std::uint32_t n)
{
    std::uint8_t out[16];
    Ours(id, p, n, out);
    return testsupport::Hex(out, sizeof out);
}

void NettleDigest(std::int32_t id, const std::uint8_t* p, std::size_t n, std::uint8_t out[16])
{
    switch (id) {
    case HASH_MD2: {
        md2_ctx ctx;
        md2_init(&ctx);
        md2_update(&ctx, n, p);
        md2_digest(&ctx, 16, out);
        break;
    }
    case HASH_MD4: {
        md4_ctx ctx;
        md4_init(&ctx);
        md4_update(&ctx, n, p);
        md4_digest(&ctx, 16, out);
        break;
    }
    default: {
        md5_ctx ctx;
        md5_init(&ctx);
        md5_update(&ctx, n, p);
        md5_digest(&ctx, 16, out);
        break;
    }
    }
}

// OpenSSL's digests, fetched once. MD4 lives in the legacy provider; loading
// any provider explicitly stops the default one from loading by itself.
const EVP_MD* OpenSslMd(std::int32_t id)
{
    static const bool loaded = OSSL_PROVIDER_load(nullptr, "default") != nullptr &&
                               OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
    static EVP_MD* const md4 = loaded ? EVP_MD_fetch(nullptr, "MD4", nullptr) : nullptr;
    static EVP_MD* const md5 = loaded ? EVP_MD_fetch(nullptr, "MD5", nullptr) : nullptr;
    return id == HASH_MD4 ? md4 : id == HASH_MD5 ? md5 : nullptr;
}

bool OpenSslDigest(EVP_MD_CTX* ctx, const EVP_MD* md, const std::uint8_t* p, std::size_t n, std::uint8_t out[16])
{
    unsigned len = 0;
    return EVP_DigestInit_ex2(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, p, n) == 1 &&
           EVP_DigestFinal_ex(ctx, out, &len) == 1 && len == 16;
}

// ---- engines on buffers ------------------------------------------------------

void BM_Ours(benchmark::State& state, std::int32_t id, std::int64_t size)
{
    const auto n = static_cast<std::uint32_t>(size);
    const std::uint8_t* p = Data().data();
    std::uint8_t out[16];
    for (auto _ : state) {
        Ours(id, p, n, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_Nettle(benchmark::State& state, std::int32_t id, std::int64_t size)
{
    const auto n = static_cast<std::size_t>(size);
    const std::uint8_t* p = Data().data();
    std::uint8_t out[16];
    for (auto _ : state) {
        NettleDigest(id, p, n, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_OpenSsl(benchmark::State& state, std::int32_t id, std::int64_t size)
{
    const auto n = static_cast<std::size_t>(size);
    const std::uint8_t* p = Data().data();
    const EVP_MD* md = OpenSslMd(id);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::uint8_t out[16];
    for (auto _ : state) {
        if (!OpenSslDigest(ctx, md, p, n, out)) {
            state.SkipWithError("OpenSSL digest failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * size);
}

// One of the bare chain kernels of MD2Floor.h over the blocks that a message
// of size bytes costs.
void BM_MD2Floor(benchmark::State& state, const md2floor::TKernel& kernel, std::int64_t size)
{
    const std::size_t blocks = md2floor::Blocks(static_cast<std::size_t>(size));
    std::uint8_t work[48] = {};
    for (auto _ : state) {
        kernel.run(work, blocks);
        benchmark::DoNotOptimize(work);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// ---- the file path -----------------------------------------------------------

struct FileInput {
    std::string path;
    std::vector<std::uint8_t> bytes;
};

FileInput g_file;

void BM_HashFile(benchmark::State& state, std::int32_t id)
{
    std::string text;
    for (auto _ : state) {
        text.clear();
        if (CryptoAPI::HashFile(id, g_file.path, text) != CryptoAPI::HASH_OK) {
            state.SkipWithError("HashFile failed");
            break;
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(g_file.bytes.size()));
}

// The same service and engine over the same bytes, already in memory.
void BM_InMemory(benchmark::State& state, std::int32_t id)
{
    std::string text;
    for (auto _ : state) {
        CryptoAPI::THashContext ctx{};
        CryptoAPI::HashInit(&ctx, id);
        CryptoAPI::HashUpdate(&ctx, g_file.bytes.data(), static_cast<std::uint32_t>(g_file.bytes.size()));
        CryptoAPI::HashFinal(&ctx, text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(g_file.bytes.size()));
}

// Nettle's MD2 over the same file, read as HashFile reads it: one open,
// 4096-byte reads, one update per read. The peer of GetHash here and of
// MD2.dll's GetHash under wine (bench/run.py).
void BM_NettleFile(benchmark::State& state)
{
    std::uint8_t buffer[4096];
    std::uint8_t out[16];
    for (auto _ : state) {
        const int fd = ::open(g_file.path.c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("cannot open the file");
            break;
        }
        md2_ctx ctx;
        md2_init(&ctx);
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            md2_update(&ctx, static_cast<std::size_t>(n), buffer);
        ::close(fd);
        if (n < 0) {
            state.SkipWithError("cannot read the file");
            break;
        }
        md2_digest(&ctx, 16, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(g_file.bytes.size()));
}

using GetHashFn = std::int32_t (*)(const char*, char*, std::uint32_t);
GetHashFn g_getHash = nullptr;

void BM_GetHash(benchmark::State& state)
{
    char buffer[33];
    for (auto _ : state) {
        if (g_getHash(g_file.path.c_str(), buffer, 32) != 32) {
            state.SkipWithError("GetHash failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(g_file.bytes.size()));
}

// ---- set-up and the agreement check ------------------------------------------

bool Agree(const char* what, const std::string& ours, const std::string& peer)
{
    if (ours == peer)
        return true;
    std::fprintf(stderr, "digest_bench: %s: ours %s, peer %s\n", what, ours.c_str(), peer.c_str());
    return false;
}

bool CheckAgreement()
{
    bool ok = true;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (std::int32_t id : {HASH_MD2, HASH_MD4, HASH_MD5}) {
        for (std::int64_t size : kSizes) {
            const auto n = static_cast<std::size_t>(size);
            const std::string what = std::string(Name(id)) + " over " + std::to_string(n) + " bytes";
            const std::string ours = OursText(id, Data().data(), static_cast<std::uint32_t>(n));
            std::uint8_t out[16];
            NettleDigest(id, Data().data(), n, out);
            ok &= Agree((what + " (Nettle)").c_str(), ours, testsupport::Hex(out, 16));
            if (const EVP_MD* md = OpenSslMd(id)) {
                const bool done = OpenSslDigest(ctx, md, Data().data(), n, out);
                ok &= Agree((what + " (OpenSSL)").c_str(), ours, done ? testsupport::Hex(out, 16) : "failed");
            } else if (id != HASH_MD2) {
                std::fprintf(stderr, "digest_bench: OpenSSL has no %s here\n", Name(id));
                ok = false;
            }
        }
        std::string fromFile;
        CryptoAPI::HashFile(id, g_file.path, fromFile);
        const std::string inMemory = OursText(id, g_file.bytes.data(), static_cast<std::uint32_t>(g_file.bytes.size()));
        ok &= Agree((std::string(Name(id)) + " of the file").c_str(), fromFile, inMemory);
        if (id == HASH_MD2) {
            char buffer[33] = {};
            g_getHash(g_file.path.c_str(), buffer, 32);
            ok &= Agree("GetHash of the file", buffer, inMemory);
        }
    }
    EVP_MD_CTX_free(ctx);
    return ok;
}

struct Options {
    std::size_t fileMib = 64;
    std::string file;
    bool reverse = false;
    bool check = true;
};

// Takes --file_mib=N, --file=PATH, --reverse and --no_check out of argv before Google
// Benchmark sees the rest.
Options TakeOptions(int& argc, char** argv)
{
    Options options;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--file_mib=", 11) == 0)
            options.fileMib = std::strtoul(argv[i] + 11, nullptr, 10);
        else if (std::strncmp(argv[i], "--file=", 7) == 0)
            options.file = argv[i] + 7;
        else if (std::strcmp(argv[i], "--reverse") == 0)
            options.reverse = true;
        else if (std::strcmp(argv[i], "--no_check") == 0)
            options.check = false;
        else
            argv[out++] = argv[i];
    }
    argc = out;
    if (options.fileMib == 0)
        options.fileMib = 1;
    return options;
}

// Each benchmark runs right next to the peers it is compared with, so that
// one pass over the list measures every pair under the same conditions;
// --reverse runs the list backwards, so that alternate passes cancel any
// advantage of going first.
// "group/alg/impl" or "group/alg/impl/size" (snprintf: GCC 12 warns falsely
// about chains of std::string + at -O3).
std::string BenchName(const char* group, std::int32_t id, const char* impl, std::int64_t size = -1)
{
    char name[96];
    if (size < 0)
        std::snprintf(name, sizeof name, "%s/%s/%s", group, Name(id), impl);
    else
        std::snprintf(name, sizeof name, "%s/%s/%s/%lld", group, Name(id), impl, static_cast<long long>(size));
    return name;
}

void RegisterAll(bool reverse)
{
    std::vector<std::pair<std::string, std::function<void(benchmark::State&)>>> list;
    for (std::int32_t id : {HASH_MD2, HASH_MD4, HASH_MD5}) {
        for (std::int64_t size : kSizes) {
            list.emplace_back(BenchName("engine", id, "ours", size), [=](benchmark::State& s) { BM_Ours(s, id, size); });
            list.emplace_back(BenchName("engine", id, "nettle", size), [=](benchmark::State& s) { BM_Nettle(s, id, size); });
            if (id == HASH_MD2)
                for (const md2floor::TKernel& k : md2floor::kKernels)
                    list.emplace_back(BenchName("engine", id, (std::string("floor-") + k.name).c_str(), size),
                                      [=, &k](benchmark::State& s) { BM_MD2Floor(s, k, size); });
            else
                list.emplace_back(BenchName("engine", id, "openssl", size),
                                  [=](benchmark::State& s) { BM_OpenSsl(s, id, size); });
        }
    }
    for (std::int32_t id : {HASH_MD2, HASH_MD4, HASH_MD5}) {
        list.emplace_back(BenchName("file", id, "HashFile"), [=](benchmark::State& s) { BM_HashFile(s, id); });
        list.emplace_back(BenchName("file", id, "memory"), [=](benchmark::State& s) { BM_InMemory(s, id); });
        if (id == HASH_MD2) {
            list.emplace_back(BenchName("file", id, "GetHash"), [](benchmark::State& s) { BM_GetHash(s); });
            list.emplace_back(BenchName("file", id, "nettle"), [](benchmark::State& s) { BM_NettleFile(s); });
        }
    }
    if (reverse)
        std::reverse(list.begin(), list.end());
    for (auto& [name, fn] : list) {
        auto* b = benchmark::RegisterBenchmark(name.c_str(), fn);
        if (name.rfind("file/", 0) == 0)
            b->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = TakeOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    std::string dir;
    if (!options.file.empty()) {
        g_file.path = options.file;
        std::ifstream in(g_file.path, std::ios::binary);
        g_file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in || g_file.bytes.empty()) {
            std::fprintf(stderr, "digest_bench: cannot read %s\n", g_file.path.c_str());
            return 2;
        }
    } else {
        dir = (std::filesystem::temp_directory_path() / ("digest-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(dir);
        g_file.path = dir + "/input.bin";
        g_file.bytes = RandomBytes(options.fileMib << 20, 2);
        std::ofstream out(g_file.path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(g_file.bytes.data()), static_cast<std::streamsize>(g_file.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "digest_bench: cannot write %s\n", g_file.path.c_str());
            return 2;
        }
    }

    void* plugin = ::dlopen(MD2_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (plugin != nullptr)
        g_getHash = reinterpret_cast<GetHashFn>(::dlsym(plugin, "GetHash"));
    int status = 2;
    if (g_getHash == nullptr) {
        std::fprintf(stderr, "digest_bench: cannot load the plug-in %s\n", MD2_PLUGIN_PATH);
    } else if (options.check && !CheckAgreement()) {
        status = 1;
    } else {
        RegisterAll(options.reverse);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        status = 0;
    }
    std::error_code ec;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ec);
    if (plugin != nullptr)
        ::dlclose(plugin);
    return status;
}
