// Digests through the service's running digests (TDigest), one file after
// the other, each read through one open: one algorithm's digest, or
// several algorithms' from one read, every chunk going to each algorithm's
// running digest in turn.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "service/Digest.h"

#include "tools/DigestSource.h"

namespace mdsum {

// The running digests of several algorithms over one message. Their engine
// states are released on every way out without allocating (TDigest's
// destructor), so that a failure while memory is short cannot end mdsum.
class RunningDigests {
public:
    explicit RunningDigests(const std::vector<std::int32_t>& ids);

    void Update(std::span<const unsigned char> chunk);
    // Each digest, in the order of ids.
    std::vector<std::string> Final();

private:
    std::vector<CryptoAPI::TDigest> digests_;
};

class MultiSource final : public DigestSource {
public:
    // ids: supported algorithms, in the order their digests are wanted; one
    // or more. rules: what every file is opened against.
    MultiSource(std::vector<std::int32_t> ids, ReadRules rules);

    // The names joined by commas ("MD2", "MD2,MD5"); the digest text is
    // every algorithm's digest in the order of ids, back to back, so its
    // length is the sum of theirs.
    const std::string& Name() const override { return name_; }
    std::size_t DigestLength() const override { return length_; }
    void Digest(Work& work, unsigned lanes) const override;

    // The outcome of one file, calling work.Tick after every read.
    Outcome DigestOne(const std::string& name, Listed where, Progress& progress, Work& work) const;

private:
    std::vector<std::int32_t> ids_;
    std::string name_;
    std::size_t length_ = 0;
    ReadRules rules_;
};

}  // namespace mdsum
