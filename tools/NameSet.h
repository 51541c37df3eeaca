// The names a digest list holds, as an audit or an update compares them
// with the names a walk gives: each name once, in one block of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mdsum {

// A name as lists and walks are compared: without the "./" in front (any
// number of them) and with each run of '/' as one. Nothing else is
// changed: on Windows '\' and '/' differ, and so do the cases of letters.
std::string ComparedName(std::string_view name);

// Names added one by one, then sealed and looked up. Memory: the bytes of
// each name added, once, and 16 bytes for each distinct name (each name
// added until Seal).
class NameSet {
public:
    // Adds name in its compared form.
    void Add(std::string_view name);
    // Sorts the names and drops repeats; Contains needs it.
    void Seal();
    // Whether name, in its compared form, was added.
    bool Contains(std::string_view name) const;
    std::size_t Size() const { return slots_.size(); }

private:
    struct Slot {
        std::size_t at = 0;
        std::size_t size = 0;
    };
    std::string_view View(const Slot& slot) const { return std::string_view(text_).substr(slot.at, slot.size); }

    std::string text_;  // the names, end to end
    std::vector<Slot> slots_;
};

}  // namespace mdsum
