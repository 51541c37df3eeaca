/*
 * Answers the Platform file calls from memory, as the installed script tells it to. Install
 * replaces the script, clears the record and frees all slots of the one shared state; FileOpenRead
 * then ties a free slot to the script's bytes, and later calls find that slot through the handle
 * until FileClose empties it. Every entry point holds the state's mutex, so calls from several
 * threads take turns. Install must not run while a handle is in use, because the slots point into
 * the script's strings.
 */
#include "ScriptedFileIO.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/FileIO.h"

namespace scriptedfs {
namespace {

// Nothing here allocates while the code under test runs, so that the tests
// can count that code's own heap blocks.
struct OpenFile {
    const std::string* bytes = nullptr;  // what reads see; null: the slot is free
    std::uint64_t position = 0;
};

constexpr Platform::FileHandle kFirstHandle = 3;

struct State {
    std::mutex mutex;
    Script script;
    Record record;
    std::array<OpenFile, 8> files;

    OpenFile& At(Platform::FileHandle h)
    {
        // Handles 3 to 10 map to slots 0 to 7. For any other value at() throws, which ends the
        // program because the callers are noexcept.
        OpenFile& f = files.at(static_cast<std::size_t>(h - kFirstHandle));
        if (f.bytes == nullptr)
            std::abort();  // the code under test used a closed handle
        return f;
    }
};

State& TheState()
{
    static State state;
    return state;
}

}  // namespace

void Install(Script script)
{
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.script = std::move(script);
    s.record = {};
    // Room for 65536 reads, so that push_back in FileRead does not allocate during the calls being
    // counted. It must follow the reset, which replaces the vector.
    s.record.readSizes.reserve(1 << 16);
    s.files = {};
}

Record Recorded()
{
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.record;
}

}  // namespace scriptedfs

namespace Platform {

using scriptedfs::kFirstHandle;
using scriptedfs::OpenFile;
using scriptedfs::TheState;

FileHandle FileOpenRead(const char*) noexcept
{
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    ++s.record.openCalls;
    if (s.script.failOpen)
        return INVALID_FILE;
    // FileSize still measures contents. With 10 bytes there and 4 in changedContents, the size
    // says 10 but reads end after 4.
    const std::string& bytes = s.script.changedContents ? *s.script.changedContents : s.script.contents;
    for (std::size_t i = 0; i < s.files.size(); ++i) {
        if (s.files[i].bytes == nullptr) {
            s.files[i] = {&bytes, 0};
            ++s.record.opens;
            return kFirstHandle + static_cast<FileHandle>(i);
        }
    }
    std::abort();  // more files open at once than any call needs
}

std::int64_t FileSize(FileHandle file) noexcept
{
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    s.At(file);  // the handle must be open
    if (s.script.failSize)
        return -1;
    return static_cast<std::int64_t>(s.script.contents.size());
}

bool FileSeek(FileHandle file, std::uint64_t offset) noexcept
{
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    if (s.script.failSeek)
        return false;
    s.At(file).position = offset;
    return true;
}

bool FileRead(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* read) noexcept
{
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    // The count goes up first, so failRead = 2 fails the second call and 0 matches none. A failed
    // read moves no position and leaves *read alone.
    if (++s.record.reads == s.script.failRead)
        return false;
    OpenFile& f = s.At(file);
    // A seek may go past the end, where the plain subtraction would wrap round to a huge count.
    const std::uint64_t left = f.position < f.bytes->size() ? f.bytes->size() - f.position : 0;
    std::uint64_t n = std::min<std::uint64_t>(size, left);
    if (s.script.maxRead != 0)
        n = std::min<std::uint64_t>(n, s.script.maxRead);
    if (n > 0)
        std::memcpy(buffer, f.bytes->data() + f.position, static_cast<std::size_t>(n));
    f.position += n;
    *read = static_cast<std::uint32_t>(n);
    s.record.readSizes.push_back(*read);
    return true;
}

void FileClose(FileHandle file) noexcept
{
    auto& s = TheState();
    std::lock_guard lock(s.mutex);
    s.At(file) = {};
    ++s.record.closes;
}

}  // namespace Platform
