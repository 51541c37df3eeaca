// Aggregate MD2 speed over many messages in memory: a batch of K lanes
// (K = 1 to the lanes of the best kernel this machine runs) against our
// single-lane engine and Nettle, each digesting the same messages one after
// the other. MB/s counts the bytes of all messages.
// The mixed set has messages of very different lengths, where lanes only
// keep up if freed lanes are refilled at once. tail/batch and tail/single
// digest one long message beside many short ones: once the short ones are
// done the long one's rest runs alone in its lane, which must be no slower
// than the single-lane engine (the kernels hand a lone lane through the
// portable kernel to the single-lane engine).
//
// kernel/LEVEL runs the lane kernel of each instruction-set level this
// machine has (MD2LaneKernel) straight over the equal messages, as many at
// once as it has lanes, init and final included: the kernels' own speed,
// against kernel/portable and nettle. --md2_level=NAME (portable, sse2,
// ssse3, sse4.1, avx2, avx512) stops at that level.
//
//   lane_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Before timing anything it checks that the batch, at every lane count, each
// kernel and the single-lane engine give Nettle's digests, and exits with
// status 1 if not.
#include <benchmark/benchmark.h>

#include <nettle/md2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engines/Lanes.h"
#include "engines/MD.h"
#include "service/HashBatch.h"
#include "tests/TestSupport.h"

namespace {

// Equal messages: 128 of 32 KiB (as many as the widest kernel has lanes).
// Mixed: 128 messages of 1 byte to 64 KiB, 4 MiB in all like the equal ones,
// so lanes finish at different times and are refilled while the others run.
constexpr std::size_t kMessages = 128;
constexpr std::size_t kMessageBytes = 32 * 1024;

struct TMessageSet {
    std::vector<std::string> owned;
    std::vector<std::string_view> views;
    std::int64_t bytes = 0;
};

TMessageSet MakeSet(bool mixed)
{
    TMessageSet set;
    std::mt19937 rng(99);
    for (std::size_t i = 0; i < kMessages; ++i) {
        // Mixed lengths in pairs that sum to 128 KiB.
        std::size_t n = kMessageBytes;
        if (mixed)
            n = i % 2 == 0 ? 1 + rng() % (2 * kMessageBytes - 1) : 2 * kMessageBytes - set.owned.back().size();
        set.owned.push_back(testsupport::RandomBytes(n, static_cast<std::uint32_t>(i + 1)));
        set.bytes += static_cast<std::int64_t>(n);
    }
    set.views.assign(set.owned.begin(), set.owned.end());
    return set;
}

// One message of 1 MiB first, then 127 of 4 KiB.
TMessageSet MakeTail()
{
    TMessageSet set;
    for (std::size_t i = 0; i < 128; ++i) {
        const std::size_t n = i == 0 ? 1024 * 1024 : 4096;
        set.owned.push_back(testsupport::RandomBytes(n, static_cast<std::uint32_t>(500 + i)));
        set.bytes += static_cast<std::int64_t>(n);
    }
    set.views.assign(set.owned.begin(), set.owned.end());
    return set;
}

const TMessageSet& Tail()
{
    static const TMessageSet tail = MakeTail();
    return tail;
}

const TMessageSet& Set(bool mixed)
{
    static const TMessageSet equal = MakeSet(false);
    static const TMessageSet varied = MakeSet(true);
    return mixed ? varied : equal;
}

std::string Single(std::string_view m)
{
    MD::TMD2Context ctx;
    MD::MD2Init(&ctx);
    MD::MD2Update(&ctx, m.data(), static_cast<std::uint32_t>(m.size()));
    std::uint8_t digest[MD::DIGEST_SIZE];
    MD::MD2Final(&ctx, digest);
    return testsupport::Hex(digest, sizeof digest);
}

std::string Nettle(std::string_view m)
{
    md2_ctx ctx;
    md2_init(&ctx);
    md2_update(&ctx, m.size(), reinterpret_cast<const std::uint8_t*>(m.data()));
    std::uint8_t digest[MD2_DIGEST_SIZE];
    md2_digest(&ctx, sizeof digest, digest);
    return testsupport::Hex(digest, sizeof digest);
}

// The lanes of the best MD2 kernel this machine runs.
unsigned MostLanes()
{
    return CryptoAPI::THashBatch(CryptoAPI::TAlgorithm::MD2).Lanes();
}

void BM_Lanes(benchmark::State& state, bool mixed)
{
    const TMessageSet& set = Set(mixed);
    const auto lanes = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        std::vector<std::string> texts = CryptoAPI::HashBatchMessages(CryptoAPI::TAlgorithm::MD2, set.views, lanes);
        benchmark::DoNotOptimize(texts.data());
    }
    state.SetBytesProcessed(state.iterations() * set.bytes);
}

// The tail set through a batch of the best kernel's lanes.
void BM_TailBatch(benchmark::State& state)
{
    const TMessageSet& set = Tail();
    for (auto _ : state) {
        std::vector<std::string> texts = CryptoAPI::HashBatchMessages(CryptoAPI::TAlgorithm::MD2, set.views);
        benchmark::DoNotOptimize(texts.data());
    }
    state.SetBytesProcessed(state.iterations() * set.bytes);
}

void BM_OneStream(benchmark::State& state, const TMessageSet& (*messages)(), std::string (*digest)(std::string_view))
{
    const TMessageSet& set = messages();
    for (auto _ : state) {
        for (std::string_view m : set.views) {
            std::string text = digest(m);
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * set.bytes);
}

// The messages of the equal set through one kernel, Lanes at a time.
std::vector<std::string> KernelDigests(const MD::TMD2LaneKernel& kernel, const TMessageSet& set)
{
    std::vector<std::string> texts;
    std::vector<MD::TMD2Context> ctx(kernel.Lanes);
    std::vector<MD::TMD2Context*> states(kernel.Lanes);
    std::vector<const std::uint8_t*> data(kernel.Lanes);
    for (std::size_t first = 0; first < set.views.size(); first += kernel.Lanes) {
        const auto k = static_cast<unsigned>(std::min<std::size_t>(kernel.Lanes, set.views.size() - first));
        for (unsigned l = 0; l < k; ++l) {
            MD::MD2Init(&ctx[l]);
            states[l] = &ctx[l];
            data[l] = reinterpret_cast<const std::uint8_t*>(set.views[first + l].data());
        }
        kernel.Update(states.data(), data.data(), k, static_cast<std::uint32_t>(kMessageBytes / 16));
        for (unsigned l = 0; l < k; ++l) {
            std::uint8_t digest[MD::DIGEST_SIZE];
            MD::MD2Final(&ctx[l], digest);
            texts.push_back(testsupport::Hex(digest, sizeof digest));
        }
    }
    return texts;
}

// The kernels up to `max`, each level once (SSE2 has none of its own).
std::vector<const MD::TMD2LaneKernel*> Kernels(MD::TCpuLevel max)
{
    std::vector<const MD::TMD2LaneKernel*> kernels;
    for (unsigned v = 0; v <= static_cast<unsigned>(max); ++v) {
        const MD::TMD2LaneKernel& kernel = MD::MD2LaneKernel(static_cast<MD::TCpuLevel>(v));
        if (kernels.empty() || kernels.back() != &kernel)
            kernels.push_back(&kernel);
    }
    return kernels;
}

void BM_Kernel(benchmark::State& state, const MD::TMD2LaneKernel* kernel)
{
    const TMessageSet& set = Set(false);
    for (auto _ : state) {
        std::vector<std::string> texts = KernelDigests(*kernel, set);
        benchmark::DoNotOptimize(texts.data());
    }
    state.SetBytesProcessed(state.iterations() * set.bytes);
    state.counters["lanes"] = kernel->Lanes;
}

bool Agree()
{
    bool ok = true;
    for (bool mixed : {false, true}) {
        const TMessageSet& set = Set(mixed);
        std::vector<std::string> expected;
        for (std::string_view m : set.views) {
            expected.push_back(Nettle(m));
            ok = ok && Single(m) == expected.back();
        }
        // Lane counts at the edges of the kernels' groups and MinLanes.
        for (unsigned k : {1u, 2u, 3u, 8u, 9u, 16u, 17u, 19u, 26u, 32u, 33u, 64u, 65u, 128u})
            if (k <= MostLanes())
                ok = ok && CryptoAPI::HashBatchMessages(CryptoAPI::TAlgorithm::MD2, set.views, k) == expected;
        if (!mixed)
            for (const MD::TMD2LaneKernel* kernel : Kernels(MD::CpuLevel()))
                ok = ok && KernelDigests(*kernel, set) == expected;
    }
    std::vector<std::string> tail;
    for (std::string_view m : Tail().views)
        tail.push_back(Nettle(m));
    return ok && CryptoAPI::HashBatchMessages(CryptoAPI::TAlgorithm::MD2, Tail().views) == tail;
}

const TMessageSet& EqualSet() { return Set(false); }
const TMessageSet& MixedSet() { return Set(true); }

}  // namespace

BENCHMARK_CAPTURE(BM_OneStream, equal_single, EqualSet, Single)->Name("single")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneStream, equal_nettle, EqualSet, Nettle)->Name("nettle")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneStream, mixed_single, MixedSet, Single)->Name("mixed/single")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneStream, mixed_nettle, MixedSet, Nettle)->Name("mixed/nettle")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneStream, tail_single, Tail, Single)->Name("tail/single")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TailBatch)->Name("tail/batch")->Unit(benchmark::kMillisecond);

// Takes --md2_level=NAME out of the arguments; the machine's own level if absent.
bool TakeLevel(int& argc, char** argv, MD::TCpuLevel& level)
{
    level = MD::CpuLevel();
    constexpr const char* kFlag = "--md2_level=";
    int out = 1;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) != 0) {
            argv[out++] = argv[i];
            continue;
        }
        const char* name = argv[i] + std::strlen(kFlag);
        bool known = false;
        for (unsigned v = 0; v < MD::CPU_LEVEL_COUNT; ++v)
            if (std::strcmp(name, MD::CpuLevelName(static_cast<MD::TCpuLevel>(v))) == 0) {
                level = std::min(level, static_cast<MD::TCpuLevel>(v));
                known = true;
            }
        if (!known) {
            std::fprintf(stderr, "lane_bench: unknown level '%s' (portable, sse2, ssse3, sse4.1, avx2, avx512)\n", name);
            ok = false;
        }
    }
    argc = out;
    return ok;
}

int main(int argc, char** argv)
{
    MD::TCpuLevel level;
    if (!TakeLevel(argc, argv, level))
        return 2;
    // The lane counts depend on the kernel this machine runs, so these
    // benchmarks are registered here rather than statically.
    benchmark::RegisterBenchmark("lanes", BM_Lanes, false)->DenseRange(1, static_cast<int>(MostLanes()))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("mixed/lanes", BM_Lanes, true)->Arg(static_cast<int>(MostLanes()))
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    if (!Agree()) {
        std::fprintf(stderr, "lane_bench: the batch, the kernels, the single-lane engine and Nettle disagree\n");
        return 1;
    }
    for (const MD::TMD2LaneKernel* kernel : Kernels(level))
        benchmark::RegisterBenchmark((std::string("kernel/") + MD::CpuLevelName(kernel->Level)).c_str(), BM_Kernel, kernel)
            ->Unit(benchmark::kMillisecond);
    benchmark::AddCustomContext("md2_level", MD::CpuLevelName(level));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
