// The block frame shared by MD4 and MD5: 64-byte blocks, the 64-bit bit count
// and the padding. The compression function comes in on every call and is
// handed whole runs of blocks, so it is called at most twice per update.
#include <cstring>

#include "engines/MDInternal.h"

namespace MD {

const std::uint8_t MDPadding[64] = {0x80};

void MDInit(TMDContext* ctx) noexcept
{
    ctx->State[0] = 0x67452301;
    ctx->State[1] = 0xEFCDAB89;
    ctx->State[2] = 0x98BADCFE;
    ctx->State[3] = 0x10325476;
    ctx->Count[0] = 0;
    ctx->Count[1] = 0;
}

void MDUpdate(TMDContext* ctx, const void* input, std::uint32_t length, TTransformProc transform) noexcept
{
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    std::uint32_t index = (ctx->Count[0] >> 3) & 0x3F;

    const std::uint32_t bits = length << 3;
    ctx->Count[0] += bits;
    if (ctx->Count[0] < bits)
        ++ctx->Count[1];
    ctx->Count[1] += length >> 29;

    // A partly filled buffer is completed and compressed first.
    if (index != 0) {
        const std::uint32_t partLen = 64 - index;
        if (length < partLen) {
            if (length != 0)
                std::memcpy(&ctx->Buffer[index], bytes, length);
            return;
        }
        std::memcpy(&ctx->Buffer[index], bytes, partLen);
        transform(ctx->State, ctx->Buffer, 1);
        bytes += partLen;
        length -= partLen;
    }
    // Whole blocks are compressed where they stand in the caller's input.
    const std::uint32_t blocks = length / 64;
    if (blocks != 0)
        transform(ctx->State, bytes, blocks);
    const std::uint32_t rest = length % 64;
    if (rest != 0)
        std::memcpy(ctx->Buffer, bytes + 64 * blocks, rest);
}

void MDFinal(TMDContext* ctx, TTransformProc transform, std::uint8_t digest[DIGEST_SIZE]) noexcept
{
    // 0x80, zeros up to 8 bytes before a block's end (into a second block when
    // fewer than 9 bytes are free), then the bit count as it stood before padding.
    const std::uint32_t index = (ctx->Count[0] >> 3) & 0x3F;
    std::memcpy(&ctx->Buffer[index], MDPadding, 64 - index);
    if (index >= 56) {
        transform(ctx->State, ctx->Buffer, 1);
        std::memcpy(ctx->Buffer, MDPadding + 1, 56);
    }
    Encode(&ctx->Buffer[56], ctx->Count, 8);
    transform(ctx->State, ctx->Buffer, 1);

    Encode(digest, ctx->State, DIGEST_SIZE);
    std::memset(ctx, 0, sizeof *ctx);
}

}  // namespace MD
