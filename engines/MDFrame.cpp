// The block frame shared by MD4 and MD5: 64-byte blocks, the 64-bit bit count,
// padding and the digest text. The compression function comes in on every call.
#include <cstring>

#include "engines/CryptoUtils.h"
#include "engines/MD.h"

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

    const std::uint32_t partLen = 64 - index;
    std::uint32_t i = 0;
    if (length >= partLen) {
        std::memcpy(&ctx->Buffer[index], bytes, partLen);
        transform(ctx->State, ctx->Buffer);
        // Whole blocks are compressed where they stand in the caller's input.
        for (i = partLen; length - i >= 64; i += 64)
            transform(ctx->State, bytes + i);
        index = 0;
    }
    if (length > i)
        std::memcpy(&ctx->Buffer[index], bytes + i, length - i);
}

void MDFinal(TMDContext* ctx, TTransformProc transform, std::string& text)
{
    // The count is taken before padding, which goes through MDUpdate and advances it.
    std::uint8_t bits[8];
    Encode(bits, ctx->Count, 8);

    const std::uint32_t index = (ctx->Count[0] >> 3) & 0x3F;
    const std::uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    MDUpdate(ctx, MDPadding, padLen, transform);
    MDUpdate(ctx, bits, 8, transform);

    std::uint8_t digest[16];
    Encode(digest, ctx->State, 16);
    std::memset(ctx, 0, sizeof *ctx);

    text.clear();
    text.reserve(32);
    for (std::uint8_t byte : digest)
        text += CryptoUtils::ToHex(2, byte);
}

}  // namespace MD
