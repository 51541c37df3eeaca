#include "tools/ServiceSource.h"

#include <new>
#include <stdexcept>
#include <span>

#include "service/Algorithms.h"
#include "service/CryptoAPI.h"
#include "tools/FileReader.h"

namespace mdsum {
namespace {

using namespace CryptoAPI;

// A running digest whose engine state is released on every way out.
struct Context {
    THashContext ctx{};
    explicit Context(std::int32_t id) { HashInit(&ctx, id); }
    ~Context()
    {
        if (ctx.EngineState != nullptr) {
            std::string discard;
            HashFinal(&ctx, discard);
        }
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

const TAlgorithmInfo& Row(std::int32_t id)
{
    const TAlgorithmInfo* row = FindAlgorithm(id);
    if (row == nullptr)
        throw std::invalid_argument("unsupported algorithm id " + std::to_string(id));
    return *row;
}

}  // namespace

ServiceSource::ServiceSource(std::int32_t id, bool stdinClosed)
    : id_(id), name_(Row(id).Name), length_(Row(id).HexLength), stdinClosed_(stdinClosed)
{
}

Outcome ServiceSource::DigestOne(const std::string& name, Listed where, Progress& progress, Work& work) const
{
    try {
        FileReader reader;
        Outcome failure;
        if (!reader.Open(name, where, stdinClosed_, progress, failure))
            return failure;
        Context digest(id_);
        for (std::span<const unsigned char> chunk;;) {
            if (!reader.Next(chunk, failure))
                return failure;
            if (chunk.empty())
                break;
            HashUpdate(&digest.ctx, chunk.data(), static_cast<std::uint32_t>(chunk.size()));
            work.Tick();
        }
        std::string reason;
        if (!reader.Unchanged(reason))
            return Failed(std::move(reason));
        std::string text;
        HashFinal(&digest.ctx, text);
        return Digested(std::move(text));
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
}

void ServiceSource::Digest(Work& work, unsigned /*lanes*/) const
{
    for (std::size_t i; work.Take(i);)
        work.Done(i, DigestOne(work.Name(i), work.Where(i), work.ProgressOf(i), work));
}

}  // namespace mdsum
