#include "service/HashBatch.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <span>
#include <stdexcept>

#include "engines/CryptoUtils.h"
#include "service/AlgorithmTable.h"
#include "service/CryptoAPI.h"

namespace CryptoAPI {

namespace {

// Engine states are plain records that their start prepares, so the lanes'
// states lie in one raw block, each at a multiple of the default alignment.
struct TRawDelete {
    void operator()(void* p) const noexcept { ::operator delete(p); }
};

}  // namespace

struct THashBatch::TImpl {
    struct TLane {
        void* State;
        const std::uint8_t* Data;  // the caller's bytes, or EndBytes once the message has ended
        std::uint32_t Pending;
        std::uint32_t Fill;  // bytes of the current block already in the state
        bool Busy;
        bool Ended;          // End was called: no more input, the end's steps follow it
        std::uint8_t Step;   // the engine's end steps taken so far
        std::uint8_t EndBytes[MAX_END_BYTES];  // the blocks of the end step in progress
    };

    const TAlgorithmEngine* Algorithm;
    TLaneKernel Kernel;
    std::unique_ptr<void, TRawDelete> States;
    std::vector<TLane> Lanes;
    std::size_t FreeFrom = 0;  // no lane below this one is free
    // Scratch for Run: the lanes that take whole blocks, their states and data.
    std::vector<TLane*> Ready;
    std::vector<void*> ReadyStates;
    std::vector<const std::uint8_t*> ReadyData;

    // The lane, or null when the index lies outside the batch.
    template <class TSelf>
    static auto* Find(TSelf* self, int lane) noexcept
    {
        return self != nullptr && lane >= 0 && static_cast<std::size_t>(lane) < self->Lanes.size()
                   ? &self->Lanes[static_cast<std::size_t>(lane)]
                   : nullptr;
    }

    // count bytes of the lane's pending input through the single-lane engine.
    void Advance(TLane& lane, std::uint32_t count) noexcept
    {
        if (count == 0)
            return;  // nothing to do, and no engine call for it (Run meets every dry lane here)
        Algorithm->Feed(lane.State, lane.Data, count);
        lane.Data += count;
        lane.Pending -= count;
        lane.Fill = static_cast<std::uint32_t>((lane.Fill + count) % Kernel.BlockSize);
    }

    // For an ended lane whose pending bytes are all digested: the blocks of
    // its next end steps, up to one that has any. Pending stays 0 once every
    // step is taken; the state then holds the digest.
    void TakeEndSteps(TLane& lane) noexcept
    {
        while (lane.Pending == 0 && lane.Step < Algorithm->EndSteps) {
            lane.Pending = Algorithm->EndBlocks(lane.State, lane.Step++, lane.EndBytes);
            lane.Data = lane.EndBytes;
            lane.Fill = 0;
        }
    }

    // Frees the lane (Finish, Cancel), so that Start finds it.
    void Release(TLane& lane) noexcept
    {
        Reset(lane, false);
        FreeFrom = std::min(FreeFrom, static_cast<std::size_t>(&lane - Lanes.data()));
    }

    static void Reset(TLane& lane, bool busy) noexcept
    {
        lane.Busy = busy;
        lane.Ended = false;
        lane.Step = 0;
        lane.Data = nullptr;
        lane.Pending = 0;
        lane.Fill = 0;
    }
};

THashBatch::THashBatch(TAlgorithm algorithm, unsigned lanes, TLaneLevel maxLevel) : algorithm_(algorithm)
{
    const TAlgorithmEngine* engine = FindEngine(static_cast<std::int32_t>(algorithm));
    if (engine == nullptr)
        throw std::invalid_argument("no algorithm has this id");
    impl_ = std::make_unique<TImpl>();
    TImpl& impl = *impl_;
    impl.Algorithm = engine;
    impl.Kernel = engine->LaneKernel(maxLevel);
    const unsigned most = std::max(impl.Kernel.Lanes, 1u);
    const std::size_t count = lanes == 0 ? most : std::min(lanes, most);

    constexpr std::size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    const std::size_t stride = (impl.Algorithm->StateSize + kAlign - 1) / kAlign * kAlign;
    impl.States.reset(::operator new(stride * count));
    impl.Lanes.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        impl.Lanes[i].State = static_cast<std::byte*>(impl.States.get()) + stride * i;
        TImpl::Reset(impl.Lanes[i], false);
    }
    impl.Ready.reserve(count);
    impl.ReadyStates.resize(count);
    impl.ReadyData.resize(count);
}

THashBatch::~THashBatch() = default;
THashBatch::THashBatch(THashBatch&&) noexcept = default;
THashBatch& THashBatch::operator=(THashBatch&&) noexcept = default;

TAlgorithm THashBatch::Algorithm() const noexcept
{
    return algorithm_;
}

TLaneLevel THashBatch::Level() const noexcept
{
    return impl_ != nullptr ? impl_->Kernel.Level : TLaneLevel::Portable;
}

unsigned THashBatch::Lanes() const noexcept
{
    return impl_ != nullptr ? static_cast<unsigned>(impl_->Lanes.size()) : 0;
}

int THashBatch::Start() noexcept
{
    if (impl_ == nullptr)
        return -1;
    TImpl& impl = *impl_;
    for (std::size_t i = impl.FreeFrom; i < impl.Lanes.size(); ++i) {
        TImpl::TLane& lane = impl.Lanes[i];
        if (!lane.Busy) {
            impl.Algorithm->Start(lane.State);
            TImpl::Reset(lane, true);
            impl.FreeFrom = i + 1;
            return static_cast<int>(i);
        }
    }
    impl.FreeFrom = impl.Lanes.size();
    return -1;
}

std::int32_t THashBatch::Feed(int index, const void* data, std::uint32_t count) noexcept
{
    TImpl::TLane* lane = TImpl::Find(impl_.get(), index);
    if (lane == nullptr)
        return HASH_ERR_NO_CONTEXT;
    if (!lane->Busy || lane->Ended)
        return HASH_ERR_NOT_STARTED;
    if (lane->Pending != 0)
        impl_->Advance(*lane, lane->Pending);
    lane->Data = static_cast<const std::uint8_t*>(data);
    lane->Pending = count;
    return HASH_OK;
}

std::int32_t THashBatch::End(int index) noexcept
{
    TImpl::TLane* lane = TImpl::Find(impl_.get(), index);
    if (lane == nullptr)
        return HASH_ERR_NO_CONTEXT;
    if (!lane->Busy || lane->Ended)
        return HASH_ERR_NOT_STARTED;
    lane->Ended = true;
    // With nothing pending the end is pending at once, so that Pending(lane)
    // is 0 only once it has been digested; input still pending is followed
    // by the end within Run (TakeEndSteps waits for Pending 0).
    impl_->TakeEndSteps(*lane);
    return HASH_OK;
}

std::uint32_t THashBatch::Pending(int index) const noexcept
{
    const TImpl::TLane* lane = TImpl::Find(impl_.get(), index);
    return lane != nullptr && lane->Busy ? lane->Pending : 0;
}

bool THashBatch::Busy(int index) const noexcept
{
    const TImpl::TLane* lane = TImpl::Find(impl_.get(), index);
    return lane != nullptr && lane->Busy;
}

void THashBatch::Run() noexcept
{
    if (impl_ == nullptr)
        return;
    TImpl& impl = *impl_;
    const std::uint32_t block = impl.Kernel.BlockSize;
    for (;;) {
        // Partial blocks go through the single-lane engine: first the bytes
        // that complete a lane's current block, then a tail shorter than a
        // block. An ended lane then takes its end's blocks. After this every
        // lane with input stands at a block boundary with at least one whole
        // block pending.
        impl.Ready.clear();
        std::uint32_t blocks = UINT32_MAX;
        bool hungry = false;
        for (TImpl::TLane& lane : impl.Lanes) {
            if (!lane.Busy)
                continue;
            if (lane.Pending != 0 && lane.Fill != 0)
                impl.Advance(lane, std::min(lane.Pending, block - lane.Fill));
            if (lane.Pending < block)
                impl.Advance(lane, lane.Pending);
            if (lane.Pending == 0 && lane.Ended)
                impl.TakeEndSteps(lane);
            if (lane.Pending == 0) {
                hungry = true;
                continue;
            }
            impl.ReadyStates[impl.Ready.size()] = lane.State;
            impl.ReadyData[impl.Ready.size()] = lane.Data;
            impl.Ready.push_back(&lane);  // within the capacity reserved for every lane
            blocks = std::min(blocks, lane.Pending / block);
        }
        if (hungry || impl.Ready.empty())
            return;

        // Whole blocks of every lane, together, until the lane with the
        // fewest runs out of them.
        const auto ready = static_cast<unsigned>(impl.Ready.size());
        impl.Kernel.Update(impl.Kernel.Kernel, impl.ReadyStates.data(), impl.ReadyData.data(), ready, blocks);
        for (TImpl::TLane* lane : impl.Ready) {
            lane->Data += block * blocks;
            lane->Pending -= block * blocks;
        }
    }
}

std::int32_t THashBatch::Finish(int index, std::string& text)
{
    TImpl::TLane* lane = TImpl::Find(impl_.get(), index);
    if (lane == nullptr)
        return HASH_ERR_NO_CONTEXT;
    if (!lane->Busy)
        return HASH_ERR_NOT_STARTED;
    // The lane is freed on every way out, also when the text cannot be built.
    struct Freed {
        TImpl& impl;
        TImpl::TLane* lane;
        ~Freed() { impl.Release(*lane); }
    } freed{*impl_, lane};
    // What the lanes have not taken, through the single-lane engine: pending
    // input or end blocks, then the end's remaining steps.
    const TAlgorithmEngine& engine = *impl_->Algorithm;
    impl_->Advance(*lane, lane->Pending);
    for (std::uint8_t bytes[MAX_END_BYTES]; lane->Step < engine.EndSteps;)
        engine.Feed(lane->State, bytes, engine.EndBlocks(lane->State, lane->Step++, bytes));
    std::uint8_t digest[MAX_DIGEST_SIZE];
    engine.Digest(lane->State, digest);
    // Written into text's own storage: no second string.
    text.resize(2 * engine.Info.DigestSize);
    CryptoUtils::ToHexInto(std::span<const std::uint8_t>(digest, engine.Info.DigestSize), text.data());
    return HASH_OK;
}

std::int32_t THashBatch::Cancel(int index) noexcept
{
    TImpl::TLane* lane = TImpl::Find(impl_.get(), index);
    if (lane == nullptr)
        return HASH_ERR_NO_CONTEXT;
    if (!lane->Busy)
        return HASH_ERR_NOT_STARTED;
    impl_->Release(*lane);
    return HASH_OK;
}

std::vector<std::string> HashBatchMessages(TAlgorithm algorithm, const std::vector<std::string_view>& messages,
                                           unsigned lanes, TLaneLevel maxLevel)
{
    // Feeds of at most 1 GiB, so that any message fits the 32-bit count.
    constexpr std::size_t kPiece = std::size_t{1} << 30;

    THashBatch batch(algorithm, lanes, maxLevel);
    std::vector<std::string> texts(messages.size());
    struct TCursor {
        std::size_t Message;  // index into messages
        std::size_t Fed;      // bytes of it given to the lane so far
        bool Ended;           // all of it given, and the lane's message ended
    };
    std::vector<TCursor> cursors(batch.Lanes());
    // Gives the lane the next piece of its message, ending it with the last
    // one, or takes the digest of an ended message.
    const auto advance = [&](int lane) {
        TCursor& cursor = cursors[static_cast<unsigned>(lane)];
        const std::string_view message = messages[cursor.Message];
        if (cursor.Ended) {
            batch.Finish(lane, texts[cursor.Message]);
            return;
        }
        const std::size_t n = std::min(kPiece, message.size() - cursor.Fed);
        if (n != 0)
            batch.Feed(lane, message.data() + cursor.Fed, static_cast<std::uint32_t>(n));
        cursor.Fed += n;
        if (cursor.Fed == message.size()) {
            batch.End(lane);
            cursor.Ended = true;
        }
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
            cursors[static_cast<unsigned>(lane)] = {next, 0, false};
            advance(lane);
        }
        for (unsigned i = 0; i < batch.Lanes(); ++i)
            busy = busy || batch.Busy(static_cast<int>(i));
        batch.Run();
    } while (busy);
    return texts;
}

}  // namespace CryptoAPI
