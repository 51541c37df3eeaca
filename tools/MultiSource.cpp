#include "tools/MultiSource.h"

#include <new>
#include <span>
#include <stdexcept>

#include "service/Algorithms.h"
#include "service/Digest.h"
#include "tools/FileReader.h"

namespace mdsum {

using namespace CryptoAPI;

RunningDigests::RunningDigests(const std::vector<std::int32_t>& ids)
{
    digests_.reserve(ids.size());
    for (const std::int32_t id : ids)
        digests_.push_back(TDigest::Create(static_cast<TAlgorithm>(id)));
}

void RunningDigests::Update(std::span<const unsigned char> chunk)
{
    for (TDigest& digest : digests_)
        digest.Update(std::as_bytes(chunk));
}

std::vector<std::string> RunningDigests::Final()
{
    std::vector<std::string> digests;
    digests.reserve(digests_.size());
    for (TDigest& digest : digests_)
        digests.push_back(digest.FinalHex());
    return digests;
}

MultiSource::MultiSource(std::vector<std::int32_t> ids, ReadRules rules) : ids_(std::move(ids)), rules_(rules)
{
    if (ids_.empty())
        throw std::invalid_argument("no algorithm to digest with");
    for (const std::int32_t id : ids_) {
        const TAlgorithmInfo* row = FindAlgorithm(id);
        if (row == nullptr)
            throw std::invalid_argument("unsupported algorithm id " + std::to_string(id));
        name_ += name_.empty() ? row->Name : std::string(",") + row->Name;
        length_ += row->HexLength;
    }
}

Outcome MultiSource::DigestOne(const std::string& name, Listed where, Progress& progress, Work& work) const
{
    try {
        FileReader reader;
        Outcome failure;
        if (!reader.Open(name, where, rules_, progress, failure))
            return failure;
        RunningDigests digests(ids_);
        for (std::span<const unsigned char> chunk;;) {
            if (!reader.Next(chunk, failure))
                return failure;
            if (chunk.empty())
                break;
            digests.Update(chunk);
            work.Tick();
        }
        std::string reason;
        if (!reader.Unchanged(reason))
            return Failed(std::move(reason));
        std::vector<std::string> each = digests.Final();
        std::string all = std::move(each.front());
        for (std::size_t i = 1; i < each.size(); ++i)
            all += each[i];
        return Digested(std::move(all));
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
}

void MultiSource::Digest(Work& work, unsigned /*lanes*/) const
{
    for (std::size_t i; work.Take(i);)
        work.Done(i, DigestOne(work.Name(i), work.Where(i), work.ProgressOf(i), work));
}

}  // namespace mdsum
