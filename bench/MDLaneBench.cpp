// Aggregate MD4 and MD5 speed over many messages in memory: each lane
// kernel at each level this machine runs (as many messages at once as the
// kernel has lanes, every message finished by the single-stream frame)
// against our single-stream engine, Nettle and OpenSSL, each digesting the
// same messages one after the other. MB/s counts the bytes of all messages,
// on one core.
//
//   md_lane_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Names: lanes/ALG/LEVEL, lanes/ALG/single, lanes/ALG/nettle, lanes/ALG/openssl.
// tail/ALG/batch and tail/ALG/single digest one long message beside many
// short ones through the service's batch and through the single stream:
// once the short ones are done the long one's rest runs alone in its lane,
// which must be no slower than the single stream (the kernels hand a lone
// lane to it).
// Before timing anything it checks that every kernel, the single stream and
// OpenSSL give Nettle's digests, and exits with status 1 if not.
#include <benchmark/benchmark.h>

#include <nettle/md4.h>
#include <nettle/md5.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engines/Lanes.h"
#include "engines/MD.h"
#include "service/HashBatch.h"
#include "tests/TestSupport.h"

namespace {

// 64 messages of 64 KiB (4 MiB, a multiple of every lane count): whole
// blocks, so the kernels do all but the padding block of each.
constexpr std::size_t kMessages = 64;
constexpr std::size_t kMessageBytes = 64 * 1024;

using TDigest = std::array<std::uint8_t, 16>;

struct TAlgorithm {
    const char* Name;
    std::int32_t Id;
    MD::TTransformProc Transform;
    const MD::TMDLaneKernel& (*Kernel)(MD::TCpuLevel);
};

const TAlgorithm kMD4{"MD4", CryptoAPI::HASH_MD4, MD::MD4Transform, MD::MD4LaneKernel};
const TAlgorithm kMD5{"MD5", CryptoAPI::HASH_MD5, MD::MD5Transform, MD::MD5LaneKernel};

const std::vector<std::string>& Messages()
{
    static const std::vector<std::string> messages = [] {
        std::vector<std::string> m;
        for (std::size_t i = 0; i < kMessages; ++i)
            m.push_back(testsupport::RandomBytes(kMessageBytes, static_cast<std::uint32_t>(i + 1)));
        return m;
    }();
    return messages;
}

// One message of 16 MiB first, then 127 of 16 KiB.
const std::vector<std::string>& TailMessages()
{
    static const std::vector<std::string> messages = [] {
        std::vector<std::string> m;
        for (std::size_t i = 0; i < 128; ++i)
            m.push_back(testsupport::RandomBytes(i == 0 ? 16 << 20 : 16 << 10, static_cast<std::uint32_t>(700 + i)));
        return m;
    }();
    return messages;
}

std::int64_t TailBytes()
{
    std::int64_t n = 0;
    for (const std::string& m : TailMessages())
        n += static_cast<std::int64_t>(m.size());
    return n;
}

std::vector<std::string> TailBatch(const TAlgorithm& alg)
{
    const std::vector<std::string_view> views(TailMessages().begin(), TailMessages().end());
    return CryptoAPI::HashBatchMessages(static_cast<CryptoAPI::TAlgorithm>(alg.Id), views);
}

const std::uint8_t* Bytes(const std::string& s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Digests every message with the kernel, Lanes at a time.
void KernelDigests(const TAlgorithm& alg, const MD::TMDLaneKernel& kernel, TDigest* out)
{
    const std::vector<std::string>& m = Messages();
    std::vector<MD::TMDContext> ctx(kernel.Lanes);
    std::vector<MD::TMDContext*> pc(kernel.Lanes);
    std::vector<const std::uint8_t*> data(kernel.Lanes);
    for (std::size_t first = 0; first < m.size(); first += kernel.Lanes) {
        const auto k = static_cast<unsigned>(std::min<std::size_t>(kernel.Lanes, m.size() - first));
        for (unsigned l = 0; l < k; ++l) {
            MD::MDInit(&ctx[l]);
            pc[l] = &ctx[l];
            data[l] = Bytes(m[first + l]);
        }
        kernel.Update(pc.data(), data.data(), k, static_cast<std::uint32_t>(kMessageBytes / 64));
        for (unsigned l = 0; l < k; ++l)
            MD::MDFinal(&ctx[l], alg.Transform, out[first + l].data());
    }
}

void SingleDigest(const TAlgorithm& alg, const std::string& m, std::uint8_t out[16])
{
    MD::TMDContext ctx;
    MD::MDInit(&ctx);
    MD::MDUpdate(&ctx, m.data(), static_cast<std::uint32_t>(m.size()), alg.Transform);
    MD::MDFinal(&ctx, alg.Transform, out);
}

void NettleDigest(const TAlgorithm& alg, const std::string& m, std::uint8_t out[16])
{
    if (alg.Id == CryptoAPI::HASH_MD4) {
        md4_ctx ctx;
        md4_init(&ctx);
        md4_update(&ctx, m.size(), Bytes(m));
        md4_digest(&ctx, 16, out);
    } else {
        md5_ctx ctx;
        md5_init(&ctx);
        md5_update(&ctx, m.size(), Bytes(m));
        md5_digest(&ctx, 16, out);
    }
}

// MD4 lives in OpenSSL's legacy provider; loading any provider explicitly
// stops the default one from loading by itself.
const EVP_MD* OpenSslMd(const TAlgorithm& alg)
{
    static const bool loaded = OSSL_PROVIDER_load(nullptr, "default") != nullptr &&
                               OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
    static EVP_MD* const md4 = loaded ? EVP_MD_fetch(nullptr, "MD4", nullptr) : nullptr;
    static EVP_MD* const md5 = loaded ? EVP_MD_fetch(nullptr, "MD5", nullptr) : nullptr;
    return alg.Id == CryptoAPI::HASH_MD4 ? md4 : md5;
}

bool OpenSslDigest(EVP_MD_CTX* ctx, const EVP_MD* md, const std::string& m, std::uint8_t out[16])
{
    unsigned len = 0;
    return md != nullptr && EVP_DigestInit_ex2(ctx, md, nullptr) == 1 &&
           EVP_DigestUpdate(ctx, m.data(), m.size()) == 1 && EVP_DigestFinal_ex(ctx, out, &len) == 1 &&
           len == 16;
}

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessages * kMessageBytes));
}

void BM_Kernel(benchmark::State& state, const TAlgorithm* alg, MD::TCpuLevel level)
{
    const MD::TMDLaneKernel& kernel = alg->Kernel(level);
    std::vector<TDigest> out(kMessages);
    for (auto _ : state) {
        KernelDigests(*alg, kernel, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state);
    state.counters["lanes"] = kernel.Lanes;
}

void BM_Single(benchmark::State& state, const TAlgorithm* alg)
{
    std::uint8_t out[16];
    for (auto _ : state) {
        for (const std::string& m : Messages()) {
            SingleDigest(*alg, m, out);
            benchmark::DoNotOptimize(out);
        }
    }
    SetBytes(state);
}

void BM_Nettle(benchmark::State& state, const TAlgorithm* alg)
{
    std::uint8_t out[16];
    for (auto _ : state) {
        for (const std::string& m : Messages()) {
            NettleDigest(*alg, m, out);
            benchmark::DoNotOptimize(out);
        }
    }
    SetBytes(state);
}

void BM_OpenSsl(benchmark::State& state, const TAlgorithm* alg)
{
    const EVP_MD* md = OpenSslMd(*alg);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::uint8_t out[16];
    for (auto _ : state) {
        for (const std::string& m : Messages()) {
            if (!OpenSslDigest(ctx, md, m, out)) {
                state.SkipWithError("OpenSSL digest failed");
                break;
            }
            benchmark::DoNotOptimize(out);
        }
    }
    EVP_MD_CTX_free(ctx);
    SetBytes(state);
}

void BM_TailBatch(benchmark::State& state, const TAlgorithm* alg)
{
    for (auto _ : state) {
        std::vector<std::string> texts = TailBatch(*alg);
        benchmark::DoNotOptimize(texts.data());
    }
    state.SetBytesProcessed(state.iterations() * TailBytes());
}

void BM_TailSingle(benchmark::State& state, const TAlgorithm* alg)
{
    std::uint8_t out[16];
    for (auto _ : state) {
        for (const std::string& m : TailMessages()) {
            SingleDigest(*alg, m, out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(state.iterations() * TailBytes());
}

// The distinct kernels this machine runs: each level that gives one of its own.
std::vector<MD::TCpuLevel> KernelLevels(const TAlgorithm& alg)
{
    std::vector<MD::TCpuLevel> levels;
    const MD::TMDLaneKernel* last = nullptr;
    for (unsigned i = 0; i < MD::CPU_LEVEL_COUNT; ++i) {
        const auto level = static_cast<MD::TCpuLevel>(i);
        if (level > MD::CpuLevel())
            break;
        const MD::TMDLaneKernel& kernel = alg.Kernel(level);
        if (&kernel != last && kernel.Level == level)
            levels.push_back(level);
        last = &kernel;
    }
    return levels;
}

bool Agree()
{
    bool ok = true;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (const TAlgorithm* alg : {&kMD4, &kMD5}) {
        const EVP_MD* md = OpenSslMd(*alg);
        std::vector<TDigest> expected(kMessages), got(kMessages);
        for (std::size_t i = 0; i < kMessages; ++i) {
            NettleDigest(*alg, Messages()[i], expected[i].data());
            SingleDigest(*alg, Messages()[i], got[i].data());
            ok = ok && got[i] == expected[i];
            ok = ok && OpenSslDigest(ctx, md, Messages()[i], got[i].data()) && got[i] == expected[i];
        }
        for (MD::TCpuLevel level : KernelLevels(*alg)) {
            KernelDigests(*alg, alg->Kernel(level), got.data());
            ok = ok && got == expected;
        }
        const std::vector<std::string> tail = TailBatch(*alg);
        for (std::size_t i = 0; i < tail.size(); ++i) {
            std::uint8_t want[16];
            NettleDigest(*alg, TailMessages()[i], want);
            ok = ok && tail[i] == testsupport::Hex(want, sizeof want);
        }
    }
    EVP_MD_CTX_free(ctx);
    return ok;
}

void Register()
{
    for (const TAlgorithm* alg : {&kMD4, &kMD5}) {
        const std::string prefix = std::string("lanes/") + alg->Name + "/";
        for (MD::TCpuLevel level : KernelLevels(*alg))
            benchmark::RegisterBenchmark((prefix + MD::CpuLevelName(level)).c_str(), BM_Kernel, alg, level)
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "single").c_str(), BM_Single, alg)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "nettle").c_str(), BM_Nettle, alg)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "openssl").c_str(), BM_OpenSsl, alg)->Unit(benchmark::kMillisecond);
        const std::string tail = std::string("tail/") + alg->Name + "/";
        benchmark::RegisterBenchmark((tail + "batch").c_str(), BM_TailBatch, alg)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((tail + "single").c_str(), BM_TailSingle, alg)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    if (!Agree()) {
        std::fprintf(stderr, "md_lane_bench: the lane kernels, the single stream, OpenSSL and Nettle disagree\n");
        return 1;
    }
    std::fprintf(stderr, "md_lane_bench: CPU level %s\n", MD::CpuLevelName(MD::CpuLevel()));
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
