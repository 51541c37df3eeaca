// Several algorithms' digests of each file from one read: every chunk read
// goes to each algorithm's running digest in turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/DigestSource.h"

namespace mdsum {

class MultiSource final : public DigestSource {
public:
    // ids: supported algorithms, in the order their digests are wanted.
    // stdinClosed: as for ServiceSource.
    MultiSource(std::vector<std::int32_t> ids, bool stdinClosed);

    // The names joined by commas ("MD2,MD5"); the digest text is every
    // algorithm's digest in the order of ids, back to back, so its length
    // is the sum of theirs.
    const std::string& Name() const override { return name_; }
    std::size_t DigestLength() const override { return length_; }
    void Digest(Work& work, unsigned lanes) const override;

private:
    Outcome DigestOne(const std::string& name, Progress& progress, Work& work) const;

    std::vector<std::int32_t> ids_;
    std::string name_;
    std::size_t length_ = 0;
    bool stdinClosed_;
};

}  // namespace mdsum
