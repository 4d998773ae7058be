#pragma once
// The files a scan counted, each with the name it gets in the archive, so that the
// archive packs exactly what the summary counted.

#include "config/entry_names.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// How an item is taken, by the scan and the archive builder alike, so that the summary
// counts exactly what is packed.
enum class ItemKind { left_out, file, folder };

// One file as the scan found it.
struct CountedFile {
    std::filesystem::path path;
    // Below the selected item, "/" between levels, twins numbered as in the archive;
    // empty for a selected file, which takes the item's own name.
    std::string entry;
    std::uint64_t size = 0;

    bool operator==(const CountedFile&) const = default;
};

// Shared, since the list travels with every copy of a selection's analysis.
using CountedFiles = std::shared_ptr<const std::vector<CountedFile>>;

// The message of a counted file that is gone, or no longer of the size counted, when it
// is packed or sent; `name` is its entry name (or the file's name when it is sent as it is).
[[nodiscard]] std::string changed_file_message(std::string_view name);

// Collects the files of one selected item in the order a depth-first walk meets them and
// names them as the archive does: each level's names (NFC) go through LevelNames in
// listing order, folders with no file counted included.
class CountedTree {
public:
    // A counted file in the folder entered last; with none entered, the selected item.
    void add_file(const std::filesystem::path& path, std::uint64_t size);

    // A folder the walk goes into; the first one is the selected item itself.
    void enter_folder(const std::filesystem::path& path);

    // The folder entered last is finished: its items get their names.
    void leave_folder();

    // The selected item as the walk took it: a folder once one was entered, a file once
    // one was added with none entered, else left out.
    [[nodiscard]] ItemKind item_kind() const { return m_item_kind; }

    // Every file counted, in walk order, with its entry name. Every folder entered must
    // have been left.
    [[nodiscard]] std::vector<CountedFile> take_files();

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    struct Child {
        std::string name;
        NameOf kind;
        std::size_t index; // into m_files or m_folders; `none` for a folder without files
    };
    struct Level {
        std::size_t folder;
        std::size_t files_before;
        std::vector<Child> children;
    };
    struct Folder {
        std::size_t parent;
        std::string name;
    };

    std::vector<CountedFile> m_files;      // `entry` holds the file's own name until take_files
    std::vector<std::size_t> m_file_folder; // the folder of each file, `none` for the item itself
    std::vector<Folder> m_folders;
    std::vector<Level> m_levels;
    ItemKind m_item_kind = ItemKind::left_out;
};

} // namespace config
