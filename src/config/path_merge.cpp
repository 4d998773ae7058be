/*
 * Merges and compares path lists by path_key, so paths that differ only in separators, "."
 * components or drive-letter case count as one.
 */
#include "config/path_merge.h"

#include "config/path_keys.h"

#include <algorithm>
#include <string>
#include <unordered_set>

namespace config {

std::vector<std::filesystem::path> merge_paths(const std::vector<std::filesystem::path>& current,
                                               const std::vector<std::filesystem::path>& incoming, MergeMode mode)
{
    std::vector<std::filesystem::path> merged;
    std::unordered_set<std::string> seen;
    const auto append_new = [&](const std::filesystem::path& p) {
        // The first occurrence wins, also for duplicates within one list: current {"C:/a"} with
        // incoming {"c:\a", "b"} gives {"C:/a", "b"}.
        if (seen.insert(path_key(p)).second)
            merged.push_back(p);
    };
    if (mode == MergeMode::append) {
        merged.reserve(current.size() + incoming.size());
        for (const auto& p : current)
            append_new(p);
    }
    for (const auto& p : incoming)
        append_new(p);
    return merged;
}

bool same_path_list(const std::vector<std::filesystem::path>& a, const std::vector<std::filesystem::path>& b)
{
    // Lists of different lengths compare unequal.
    return std::ranges::equal(a, b, [](const auto& x, const auto& y) { return path_key(x) == path_key(y); });
}

} // namespace config
