#include "service/HashBatch.h"

#include <algorithm>

#include "engines/CryptoUtils.h"
#include "engines/MD2Lanes.h"
#include "service/CryptoAPI.h"

namespace CryptoAPI {

static_assert(HASH_BATCH_MAX_LANES == MD::MD2_MAX_LANES);
static_assert(HASH_BATCH_LANES >= 1 && HASH_BATCH_LANES <= HASH_BATCH_MAX_LANES);

THashBatch::THashBatch(unsigned lanes) noexcept
    : lanes_{}, count_(std::clamp(lanes, 1u, HASH_BATCH_MAX_LANES))
{
}

bool THashBatch::Valid(int lane) const noexcept
{
    return lane >= 0 && static_cast<unsigned>(lane) < count_;
}

THashBatch::TLane* THashBatch::Find(int lane) noexcept
{
    return Valid(lane) ? &lanes_[lane] : nullptr;
}

void THashBatch::Drain(TLane& lane) noexcept
{
    MD::MD2Update(&lane.State, lane.Data, lane.Pending);
    lane.Data += lane.Pending;
    lane.Pending = 0;
}

int THashBatch::Start() noexcept
{
    for (unsigned i = 0; i < count_; ++i) {
        TLane& lane = lanes_[i];
        if (!lane.Busy) {
            MD::MD2Init(&lane.State);
            lane.Data = nullptr;
            lane.Pending = 0;
            lane.Busy = true;
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::int32_t THashBatch::Feed(int index, const void* data, std::uint32_t count) noexcept
{
    TLane* lane = Find(index);
    if (lane == nullptr)
        return HASH_ERR_NO_CONTEXT;
    if (!lane->Busy)
        return HASH_ERR_NOT_STARTED;
    if (lane->Pending != 0)
        Drain(*lane);
    lane->Data = static_cast<const std::uint8_t*>(data);
    lane->Pending = count;
    return HASH_OK;
}

std::uint32_t THashBatch::Pending(int index) const noexcept
{
    return Valid(index) && lanes_[index].Busy ? lanes_[index].Pending : 0;
}

bool THashBatch::Busy(int index) const noexcept
{
    return Valid(index) && lanes_[index].Busy;
}

void THashBatch::Run() noexcept
{
    TLane* lanes[HASH_BATCH_MAX_LANES];
    MD::TMD2Context* states[HASH_BATCH_MAX_LANES];
    const std::uint8_t* data[HASH_BATCH_MAX_LANES];
    for (;;) {
        // Partial blocks go through the single-lane engine: first the bytes
        // that complete a lane's current block, then a tail shorter than a
        // block. After this every lane with input stands at a block boundary
        // with at least one whole block pending.
        unsigned ready = 0;
        std::uint32_t blocks = UINT32_MAX;
        bool hungry = false;
        for (unsigned i = 0; i < count_; ++i) {
            TLane& lane = lanes_[i];
            if (!lane.Busy)
                continue;
            if (lane.Pending != 0 && lane.State.Position != 0) {
                const std::uint32_t n = std::min<std::uint32_t>(lane.Pending, 16u - lane.State.Position);
                MD::MD2Update(&lane.State, lane.Data, n);
                lane.Data += n;
                lane.Pending -= n;
            }
            if (lane.Pending < 16)
                Drain(lane);
            if (lane.Pending == 0) {
                hungry = true;
                continue;
            }
            lanes[ready] = &lane;
            states[ready] = &lane.State;
            data[ready] = lane.Data;
            ++ready;
            blocks = std::min(blocks, lane.Pending / 16);
        }
        if (hungry || ready == 0)
            return;

        // Whole blocks of every lane, together, until the lane with the
        // fewest runs out of them.
        MD::MD2UpdateLanes(states, data, ready, blocks);
        for (unsigned i = 0; i < ready; ++i) {
            lanes[i]->Data += 16u * blocks;
            lanes[i]->Pending -= 16u * blocks;
        }
    }
}

std::int32_t THashBatch::Finish(int index, std::string& text)
{
    TLane* lane = Find(index);
    if (lane == nullptr)
        return HASH_ERR_NO_CONTEXT;
    if (!lane->Busy)
        return HASH_ERR_NOT_STARTED;
    // The lane is freed on every way out, also when the text cannot be built.
    struct Release {
        TLane* lane;
        ~Release()
        {
            lane->Busy = false;
            lane->Data = nullptr;
            lane->Pending = 0;
        }
    } release{lane};
    Drain(*lane);
    std::uint8_t digest[MD::DIGEST_SIZE];
    MD::MD2Final(&lane->State, digest);
    text = CryptoUtils::ToHex(digest);
    return HASH_OK;
}

std::int32_t THashBatch::Cancel(int index) noexcept
{
    TLane* lane = Find(index);
    if (lane == nullptr)
        return HASH_ERR_NO_CONTEXT;
    if (!lane->Busy)
        return HASH_ERR_NOT_STARTED;
    lane->Busy = false;
    lane->Data = nullptr;
    lane->Pending = 0;
    return HASH_OK;
}

std::vector<std::string> HashBatchMessages(const std::vector<std::string_view>& messages, unsigned lanes)
{
    // Feeds of at most 1 GiB, so that any message fits the 32-bit count.
    constexpr std::size_t kPiece = std::size_t{1} << 30;

    std::vector<std::string> texts(messages.size());
    THashBatch batch(lanes);
    struct TCursor {
        std::size_t Message;  // index into messages
        std::size_t Fed;      // bytes of it given to the lane so far
    };
    std::vector<TCursor> cursors(batch.Lanes());
    // Gives the lane the next piece of its message, or finishes it.
    const auto advance = [&](int lane) {
        TCursor& cursor = cursors[static_cast<unsigned>(lane)];
        const std::string_view message = messages[cursor.Message];
        if (cursor.Fed == message.size()) {
            batch.Finish(lane, texts[cursor.Message]);
            return;
        }
        const std::size_t n = std::min(kPiece, message.size() - cursor.Fed);
        batch.Feed(lane, message.data() + cursor.Fed, static_cast<std::uint32_t>(n));
        cursor.Fed += n;
    };
    std::size_t next = 0;
    bool busy = false;
    do {
        // Lanes whose input ran out first, so that a lane freed here takes
        // the next message before the lanes run again.
        busy = false;
        for (unsigned i = 0; i < batch.Lanes(); ++i) {
            const int lane = static_cast<int>(i);
            if (batch.Busy(lane) && batch.Pending(lane) == 0)
                advance(lane);
        }
        for (int lane; next < messages.size() && (lane = batch.Start()) >= 0; ++next) {
            cursors[static_cast<unsigned>(lane)] = {next, 0};
            advance(lane);
        }
        for (unsigned i = 0; i < batch.Lanes(); ++i)
            busy = busy || batch.Busy(static_cast<int>(i));
        batch.Run();
    } while (busy);
    return texts;
}

}  // namespace CryptoAPI
