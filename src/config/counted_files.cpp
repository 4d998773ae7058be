/*
 * Builds, during a depth-first walk, the list of counted files with the names they get in the
 * archive. enter_folder and add_file append file and folder nodes and record each open level's
 * children in listing order. leave_folder claims that level's names through LevelNames and writes
 * them into the nodes. take_files then joins each file's chain of folder names into a
 * "/"-separated entry. Every enter_folder must be matched by a leave_folder before take_files is
 * called.
 */
#include "config/counted_files.h"

#include "platform/unicode.h"

namespace config {

namespace {

// The last component as UTF-8 in NFC, so that two names that differ only in Unicode normalization
// clash the way LevelNames compares them.
std::string name_in_archive(const std::filesystem::path& path)
{
    return platform::nfc(platform::path_to_utf8(path.filename()));
}

} // namespace

std::string changed_file_message(std::string_view name)
{
    return "파일이 확인한 뒤에 바뀌었습니다 (" + std::string(name) + "). 바뀐 선택을 확인한 뒤 다시 시작해 주세요.";
}

void CountedTree::add_file(const std::filesystem::path& path, std::uint64_t size)
{
    // Taken before the push, so it is the new file's position in m_files.
    const std::size_t index = m_files.size();
    m_files.push_back({path, {}, size});
    // With no level open the file is the selected item itself: it has no folder and its entry
    // stays empty.
    if (m_levels.empty()) {
        m_file_folder.push_back(none);
        m_item_kind = ItemKind::file;
        return;
    }
    m_file_folder.push_back(m_levels.back().folder);
    m_levels.back().children.push_back({name_in_archive(path), NameOf::file, index});
}

void CountedTree::enter_folder(const std::filesystem::path& path)
{
    // The first folder is the root: it has no parent and no sibling list, so its own name never
    // enters any path.
    const std::size_t index = m_folders.size();
    if (m_levels.empty()) {
        m_folders.push_back({none, {}});
        m_item_kind = ItemKind::folder;
    } else {
        m_folders.push_back({m_levels.back().folder, {}});
        m_levels.back().children.push_back({name_in_archive(path), NameOf::folder, index});
    }
    // files_before lets leave_folder tell whether anything was counted below this folder.
    m_levels.push_back({index, m_files.size(), {}});
}

void CountedTree::leave_folder()
{
    Level level = std::move(m_levels.back());
    m_levels.pop_back();
    std::vector<std::string> originals;
    originals.reserve(level.children.size());
    for (const auto& child : level.children)
        originals.push_back(child.name);
    // Every sibling is passed as an original, so a renamed twin cannot take a name that a later
    // sibling holds.
    LevelNames names(originals);
    for (const auto& child : level.children) {
        std::string claimed = names.claim(child.name, child.kind);
        if (child.kind == NameOf::file)
            m_files[child.index].entry = std::move(claimed);
        else if (child.index != none)
            m_folders[child.index].name = std::move(claimed);
    }
    // A folder without files needs no node once its name has been claimed among its
    // siblings; every node after its own is below it, so a long walk of empty folders
    // keeps no memory.
    if (m_files.size() == level.files_before && !m_levels.empty()) {
        // For example, leaving an empty folder that was entered at index 5 shrinks m_folders back
        // to 5 entries. The root is kept because m_levels is empty when it is left.
        m_folders.resize(level.folder);
        m_levels.back().children.back().index = none;
    }
}

std::vector<CountedFile> CountedTree::take_files()
{
    // A parent's node comes before its children's.
    std::vector<std::string> paths(m_folders.size());
    // Because parents come first, paths[parent] is already built. The root keeps an empty path, so
    // its direct children get their bare names.
    for (std::size_t i = 0; i < m_folders.size(); ++i) {
        const std::size_t parent = m_folders[i].parent;
        if (parent != none)
            paths[i] = paths[parent].empty() ? m_folders[i].name : paths[parent] + "/" + m_folders[i].name;
    }
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        const std::size_t folder = m_file_folder[i];
        // Files directly under the root, and a selected file, keep the name already in entry.
        if (folder != none && !paths[folder].empty())
            m_files[i].entry = paths[folder] + "/" + m_files[i].entry;
    }
    // The tree is emptied; m_files is moved out, so take_files is meant to be called once.
    m_file_folder.clear();
    m_folders.clear();
    return std::move(m_files);
}

} // namespace config
