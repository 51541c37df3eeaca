// Digests through a digest plug-in's exported Init and GetHash, as the
// plug-in's host drives it: GetHash is given each file's name and says only
// whether it gave a digest, so mdsum works out why it did not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/DigestSource.h"
#include "tools/Library.h"

namespace mdsum {

// The entry points' calling convention: on 32-bit Windows __stdcall, as the
// host calls them; elsewhere the C one.
#if defined(_WIN32) && defined(__i386__)
#define MDSUM_PLUGIN_CALL __stdcall
#else
#define MDSUM_PLUGIN_CALL
#endif

using PluginInit = std::int32_t(MDSUM_PLUGIN_CALL*)(char* buffer, std::uint32_t maxLen);
using PluginGetHash = std::int32_t(MDSUM_PLUGIN_CALL*)(const char* path, char* buffer, std::uint32_t maxLen);

class PluginSource final : public DigestSource {
public:
    // The library stays loaded while the source lives; length is the digest
    // text length Init gave; output: the file -o writes, never digested.
    PluginSource(std::unique_ptr<sys::Library> library, PluginGetHash getHash, std::string name, std::size_t length,
                 FileIdentity output);

    const std::string& Name() const override { return name_; }
    std::size_t DigestLength() const override { return length_; }
    // Files one at a time; no progress, since a plug-in says nothing until
    // it is done. Calls from several workers overlap GetHash calls.
    void Digest(Work& work, unsigned lanes) const override;

private:
    Outcome DigestOne(const std::string& name) const;

    std::unique_ptr<sys::Library> library_;
    PluginGetHash getHash_;
    std::string name_;
    std::size_t length_;
    FileIdentity output_;
};

}  // namespace mdsum
