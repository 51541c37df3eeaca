// Where mdsum's digests come from: the CryptoAPI service, or a digest
// plug-in driven through its exported Init and GetHash as a host drives it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mdsum {

// How far the digest of one file has got; written by the worker that digests
// it, read by the thread that draws the progress line.
struct Progress {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};     // 0 while unknown (standard input, pipes)
    std::atomic<std::int64_t> startedNs{0};  // steady-clock time the reading began; 0 before
};

struct Outcome {
    bool ok = false;
    bool missing = false;  // the file does not exist
    std::string digest;    // lowercase hex, when ok
    std::string reason;    // what went wrong, when not ok
};

// Files for Digester::DigestMany, each known by its index.
struct Items {
    std::function<bool(std::size_t&)> take;                // claims the next; false once none is left
    std::function<const std::string&(std::size_t)> path;   // its name
    std::function<Progress&(std::size_t)> progress;        // its progress
    std::function<void(std::size_t, Outcome&&)> done;      // hands its outcome back
    std::function<void()> tick;                            // when set, called after every read
};

class Digester {
public:
    virtual ~Digester() = default;
    // The algorithm's name as tagged lines show it ("MD2").
    virtual const std::string& Name() const = 0;
    // The number of hex characters of a digest.
    virtual std::size_t DigestLength() const = 0;
    // Digests the named file, or standard input for "-", calling tick (when
    // given) after every read. Safe to call from several threads at once,
    // except that two streams (IsStream) must not be read at the same time.
    // Throws nothing of its own; what tick throws passes through, with the
    // file closed and the digest released.
    virtual Outcome Digest(const std::string& path, Progress& progress, const std::function<void()>& tick) const = 0;

    // How many files DigestMany can read at once to gain speed; 1 when it
    // reads them one after the other.
    virtual unsigned Lanes() const { return 1; }

    // Digests the files items.take gives until it gives no more, holding up
    // to `lanes` of them open at once, and hands back each outcome (exactly
    // what Digest gives for it) as soon as it is known. Claims no file
    // before it has a lane for it. Streams must not be among them. Throws
    // what items.done or items.tick throw, with every file closed; nothing
    // of its own.
    virtual void DigestMany(const Items& items, unsigned lanes) const;
};

// Whether the name is standard input or a stream (FIFO, device): such names
// are read one at a time, in the order given, since two of them may be one
// stream.
bool IsStream(const std::string& path);

// Digests through the service's HashInit, HashUpdate and HashFinal, reading
// each file through one open. stdinClosed: standard input was closed when
// mdsum started, so "-" fails as reading a closed descriptor does.
std::unique_ptr<Digester> MakeServiceDigester(std::int32_t id, bool stdinClosed);

// Loads the plug-in at path; a bare name (no '/') is looked for beside
// mdsum, then in the installed plug-in directory (MDSUM_PLUGIN_RELDIR,
// relative to mdsum's), then by the system's loader. On failure
// returns null and sets error.
std::unique_ptr<Digester> LoadPluginDigester(const std::string& path, std::string& error);

}  // namespace mdsum
