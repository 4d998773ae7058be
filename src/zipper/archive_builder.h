#pragma once
// Packs a selection of files and folders into one temporary ZIP archive for upload.

#include "config/selection.h"
#include "core/result.h"
#include "platform/file.h"
#include "zipper/limited_file.h"
#include "zipper/zip_writer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zipper {

// The one set of options every entry of the archive gets: DEFLATE at level 6,
// 1980-01-01 00:00:00, mode 0644.
inline constexpr EntryOptions archive_entry_options{};

// Why a build stopped: the user's message and, when a counted file had changed since its
// item was scanned, that item's index, so that the caller can have it scanned again.
struct BuildFailure {
    BuildFailure(std::string text) : message(std::move(text)) {} // so that core::fail converts
    BuildFailure(std::string text, std::size_t item) : message(std::move(text)), changed_item(item) {}

    std::string message;
    std::optional<std::size_t> changed_item;
};

template <class T>
using BuildResult = std::expected<T, BuildFailure>;

// The message of an archive that would hold no file.
inline constexpr std::string_view nothing_to_pack_message = "선택한 폴더 내에 공유 가능한 파일이 없습니다.";

// The scan of each path, as the summary makes it (config::scan_item); the first message
// that stops a scan is the failure.
[[nodiscard]] core::Result<std::vector<config::ItemScan>> count_items(const std::vector<std::filesystem::path>& paths);

// Counts the paths that exist (count_items) and packs what was counted (build_archive_into)
// into "vano_duvid_<ns>.zip" in the temporary folder; gives its path. Failure is the Korean
// message, with the temporary file already removed.
[[nodiscard]] core::Result<std::filesystem::path> build_archive(const std::vector<std::filesystem::path>& paths,
                                                                std::atomic<std::uint64_t>& zip_done_bytes);

// A fresh name for build_archive: "vano_duvid_<ns>.zip" in the temporary folder.
[[nodiscard]] std::filesystem::path temp_archive_path();

// Packs exactly the files that `scans` counted (scans[i] is the scan of items[i]) into
// `out`, which the caller has just created at `archive`, capped at MAX_ZIP_BYTES; gives
// `archive`, closed, the caller's to remove. A selected file is packed under its bare
// name, a folder's files under its name and their counted entry names; no two entries get
// the same name (LevelNames). A counted file that is gone or whose size differs from the
// count (at its open or in the bytes read) stops the build with changed_file_message and
// its item's index; an archive that would hold no file is a failure too, as is a failed
// close. Adds every chunk of source bytes packed to `zip_done_bytes`. On failure `archive`
// is removed.
[[nodiscard]] BuildResult<std::filesystem::path> build_archive_into(platform::File out,
                                                                    const std::filesystem::path& archive,
                                                                    const std::vector<std::filesystem::path>& items,
                                                                    const std::vector<config::ItemScan>& scans,
                                                                    std::atomic<std::uint64_t>& zip_done_bytes);

// As build_archive_into, onto an output of the caller's (which is closed at the end).
[[nodiscard]] BuildResult<std::filesystem::path> build_archive_onto(ArchiveOutput& out,
                                                                    const std::filesystem::path& archive,
                                                                    const std::vector<std::filesystem::path>& items,
                                                                    const std::vector<config::ItemScan>& scans,
                                                                    std::atomic<std::uint64_t>& zip_done_bytes);

// The packing step of build_archive_onto without the archive's end: gives the number of
// entries written.
[[nodiscard]] BuildResult<std::uint64_t> pack_counted(ZipWriter& writer, const std::vector<std::filesystem::path>& items,
                                                      const std::vector<config::ItemScan>& scans,
                                                      const EntryOptions& options,
                                                      std::atomic<std::uint64_t>& zip_done_bytes);

// Packs one file as the entry `entry_name`, in 65,536-byte chunks, adding each chunk to
// `zip_done_bytes` once it is in. The entry is left open. Failure is the Korean message.
[[nodiscard]] core::Result<void> add_file_to_zip(ZipWriter& writer, const std::filesystem::path& path,
                                                 std::string_view entry_name, const EntryOptions& options,
                                                 std::atomic<std::uint64_t>& zip_done_bytes);

// The user's message for a failure of the writer when starting an entry or finishing.
[[nodiscard]] std::string zip_error_message(const ZipError& error);

// True when `text` contains "ZIP_LIMIT_EXCEEDED" (case-sensitive).
[[nodiscard]] bool contains_zip_limit_marker(std::string_view text);

} // namespace zipper
