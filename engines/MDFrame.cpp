// The block frame shared by MD4 and MD5: 64-byte blocks, the 64-bit bit count
// and the padding. The compression function comes in on every call and is
// handed whole runs of blocks, so it is called at most twice per update.
#include <cstring>

#include "engines/MDInternal.h"

namespace MD {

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

std::uint32_t MDEndBlocks(TMDContext* ctx, std::uint8_t out[MD_END_BYTES]) noexcept
{
    // The buffered bytes, 0x80, zeros up to 8 bytes before a block's end (into
    // a second block when fewer than 9 bytes are free), then the bit count as
    // it stood before padding.
    const std::uint32_t index = (ctx->Count[0] >> 3) & 0x3F;
    const std::uint32_t length = index < 56 ? 64 : 128;
    std::memcpy(out, ctx->Buffer, index);
    out[index] = 0x80;
    std::memset(out + index + 1, 0, length - 8 - index - 1);
    Encode(out + length - 8, ctx->Count, 8);
    // Nothing buffered now: the count drops the buffered bytes' bits.
    ctx->Count[0] &= ~std::uint32_t{0x1FF};
    return length;
}

void MDDigest(TMDContext* ctx, std::uint8_t digest[DIGEST_SIZE]) noexcept
{
    Encode(digest, ctx->State, DIGEST_SIZE);
    std::memset(ctx, 0, sizeof *ctx);
}

void MDFinal(TMDContext* ctx, TTransformProc transform, std::uint8_t digest[DIGEST_SIZE]) noexcept
{
    std::uint8_t end[MD_END_BYTES];
    const std::uint32_t length = MDEndBlocks(ctx, end);
    transform(ctx->State, end, length / 64);
    MDDigest(ctx, digest);
}

}  // namespace MD
