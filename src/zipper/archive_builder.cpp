/*
 * Packs selected files and folders into a temporary zip for upload, checking each file against the
 * size counted when the selection was scanned. build_archive scans and creates the file itself;
 * build_archive_into wraps an already created file in a LimitedFile capped at MAX_ZIP_BYTES;
 * build_archive_onto drives pack_counted, which names the top-level items and calls pack_file for
 * each counted file. On any failure the writer is released, the output is closed and the archive
 * file is removed. A failure caused by a changed file carries the index of its item, so callers
 * can tell which selected item is no longer what was counted.
 */
#include "zipper/archive_builder.h"

#include "config/entry_names.h"
#include "config/scan_rules.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/unicode.h"
#include "zipper/limited_file.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>

namespace zipper {

namespace {

// The read buffer is this many bytes and is heap-allocated once per packed file.
constexpr std::size_t chunk_size = 65536;

constexpr std::string_view limit_message =
    "폴더/파일 압축 후 크기가 최대 허용 한도(500MB)를 초과하여 중단되었습니다.";

// A size limit is recognised either by its error kind or by the limit marker inside the error
// text.
bool is_limit_error(const ZipError& error)
{
    return error.kind == ZipError::Kind::file_too_large || contains_zip_limit_marker(error.text);
}

// entry_message("X", "a/b.txt", "denied") yields "X (a/b.txt): denied".
std::string entry_message(std::string_view prefix, std::string_view name, std::string_view error)
{
    std::string out(prefix);
    out += " (";
    out += name;
    out += "): ";
    out += error;
    return out;
}

// The name a top-level path is packed under: its last component (trailing "/" and "."
// ignored); "item" for a root or a path ending in "..".
std::string top_level_name(const std::filesystem::path& path)
{
    const auto last = config::last_component_text(path);
    return last ? platform::nfc(*last) : "item";
}

// Why one file could not be packed; `changed` when it is not what was counted.
struct FileFailure {
    std::string message;
    // Set only when the file is missing or its size differs from the count.
    bool changed = false;
};

// Packs one file; with `counted`, the file must still be there and hold exactly that many
// bytes, at its open and in what is read, or it counts as changed.
[[nodiscard]] std::expected<void, FileFailure> pack_file(ZipWriter& writer, const std::filesystem::path& path,
                                           std::string_view entry_name, const EntryOptions& options,
                                           std::atomic<std::uint64_t>& zip_done_bytes, const std::uint64_t* counted)
{
    const auto changed = [&] { return std::unexpected(FileFailure{config::changed_file_message(entry_name), true}); };
    const auto failed = [](std::string message) { return std::unexpected(FileFailure{std::move(message)}); };
    if (auto started = writer.start_file(entry_name, options); !started)
        return failed(zip_error_message(started.error()));
    auto file = platform::File::open_read(path);
    if (!file) {
        // A missing file counts as changed only when a count was given; without one it is an
        // ordinary read failure.
        if (counted && platform::is_missing(path))
            return changed();
        return failed(entry_message("파일 읽기 실패", entry_name, file.error()));
    }
    if (counted) {
        const auto size = file->size();
        if (!size)
            return failed(entry_message("파일 읽기 오류", entry_name, size.error()));
        // The size at open must equal the count: a file counted at 100 bytes that now holds 120
        // fails as changed before anything of it is written.
        if (*size != *counted)
            return changed();
    }
    auto buffer = std::make_unique<std::array<char, chunk_size>>();
    std::uint64_t read = 0;
    for (;;) {
        auto got = file->read(buffer->data(), buffer->size());
        if (!got)
            return failed(entry_message("파일 읽기 오류", entry_name, got.error()));
        read += *got;
        // A file that grew or shrank while it was read is not the one counted.
        if (counted && (read > *counted || (*got == 0 && read != *counted)))
            return changed();
        if (*got == 0)
            return {};
        // The write comes after the size check, so bytes beyond the count never reach the archive.
        if (auto put = writer.write_all(buffer->data(), *got); !put) {
            if (is_limit_error(put.error()))
                return failed(std::string(limit_message));
            return failed("압축 데이터 기록 실패: " + put.error().text);
        }
        // Relaxed ordering is enough here, because the counter only reports progress.
        zip_done_bytes.fetch_add(*got, std::memory_order_relaxed);
    }
}

} // namespace

std::filesystem::path temp_archive_path()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock before the epoch is clamped to 0 rather than wrapping round in the unsigned cast.
    const std::uint64_t n = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    return platform::temp_dir() / ("vano_duvid_" + std::to_string(n) + ".zip");
}

bool contains_zip_limit_marker(std::string_view text) { return text.find(zip_limit_marker) != std::string_view::npos; }

// Writer errors are checked first, then limit errors; everything else is reported as an I/O error.
std::string zip_error_message(const ZipError& error)
{
    if (error.kind == ZipError::Kind::writer)
        return "ZIP 압축 오류: " + error.text;
    if (is_limit_error(error))
        return std::string(limit_message);
    return "압축 중 입출력 오류: " + error.text;
}

// Passes no count, so the file is packed as it is now and a change in it cannot be reported.
core::Result<void> add_file_to_zip(ZipWriter& writer, const std::filesystem::path& path, std::string_view entry_name,
                                   const EntryOptions& options, std::atomic<std::uint64_t>& zip_done_bytes)
{
    if (auto packed = pack_file(writer, path, entry_name, options, zip_done_bytes, nullptr); !packed)
        return core::fail(std::move(packed.error().message));
    return core::ok();
}

BuildResult<std::uint64_t> pack_counted(ZipWriter& writer, const std::vector<std::filesystem::path>& items,
                                        const std::vector<config::ItemScan>& scans, const EntryOptions& options,
                                        std::atomic<std::uint64_t>& zip_done_bytes)
{
    // Items and scans are matched by index, so vectors of different lengths fail before any entry
    // is written.
    if (scans.size() != items.size())
        return core::fail("ZIP 압축 오류: " + std::to_string(items.size()) + " items with " +
                          std::to_string(scans.size()) + " scans");
    // Top-level names as the scan took the items: what it left out claims no name.
    std::vector<std::string> names(items.size());
    std::vector<std::string> originals;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (scans[i].kind == config::ItemKind::left_out)
            continue;
        names[i] = top_level_name(items[i]);
        // originals holds only the names of items that were not left out, in item order.
        originals.push_back(names[i]);
    }
    config::LevelNames top(originals);
    std::uint64_t entries = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const config::ItemScan& scan = scans[i];
        if (scan.kind == config::ItemKind::left_out)
            continue;
        if (!scan.files) // a scan that a message stopped counts nothing that could be sent
            return core::fail(scan.error.value_or(std::string(nothing_to_pack_message)));
        const bool folder = scan.kind == config::ItemKind::folder;
        // The name is claimed as a folder or as a file according to what the scan found the item
        // to be.
        const std::string name = top.claim(names[i], folder ? config::NameOf::folder : config::NameOf::file);
        for (const config::CountedFile& counted : *scan.files) {
            // An empty counted entry is the top-level item itself; a folder named "docs" with the
            // counted entry "a/b.txt" gives "docs/a/b.txt".
            const std::string entry = counted.entry.empty() ? name : name + "/" + counted.entry;
            if (auto packed = pack_file(writer, counted.path, entry, options, zip_done_bytes, &counted.size); !packed) {
                // Only a changed file carries the item index i; any other failure is returned as a
                // plain message.
                if (packed.error().changed)
                    return std::unexpected(BuildFailure(std::move(packed.error().message), i));
                return core::fail(std::move(packed.error().message));
            }
            // Counts packed files, not items; build_archive_onto refuses a result of zero.
            ++entries;
        }
    }
    return entries;
}

core::Result<std::vector<config::ItemScan>> count_items(const std::vector<std::filesystem::path>& paths)
{
    std::vector<config::ItemScan> scans;
    scans.reserve(paths.size());
    for (const auto& path : paths) {
        // The scan is kept before its error is checked, and the first item with an error stops the
        // count and fails with that error.
        auto& scan = scans.emplace_back(config::scan_item(path));
        if (scan.error)
            return core::fail(*scan.error);
    }
    return scans;
}

core::Result<std::filesystem::path> build_archive(const std::vector<std::filesystem::path>& paths,
                                                  std::atomic<std::uint64_t>& zip_done_bytes)
{
    const auto items = config::next_existing_path(paths);
    const auto scans = count_items(items);
    if (!scans)
        return std::unexpected(scans.error());
    const std::filesystem::path archive = temp_archive_path();
    auto created = platform::File::create_write(archive);
    // Removing the file may have nothing to remove; its result is deliberately ignored.
    if (!created) {
        (void)platform::remove_file(archive); // whatever the create left behind; it may be nothing
        return core::fail("임시 압축파일 생성 실패: " + created.error());
    }
    auto built = build_archive_into(std::move(*created), archive, items, *scans, zip_done_bytes);
    if (!built)
        return core::fail(std::move(built.error().message));
    return *built;
}

BuildResult<std::filesystem::path> build_archive_into(platform::File created, const std::filesystem::path& archive,
                                                      const std::vector<std::filesystem::path>& items,
                                                      const std::vector<config::ItemScan>& scans,
                                                      std::atomic<std::uint64_t>& zip_done_bytes)
{
    // Every write goes through LimitedFile, so the size cap applies while the archive is being
    // written, not only after it is finished.
    LimitedFile out(std::move(created), MAX_ZIP_BYTES);
    return build_archive_onto(out, archive, items, scans, zip_done_bytes);
}

BuildResult<std::filesystem::path> build_archive_onto(ArchiveOutput& out, const std::filesystem::path& archive,
                                                      const std::vector<std::filesystem::path>& items,
                                                      const std::vector<config::ItemScan>& scans,
                                                      std::atomic<std::uint64_t>& zip_done_bytes)
{
    // On the heap so that fail and the success path can release the writer with reset before the
    // output is closed.
    auto writer = std::make_unique<ZipWriter>(out);
    auto fail = [&](BuildFailure failure) -> BuildResult<std::filesystem::path> {
        writer.reset();
        // The build has failed already, and the file goes next whatever its close says.
        (void)out.close();
        (void)platform::remove_file(archive);
        return std::unexpected(std::move(failure));
    };

    auto packed = pack_counted(*writer, items, scans, archive_entry_options, zip_done_bytes);
    if (!packed)
        return fail(std::move(packed.error()));
    // An archive of no entries would be uploaded as a share of nothing.
    if (*packed == 0)
        return fail(BuildFailure(std::string(nothing_to_pack_message)));
    if (auto finished = writer->finish(); !finished)
        return fail(zip_error_message(finished.error()));
    // The finished file is measured again on disk, links followed, as a second check of the size
    // limit.
    auto meta = platform::file_meta(archive, platform::FollowLinks::yes);
    if (!meta)
        return fail("압축 파일 크기 확인 실패: " + meta.error());
    if (meta->size > MAX_ZIP_BYTES)
        return fail(BuildFailure("압축 후 용량이 최대 한도(500MB)를 초과했습니다."));
    // The writer is released before close, the same order that fail uses.
    writer.reset();
    // A failed close may have lost what the OS had still to write: the archive is not whole.
    if (auto closed = out.close(); !closed)
        return fail("압축 데이터 기록 실패: " + closed.error().text);
    return archive;
}

} // namespace zipper
