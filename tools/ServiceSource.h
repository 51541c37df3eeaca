// Digests through the service's HashInit, HashUpdate and HashFinal, one
// file after the other, each read through one open.
#pragma once

#include <cstdint>
#include <string>

#include "tools/DigestSource.h"

namespace mdsum {

class ServiceSource final : public DigestSource {
public:
    // id: a supported algorithm. stdinClosed: standard input was closed when
    // mdsum started, so "-" fails as reading a closed descriptor does.
    ServiceSource(std::int32_t id, bool stdinClosed);

    const std::string& Name() const override { return name_; }
    std::size_t DigestLength() const override { return length_; }
    void Digest(Work& work, unsigned lanes) const override;

    // The outcome of one file, calling work.Tick after every read.
    Outcome DigestOne(const std::string& name, Listed where, Progress& progress, Work& work) const;

    std::int32_t Algorithm() const { return id_; }
    bool StdinClosed() const { return stdinClosed_; }

private:
    std::int32_t id_;
    std::string name_;
    std::size_t length_;
    bool stdinClosed_;
};

}  // namespace mdsum
