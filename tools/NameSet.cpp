/*
 * Keeps a set of names as sorted positions in one string. Names are added, sealed once, then
 * looked up by binary search, and both sides pass through ComparedName, so "./a" finds "a".
 */
#include "tools/NameSet.h"

#include <algorithm>

namespace mdsum {

std::string ComparedName(std::string_view name)
{
    // ".//./a//b" loses ".//", then "./", and the loop below makes "a//b" into "a/b".
    while (name.size() > 2 && name.starts_with("./")) {
        const std::size_t rest = name.find_first_not_of('/', 2);
        if (rest == std::string_view::npos)
            break;  // "./" and slashes: the directory itself
        name.remove_prefix(rest);
    }
    std::string compared;
    compared.reserve(name.size());
    for (const char c : name)
        if (c != '/' || compared.empty() || compared.back() != '/')
            compared += c;
    return compared;
}

void NameSet::Add(std::string_view name)
{
    const std::string compared = ComparedName(name);
    // An offset stays right when text_ grows and moves; a view would not.
    slots_.push_back({text_.size(), compared.size()});
    text_ += compared;
}

void NameSet::Seal()
{
    // unique drops only neighbours, and Contains searches by this same order.
    std::sort(slots_.begin(), slots_.end(), [this](const Slot& a, const Slot& b) { return View(a) < View(b); });
    slots_.erase(std::unique(slots_.begin(), slots_.end(),
                             [this](const Slot& a, const Slot& b) { return View(a) == View(b); }),
                 slots_.end());
    slots_.shrink_to_fit();
}

bool NameSet::Contains(std::string_view name) const
{
    const std::string compared = ComparedName(name);
    const auto at = std::lower_bound(slots_.begin(), slots_.end(), std::string_view(compared),
                                     [this](const Slot& slot, std::string_view key) { return View(slot) < key; });
    return at != slots_.end() && View(*at) == compared;
}

}  // namespace mdsum
