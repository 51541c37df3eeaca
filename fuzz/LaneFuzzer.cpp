// A random batch of messages of a random algorithm, through the kernels of a
// random level, in a random number of lanes, each message fed in random
// pieces and lanes refilled as they free up: every digest must equal
// Nettle's, and every Run must hand back a lane that needs input.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "TestSupport.h"
#include "service/Algorithms.h"
#include "service/HashBatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto algorithms = CryptoAPI::Algorithms();
    // An index past the table stands for an integer id that names no
    // algorithm: cast to the enumeration, the batch must refuse it.
    const auto pick = in.ConsumeIntegralInRange<std::size_t>(0, algorithms.size());
    if (pick == algorithms.size()) {
        const auto stray = in.ConsumeIntegral<std::int32_t>();
        if (CryptoAPI::FindAlgorithm(stray) != nullptr)
            return 0;
        bool refused = false;
        try {
            CryptoAPI::THashBatch batch(static_cast<CryptoAPI::TAlgorithm>(stray));
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        FUZZ_CHECK(refused, "a batch for id %d, which names no algorithm", static_cast<int>(stray));
        return 0;
    }
    const std::int32_t id = algorithms[pick].Id;
    // A level up to one past the highest, which stands for Best.
    constexpr auto kHighest = static_cast<unsigned>(CryptoAPI::TLaneLevel::AVX512);
    const auto levelIndex = in.ConsumeIntegralInRange<unsigned>(0, kHighest + 1);
    const CryptoAPI::TLaneLevel level = levelIndex > kHighest
                                            ? CryptoAPI::TLaneLevel::Best
                                            : static_cast<CryptoAPI::TLaneLevel>(levelIndex);
    // 0 asks for as many lanes as the kernel has; more than it has are clamped.
    const unsigned askedLanes = in.ConsumeIntegralInRange<unsigned>(0, 80);
    // Up to more messages than the widest kernel has lanes.
    std::vector<std::size_t> lengths(in.ConsumeIntegralInRange<std::size_t>(1, 72));
    for (std::size_t& n : lengths)
        n = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 50) : in.ConsumeIntegralInRange<std::size_t>(0, 3000);
    std::vector<std::uint32_t> feeds(in.ConsumeIntegralInRange<std::size_t>(1, 32));
    for (std::uint32_t& n : feeds)
        n = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 40) : in.ConsumeIntegralInRange<std::uint32_t>(0, 4096);
    // Feeds of 0 bytes are allowed, but not only those: the messages must end.
    feeds[0] = std::max<std::uint32_t>(feeds[0], 1);
    // Message bytes come from the rest of the input, repeated as needed, each
    // message starting somewhere else in it.
    const std::string rest = in.ConsumeRemainingBytesAsString();
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        std::string m(lengths[i], '\0');
        for (std::size_t j = 0; j < m.size() && !rest.empty(); ++j)
            m[j] = rest[(i * 37 + j) % rest.size()];
        messages.push_back(std::move(m));
    }

    CryptoAPI::THashBatch batch(static_cast<CryptoAPI::TAlgorithm>(id), askedLanes, level);
    const unsigned lanes = batch.Lanes();
    FUZZ_CHECK(lanes >= 1 && (askedLanes == 0 || lanes <= askedLanes), "%u lanes for %u asked", lanes, askedLanes);
    FUZZ_CHECK(batch.Level() <= level && batch.Level() <= CryptoAPI::MachineLaneLevel(), "kernel level %s for %s",
               CryptoAPI::LaneLevelName(batch.Level()), CryptoAPI::LaneLevelName(level));
    std::vector<std::string> texts(messages.size());
    std::vector<std::size_t> message(lanes), fed(lanes);
    std::size_t next = 0;
    std::size_t feed = 0;
    for (;;) {
        for (unsigned i = 0; i < lanes; ++i) {
            const int lane = static_cast<int>(i);
            if (!batch.Busy(lane) || batch.Pending(lane) != 0)
                continue;
            const std::string& m = messages[message[i]];
            if (fed[i] == m.size()) {
                FUZZ_CHECK(batch.Finish(lane, texts[message[i]]) == CryptoAPI::HASH_OK, "finish of lane %u", i);
                continue;
            }
            const std::size_t n = std::min<std::size_t>(feeds[feed++ % feeds.size()], m.size() - fed[i]);
            FUZZ_CHECK(batch.Feed(lane, m.data() + fed[i], static_cast<std::uint32_t>(n)) == CryptoAPI::HASH_OK,
                       "feed of lane %u", i);
            fed[i] += n;
        }
        for (int lane; next < messages.size() && (lane = batch.Start()) >= 0; ++next) {
            message[static_cast<unsigned>(lane)] = next;
            fed[static_cast<unsigned>(lane)] = 0;
        }
        bool busy = false;
        for (unsigned i = 0; i < lanes; ++i)
            busy = busy || batch.Busy(static_cast<int>(i));
        if (!busy)
            break;
        batch.Run();
        bool hungry = false;
        for (unsigned i = 0; i < lanes; ++i)
            hungry = hungry || (batch.Busy(static_cast<int>(i)) && batch.Pending(static_cast<int>(i)) == 0);
        FUZZ_CHECK(hungry, "Run returned with every busy lane of %u still holding input", lanes);
    }

    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string oracle = testsupport::OracleDigest(id, messages[i]);
        FUZZ_CHECK(texts[i] == oracle, "%s message %zu of %zu (%zu bytes, %u lanes at %s): %s, Nettle %s",
                   CryptoAPI::AlgorithmName(id), i, messages.size(), messages[i].size(), lanes,
                   CryptoAPI::LaneLevelName(batch.Level()), texts[i].c_str(), oracle.c_str());
    }
    return 0;
}
