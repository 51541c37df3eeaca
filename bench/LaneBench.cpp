// Aggregate MD2 speed over many messages in memory: a batch of K lanes
// (K = 1..16) against our single-lane engine and Nettle, each digesting the
// same messages one after the other. MB/s counts the bytes of all messages.
//
//   lane_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Before timing anything it checks that the batch, at every lane count, and
// the single-lane engine give Nettle's digests, and exits with status 1 if not.
#include <benchmark/benchmark.h>

#include <nettle/md2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engines/MD.h"
#include "service/HashBatch.h"
#include "tests/TestSupport.h"

namespace {

constexpr std::size_t kMessages = 64;
constexpr std::size_t kMessageBytes = 64 * 1024;

const std::vector<std::string>& Owned()
{
    static const std::vector<std::string> owned = [] {
        std::vector<std::string> v;
        for (std::size_t i = 0; i < kMessages; ++i)
            v.push_back(testsupport::RandomBytes(kMessageBytes, static_cast<std::uint32_t>(i + 1)));
        return v;
    }();
    return owned;
}

const std::vector<std::string_view>& Messages()
{
    static const std::vector<std::string_view> views(Owned().begin(), Owned().end());
    return views;
}

std::string Single(std::string_view m)
{
    MD::TMD2Context ctx;
    MD::MD2Init(&ctx);
    MD::MD2Update(&ctx, m.data(), static_cast<std::uint32_t>(m.size()));
    std::string text;
    MD::MD2Final(&ctx, text);
    return text;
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

void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessages * kMessageBytes));
}

void BM_Lanes(benchmark::State& state)
{
    const auto lanes = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        std::vector<std::string> texts = CryptoAPI::HashBatchMessages(Messages(), lanes);
        benchmark::DoNotOptimize(texts.data());
    }
    SetBytes(state);
}

template <std::string (*Digest)(std::string_view)>
void BM_OneStream(benchmark::State& state)
{
    for (auto _ : state) {
        for (std::string_view m : Messages()) {
            std::string text = Digest(m);
            benchmark::DoNotOptimize(text.data());
        }
    }
    SetBytes(state);
}

bool Agree()
{
    std::vector<std::string> expected;
    for (std::string_view m : Messages())
        expected.push_back(Nettle(m));
    bool ok = true;
    for (std::size_t i = 0; i < kMessages; ++i)
        ok = ok && Single(Messages()[i]) == expected[i];
    for (unsigned k = 1; k <= CryptoAPI::HASH_BATCH_MAX_LANES; ++k)
        ok = ok && CryptoAPI::HashBatchMessages(Messages(), k) == expected;
    return ok;
}

}  // namespace

BENCHMARK(BM_Lanes)->Name("lanes")->DenseRange(1, CryptoAPI::HASH_BATCH_MAX_LANES)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneStream<Single>)->Name("single")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneStream<Nettle>)->Name("nettle")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    if (!Agree()) {
        std::fprintf(stderr, "lane_bench: the batch, the single-lane engine and Nettle disagree\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
