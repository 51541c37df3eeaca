#include "tools/PluginSource.h"

#include <new>
#include <span>
#include <vector>

#include "platform/FileIO.h"
#include "tools/Output.h"
#include "tools/SystemReason.h"

namespace mdsum {
namespace {

// What a path names, looked at before and after GetHash, to say why the
// plug-in gave no digest.
struct Probe {
    enum Kind { kError, kRegular, kOther } kind = kError;
    int error = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // when its data was last written
    bool unsized = false;  // regular, measures 0, yet has bytes (procfs, sysfs)
};

Probe ProbePath(const char* path)
{
    Probe probe;
    // Never open a stream just to look at it: a FIFO's waiting writer would
    // wake, and its data then has no reader.
    if (Platform::PathIsStream(path)) {
        probe.kind = Probe::kOther;
        return probe;
    }
    Platform::FileInfo info;
    const Platform::FileHandle file = Platform::FileOpenAny(path, &info, &probe.error);
    if (file == Platform::INVALID_FILE)
        return probe;
    probe.kind = info.kind == Platform::FileKind::Regular ? Probe::kRegular : Probe::kOther;
    probe.size = info.size;
    probe.modified = info.modified;
    if (probe.kind == Probe::kOther) {
        // Not a stream, so a directory: its read says why it yields nothing.
        char byte;
        std::uint32_t got = 0;
        if (!Platform::FileReadAny(file, &byte, 1, &got, &probe.error))
            probe.kind = Probe::kError;
    }
    if (probe.kind == Probe::kRegular && probe.size == 0) {
        char byte;
        std::uint32_t got = 0;
        int error = 0;
        probe.unsized = Platform::FileReadAny(file, &byte, 1, &got, &error) && got == 1;
    }
    Platform::FileClose(file);
    return probe;
}

// Every reason a plug-in's file fails, from what the path named before and
// after the call and whether the call gave a digest; digested when none.
Outcome Judge(const Probe& before, const Probe& after, bool gaveDigest)
{
    if (before.kind == Probe::kRegular && (after.kind != Probe::kRegular || after.size != before.size))
        return Failed(ChangedSizeReason(before.size, after.kind == Probe::kRegular ? after.size : -1));
    if (before.kind == Probe::kRegular && after.modified != before.modified)
        return Failed(kChangedWhileRead);
    if (gaveDigest)
        return Digested({});
    switch (after.kind) {
    case Probe::kError:
        return Failed(SystemReason(after.error), Platform::FileErrorIsMissing(after.error));
    case Probe::kOther:
        return Failed("not a regular file: the plug-in could not digest it");
    case Probe::kRegular:
        break;
    }
    if (after.size == 0)
        return Failed(after.unsized ? "the system gives its size as 0: the plug-in gives no digest for it"
                                    : "empty file: the plug-in gives no digest for it");
    return Failed("the plug-in could not digest it");
}

// A digest is taken only as the number of hex digits Init announced;
// uppercase digits are taken and printed lowercase, as every other line.
bool TakeHex(char* text, std::size_t length, DigestText& digest)
{
    for (char& c : std::span<char>(text, length)) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    digest.assign(std::string_view(text, length));
    return true;
}

}  // namespace

PluginSource::PluginSource(std::unique_ptr<sys::Library> library, PluginGetHash getHash, std::string name,
                           std::size_t length, FileIdentity output)
    : library_(std::move(library)), getHash_(getHash), name_(std::move(name)), length_(length), output_(output)
{
}

Outcome PluginSource::DigestOne(const std::string& name) const
{
    try {
        if (name == "-")
            return Failed("a plug-in digests named files only, not standard input");
        std::string native, reason;
        if (!sys::PluginFileName(name, native, reason))
            return Failed(std::move(reason));
        // The file -o writes is mdsum's own output as it grows.
        if (FileIdentity at; output_.known && sys::IdentifyFile(name, at) && at.device == output_.device &&
                             at.inode == output_.inode) {
            Outcome out = Failed(kInputIsOutput);
            out.isOutput = true;
            return out;
        }
        const Probe before = ProbePath(name.c_str());
        std::vector<char> buffer(length_ + 1);
        const std::int32_t got = getHash_(native.c_str(), buffer.data(), static_cast<std::uint32_t>(length_));
        // A positive result claims a digest; one not of the announced length,
        // or not all hex digits, is the plug-in's fault, not a digest.
        Outcome out = Judge(before, ProbePath(name.c_str()), got > 0);
        if (out.ok && (got != static_cast<std::int32_t>(length_) || !TakeHex(buffer.data(), length_, out.digest)))
            return Failed("the plug-in gave an invalid digest");
        return out;
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
}

void PluginSource::Digest(Work& work, unsigned /*lanes*/) const
{
    for (std::size_t i; work.Take(i);)
        work.Done(i, DigestOne(work.Name(i)));
}

}  // namespace mdsum
