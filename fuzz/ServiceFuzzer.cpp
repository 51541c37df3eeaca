// Any sequence of HashInit / HashUpdate / HashFinal on a few contexts and the
// null context, with any ids. A model of each context predicts every result
// code and every digest (checked against Nettle); at the end each started
// context is finished, so LeakSanitizer sees any engine state that was lost.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "TestSupport.h"
#include "service/CryptoAPI.h"

using namespace CryptoAPI;

namespace {

constexpr int kContexts = 3;

struct Model {
    bool started = false;
    std::int32_t id = 0;  // a cleared context holds id 0
    std::string fed;
};

bool Supported(std::int32_t id)
{
    return id == HASH_MD2 || id == HASH_MD4 || id == HASH_MD5;
}

std::int32_t PickId(FuzzedDataProvider& in)
{
    static constexpr std::int32_t kIds[] = {HASH_MD2, HASH_MD4, HASH_MD5, 0, 0x100, 0x104, -1, INT32_MIN, INT32_MAX};
    const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, std::size(kIds));
    return pick < std::size(kIds) ? kIds[pick] : in.ConsumeIntegral<std::int32_t>();
}

void CheckAgainstModel(const THashContext& ctx, const Model& m, int slot)
{
    FUZZ_CHECK(ctx.AlgorithmId == m.id, "context %d holds id %d, expected %d", slot, ctx.AlgorithmId, m.id);
    FUZZ_CHECK((ctx.EngineState != nullptr) == m.started, "context %d: engine state %p, started %d", slot,
               ctx.EngineState, m.started);
}

// HashFinal on a started context: the digest of everything fed since HashInit.
void Finish(THashContext& ctx, Model& m, int slot)
{
    std::string text = "untouched";
    const std::int32_t rc = HashFinal(&ctx, text);
    FUZZ_CHECK(rc == HASH_OK, "final on started context %d returned %d", slot, rc);
    const std::string oracle = testsupport::OracleDigest(m.id, m.fed);
    FUZZ_CHECK(text == oracle, "context %d, id %d, %zu bytes: %s, Nettle %s", slot, m.id, m.fed.size(), text.c_str(),
               oracle.c_str());
    m.started = false;
    m.fed.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    THashContext contexts[kContexts] = {};
    Model models[kContexts];

    while (in.remaining_bytes() > 0) {
        const int op = in.ConsumeIntegralInRange<int>(0, 2);
        const int slot = in.ConsumeIntegralInRange<int>(0, kContexts);  // kContexts: the null context
        THashContext* ctx = slot < kContexts ? &contexts[slot] : nullptr;
        Model* m = slot < kContexts ? &models[slot] : nullptr;

        switch (op) {
        case 0: {
            const std::int32_t id = PickId(in);
            const std::int32_t rc = HashInit(ctx, id);
            if (ctx == nullptr) {
                FUZZ_CHECK(rc == HASH_ERR_NO_CONTEXT, "init on null returned %d", rc);
                break;
            }
            // A running digest is released and the context starts over.
            m->id = id;
            m->started = Supported(id);
            m->fed.clear();
            FUZZ_CHECK(rc == (m->started ? HASH_OK : HASH_ERR_ALGORITHM), "init id %d returned %d", id, rc);
            break;
        }
        case 1: {
            const std::string bytes = in.ConsumeRandomLengthString(3000);
            // A count of 0 reads nothing, so it may come with a null pointer.
            const void* p = bytes.empty() && in.ConsumeBool() ? nullptr : bytes.data();
            const std::int32_t rc = HashUpdate(ctx, p, static_cast<std::uint32_t>(bytes.size()));
            const std::int32_t expected = ctx == nullptr ? HASH_ERR_NO_CONTEXT
                                          : !m->started  ? HASH_ERR_NOT_STARTED
                                                         : HASH_OK;
            FUZZ_CHECK(rc == expected, "update returned %d, expected %d", rc, expected);
            if (rc == HASH_OK)
                m->fed += bytes;
            break;
        }
        default: {
            if (ctx != nullptr && m->started) {
                Finish(*ctx, *m, slot);
                break;
            }
            std::string text = "untouched";
            const std::int32_t rc = HashFinal(ctx, text);
            const std::int32_t expected = ctx == nullptr        ? HASH_ERR_NO_CONTEXT
                                          : !Supported(m->id) ? HASH_ERR_ALGORITHM
                                                              : HASH_ERR_NOT_STARTED;
            FUZZ_CHECK(rc == expected, "final returned %d, expected %d", rc, expected);
            FUZZ_CHECK(text == "untouched", "a failed final wrote '%s'", text.c_str());
            break;
        }
        }
        if (ctx != nullptr)
            CheckAgainstModel(*ctx, *m, slot);
    }

    for (int slot = 0; slot < kContexts; ++slot) {
        if (models[slot].started)
            Finish(contexts[slot], models[slot], slot);
        CheckAgainstModel(contexts[slot], models[slot], slot);
    }
    return 0;
}
