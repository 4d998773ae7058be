/*
 * Tests the archive builder from selection to finished zip. Each packing case builds a tree under
 * a scratch folder, passes its paths to build_archive, then checks four things: the archive's
 * folder, its numbered name, the progress counter against the expected byte total, and the entries
 * read back with expect_archive. Other tests read header fields with zipinfo and force failures:
 * sources that cannot be opened, selections with nothing to share, an unwritable temporary folder,
 * an output whose flush or close fails, and files that change between count_items and packing.
 * Each failure test checks the message and that leftovers() finds no archive left behind.
 */
#include "zipper/archive_builder.h"

#include "platform/env.h"
#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "support/as_written.h"
#include "support/special_files.h"
#include "support/scratch_dir.h"
#include "archive_fixture.h"
#include "zip_readers.h"
#include "zipper/limited_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <future>
#include <regex>

namespace {

namespace fs = std::filesystem;
using zip_test::ExpectedEntry;
using zip_test::Order;

// The paths handed to the builder, paired with the entries (name and content) the archive must
// then hold.
struct Selection {
    std::vector<fs::path> paths;
    std::vector<ExpectedEntry> expected;
};

using zip_test::put;
using ArchiveBuilder = zip_test::ArchiveTest;

// NFD spellings: "한글" as conjoining jamo, "é" as e + U+0301.
constexpr std::string_view hangul_nfd = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB\xE1\x84\x80\xE1\x85\xB3\xE1\x86\xAF";
// The name the builder must write for hangul_nfd; the NFD case expects this spelling in its entry
// name.
constexpr std::string_view hangul_nfc = "\xED\x95\x9C\xEA\xB8\x80";
constexpr std::string_view e_acute_nfd = "e\xCC\x81";

// Glues byte spellings to ASCII suffixes, since string_view has no operator+; b and c default to
// empty so two-piece joins work too.
std::string str(std::string_view a, std::string_view b = {}, std::string_view c = {})
{
    return std::string(a) + std::string(b) + std::string(c);
}

struct Case {
    std::string_view name;
    // Builds the tree under the folder given; nothing when the platform cannot make it.
    std::function<std::optional<Selection>(const fs::path&)> setup;
    // Order::any is used where the entries come from iterating a folder, whose order is not fixed;
    // as_given matches the selection order.
    Order order = Order::as_given;
};

// Run by for_each_case in PacksSelections; a setup that returns nullopt makes that case skip
// rather than fail.
const Case cases[] = {
    {"folder with a subfolder gives only file entries",
     [](const fs::path& r) -> std::optional<Selection> {
         put(r / "Photos/a.jpg", "jpeg a");
         put(r / "Photos/sub/b.jpg", "jpeg b");
         // Empty folders, even nested ones, add no entry, so only the two files are expected.
         fs::create_directories(r / "Photos/empty/deeper");
         return Selection{{r / "Photos"}, {{"Photos/a.jpg", "jpeg a"}, {"Photos/sub/b.jpg", "jpeg b"}}};
     },
     Order::any},
    {"top-level file under its bare name",
     [](const fs::path& r) -> std::optional<Selection> {
         put(r / "x/y/notes.xyz", "some notes\n");
         // A selected file keeps only its own name, without the x/y folders above it.
         return Selection{{r / "x/y/notes.xyz"}, {{"notes.xyz", "some notes\n"}}};
     }},
    {"two top-level files of the same name, the later numbered",
     [](const fs::path& r) -> std::optional<Selection> {
         put(r / "d1/same.txt", "one");
         put(r / "d2/same.txt", "two");
         // The clash is settled in selection order: the first keeps same.txt, the second gets "
         // (2)" before its extension.
         return Selection{{r / "d1/same.txt", r / "d2/same.txt"}, {{"same.txt", "one"}, {"same (2).txt", "two"}}};
     }},
    {"NFD names written in NFC with the UTF-8 flag",
     [](const fs::path& r) -> std::optional<Selection> {
         const auto top = r / platform::path_from_utf8(str(hangul_nfd, ".txt"));
         const auto dir = r / platform::path_from_utf8(str("Caf", e_acute_nfd));
         put(top, "hangul");
         put(dir / platform::path_from_utf8(str(e_acute_nfd, ".txt")), "accent");
         // Both the top-level file and the folder with its file come out in NFC, so the NFD bytes
         // on disk never reach the entry names.
         return Selection{{top, dir}, {{str(hangul_nfc, ".txt"), "hangul"}, {"Caf\xC3\xA9/\xC3\xA9.txt", "accent"}}};
     }},
    {"ignored names skipped inside folders and at top level",
     [](const fs::path& r) -> std::optional<Selection> {
         for (const char* n : {".DS_Store", "Thumbs.db", "._photo.jpg", "desktop.ini"})
             put(r / "junk" / n, n);
         put(r / "junk/__MACOSX/inner.txt", "hidden");
         put(r / "kept.txt", "kept");
         // The ignored names are selected directly as well as found inside junk, and __MACOSX is
         // dropped with its contents; junk itself then contributes nothing, leaving only kept.txt.
         return Selection{{r / "junk", r / "junk/.DS_Store", r / "junk/Thumbs.db", r / "junk/._photo.jpg",
                           r / "junk/__MACOSX", r / "kept.txt"},
                          {{"kept.txt", "kept"}}};
     }},
    {"links skipped inside folders and at top level",
     [](const fs::path& r) -> std::optional<Selection> {
         put(r / "target/t.txt", "target file");
         put(r / "withlinks/real.txt", "real");
         // Any link that cannot be made (try_symlink false) skips the whole case; otherwise the
         // file link, both folder links and the dangling link all give no entry.
         if (!test_support::try_symlink(r / "withlinks/real.txt", r / "withlinks/file_link", false) ||
             !test_support::try_symlink(r / "target", r / "withlinks/dir_link", true) ||
             !test_support::try_symlink(r / "target", r / "toplink", true) ||
             !test_support::try_symlink(r / "nowhere", r / "dangling", false))
             return std::nullopt;
         return Selection{{r / "withlinks", r / "toplink", r / "dangling"}, {{"withlinks/real.txt", "real"}}};
     }},
    {"paths ending in .. or . are named as Rust names them",
     [](const fs::path& r) -> std::optional<Selection> {
         put(r / "box/f.txt", "f");
         fs::create_directories(r / "box/inner");
         put(r / "box2/g.txt", "g");
         // The selection ending in ".." is packed as box's contents under the name item; the one
         // ending in "." takes its folder's name, box2.
         return Selection{{r / "box/inner/..", r / "box2/."}, {{"item/f.txt", "f"}, {"box2/g.txt", "g"}}};
     }},
    {"empty file and a file of several chunks",
     [](const fs::path& r) -> std::optional<Selection> {
         std::string big = zip_test::incompressible_bytes(150'000, 7);
         // 150,000 incompressible bytes followed by compressible lines until the size reaches at
         // least 300,001, so the file spans several chunks and mixes data that deflates poorly and
         // well.
         for (int i = 0; big.size() < 300'001; ++i)
             big += "line " + std::to_string(i) + " of some compressible text\n";
         put(r / "empty.txt", "");
         put(r / "big.bin", big);
         return Selection{{r / "empty.txt", r / "big.bin"}, {{"empty.txt", ""}, {"big.bin", big}}};
     }},
    {"names taken as the listing gives them: trailing dot or blank, device names",
     [](const fs::path& r) -> std::optional<Selection> {
         using test_support::put_as_written;
         fs::create_directories(r / "odd");
         fs::create_directories(r / "top");
         // put_as_written keeps a trailing dot or blank and device names such as NUL, aux and CON
         // as given; the expected entry names keep them unchanged.
         put_as_written(r / "odd" / "a.txt.", "BBBB");
         put_as_written(r / "odd" / "NUL.txt", "not the null device");
         put_as_written(r / "odd" / "aux.log", "not the serial port");
         put_as_written(r / "odd" / "b.txt ", "blank at the end");
         put_as_written(r / "top" / "report.", "dot at the end");
         put_as_written(r / "top" / "CON", "not the console");
         return Selection{{r / "odd", r / "top" / "report.", r / "top" / "CON"},
                          {{"odd/a.txt.", "BBBB"},
                           {"odd/NUL.txt", "not the null device"},
                           {"odd/aux.log", "not the serial port"},
                           {"odd/b.txt ", "blank at the end"},
                           {"report.", "dot at the end"},
                           {"CON", "not the console"}}};
     },
     Order::any},
    {"path over 300 characters with long names",
     [](const fs::path& r) -> std::optional<Selection> {
         fs::path dir = r / "long";
         std::string name = "long";
         // Any level that cannot be made skips the case.
         if (!test_support::make_dir_as_written(dir))
             return std::nullopt;
         // Four levels of 90 repeated letters under long; the entry becomes
         // long/aaa…/bbb…/ccc…/ddd…/leaf. with each part 90 characters long.
         for (char c : std::string("abcd")) {
             const std::string part = std::string(90, c);
             dir /= part;
             name += "/" + part;
             if (!test_support::make_dir_as_written(dir))
                 return std::nullopt;
         }
         test_support::put_as_written(dir / "leaf.", "leaf");
         EXPECT_GT(platform::path_to_utf8(dir / "leaf.").size(), 300u);
         return Selection{{r / "long"}, {{name + "/leaf.", "leaf"}}};
     }},
    {"deep tree",
     [](const fs::path& r) -> std::optional<Selection> {
         fs::path dir = r / "deep";
         std::string name = "deep";
         // 300 levels of d, so the expected name is deep followed by "/d" 300 times and then
         // /leaf.txt.
         for (int i = 0; i < 300; ++i) {
             dir /= "d";
             name += "/d";
         }
         // Level by level: create_directories gives up on long paths.
         fs::path made = r / "deep";
         fs::create_directory(made);
         std::error_code ec;
         for (const auto& part : dir.lexically_relative(made)) {
             made /= part;
             // Each level is new, so a false return or an error code both mean the path could not
             // be made, and the case is skipped.
             if (!fs::create_directory(made, ec) || ec)
                 return std::nullopt;
         }
         zip_test::write_bytes(dir / "leaf.txt", "leaf");
         return Selection{{r / "deep"}, {{name + "/leaf.txt", "leaf"}}};
     }},
};

TEST_F(ArchiveBuilder, PacksSelections)
{
    for_each_case(cases, [&](const Case& c, const Selection& selection) {
        // build_archive adds to this counter as it packs, one count per content byte.
        std::atomic<std::uint64_t> done{0};
        auto archive = zipper::build_archive(selection.paths, done);
        ASSERT_TRUE(archive) << archive.error();
        EXPECT_EQ(archive->parent_path(), m_tmp);
        // The archive is named vano_duvid_ followed by a positive number with no leading zero.
        EXPECT_TRUE(std::regex_match(platform::path_to_utf8(archive->filename()), std::regex("vano_duvid_[1-9][0-9]*\\.zip")))
            << *archive;
        std::uint64_t total = 0;
        // The expected total counts only the packed contents, so skipped items, folders and links
        // must add nothing to the progress.
        for (const auto& e : selection.expected)
            total += e.content.size();
        EXPECT_EQ(done.load(), total);
        zip_test::expect_archive(*archive, selection.expected, c.order);
        // Removed so the next case starts with an empty temporary folder.
        fs::remove(*archive);
    });
}

TEST_F(ArchiveBuilder, HeaderFieldsAsZipinfoShowsThem)
{
    put(m_scratch / "plain.txt", "plain text\n");
    std::atomic<std::uint64_t> done{0};
    auto archive = zipper::build_archive({m_scratch / "plain.txt"}, done);
    ASSERT_TRUE(archive) << archive.error();
    auto shown = zip_test::run_tool("zipinfo", {"-v", platform::path_to_utf8(*archive)});
    // Without zipinfo the test is skipped, not failed.
    if (!shown)
        GTEST_SKIP() << "zipinfo cannot run here";
    // Fixed header values: the DOS time is 1980 Jan 1 00:00:00, the mode is 100644, there is no
    // data descriptor and no extra field, and the file is deflated.
    for (std::string_view line : {
             "file system or operating system of origin:      Unix",
             "version of encoding software:                   4.6",
             "minimum software version required to extract:   2.0",
             "compression method:                             deflated",
             "compression sub-type (deflation):               normal",
             "file security status:                           not encrypted",
             "extended local header:                          no",
             "file last modified on (DOS date/time):          1980 Jan 1 00:00:00",
             "Unix file attributes (100644 octal):            -rw-r--r--",
             "length of extra field:                          0 bytes",
             "There is no file comment.",
         })
        EXPECT_NE(shown->output.find(line), std::string::npos) << line << "\n" << shown->output;
}

// A chain of new folders below `dir` that ends in a folder whose path is `length`
// characters long (folder names of at most 200 characters); nothing where the platform
// cannot make such long paths (Windows).
std::optional<fs::path> folder_of_length(fs::path dir, std::size_t length)
{
    // Adds one separator plus one name per step until the path reaches length exactly; nothing is
    // added if the start is already at least length - 1.
    for (std::size_t have = platform::path_to_utf8(dir).size(); have + 1 < length;) {
        const std::size_t left = length - have; // a separator and a name
        // When 201 or fewer characters are left, the last name fills them exactly. When 202 are
        // left, 200 would leave a single character, too few for a separator and a name, so 199 is
        // used instead. Example: from 10 to 4082, twenty names of 200 use 4020 characters, leaving
        // 52, so the last name is 51.
        const std::size_t name = left <= 201 ? left - 1 : (left == 202 ? 199 : 200);
        dir /= std::string(name, 'p');
        std::error_code ec;
        // A create_directory that returns false, whether from an error or an existing folder,
        // gives nothing.
        if (!fs::create_directory(dir, ec))
            return std::nullopt;
        have += 1 + name;
    }
    return dir;
}

struct FailureCase {
    std::string_view name;
    // Builds the tree; gives the selection, or nothing when the platform cannot make it.
    std::function<std::optional<std::vector<fs::path>>(const fs::path& root, const fs::path& tmp)> setup;
    // Checked as a prefix: the message must start with it.
    std::string expected_prefix;
    // Compared with whether the message contains " (os error ".
    bool os_error = true; // the message ends in the OS's text
};

TEST_F(ArchiveBuilder, FailuresGiveTheirMessageAndLeaveNoArchive)
{
    const FailureCase failures[] = {
        {"a source that cannot be opened names its entry",
         [](const fs::path& r, const fs::path&) -> std::optional<std::vector<fs::path>> {
             // Docs can be listed and its report.pdf looked up from the open listing, but
             // the file's whole path is longer than POSIX opens (PATH_MAX, 4096 with its
             // NUL), so its open fails, even for root, whom no permission stops. Docs's
             // path has 4087 characters: Docs/a.txt has 4093, Docs/report.pdf 4098.
             const auto parent = folder_of_length(r, 4082);
             if (!parent)
                 return std::nullopt;
             const auto docs = *parent / "Docs";
             fs::create_directory(docs);
             put(docs / "a.txt", "first");
             // Made from inside Docs: its own path is too long to create it by.
             auto made = zip_test::run_tool(
                 "sh", {"-c", "cd \"$1\" && printf pdf > report.pdf", "sh", platform::path_to_utf8(docs)});
             if (!made || made->exit_code != 0)
                 return std::nullopt;
             return std::vector<fs::path>{docs};
         },
         "파일 읽기 실패 (Docs/report.pdf): "},
        // An archive without entries would be shared as a link to nothing.
        {"every path gone",
         [](const fs::path& r, const fs::path&) -> std::optional<std::vector<fs::path>> {
             // Neither path is created, so every selected item is missing.
             return std::vector<fs::path>{r / "gone.txt", r / "gone-folder"};
         },
         "선택한 폴더 내에 공유 가능한 파일이 없습니다.", false},
        {"only an empty folder and ignored names",
         [](const fs::path& r, const fs::path&) -> std::optional<std::vector<fs::path>> {
             fs::create_directories(r / "empty/deeper");
             put(r / "Thumbs.db", "left out");
             return std::vector<fs::path>{r / "empty", r / "Thumbs.db"};
         },
         "선택한 폴더 내에 공유 가능한 파일이 없습니다.", false},
        // Last: it changes the temporary folder for good.
        {"temporary folder not writable",
         [](const fs::path& r, const fs::path&) -> std::optional<std::vector<fs::path>> {
             put(r / "a.txt", "a");
             // POSIX takes TMPDIR (an existing folder nobody can create files in); Windows
             // takes TMP (a folder that does not exist).
             platform::set_env_var("TMPDIR", "/proc");
             // Both variables are set so the temporary folder is unusable on either platform.
             platform::set_env_var("TMP", platform::path_to_utf8(r / "missing"));
             return std::vector<fs::path>{r / "a.txt"};
         },
         "임시 압축파일 생성 실패: "},
    };
    int index = 0;
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder under src, so trees from earlier cases cannot affect it.
        const fs::path root = m_scratch / "src" / std::to_string(index++);
        fs::create_directories(root);
        auto paths = c.setup(root, m_tmp);
        if (!paths) {
            // A case the platform cannot build is noted and passed over; the remaining cases still
            // run.
            std::cout << "[ note ] " << c.name << ": cannot be set up on this platform\n";
            continue;
        }
        std::atomic<std::uint64_t> done{0};
        auto archive = zipper::build_archive(*paths, done);
        ASSERT_FALSE(archive);
        EXPECT_EQ(archive.error().rfind(c.expected_prefix, 0), 0u) << archive.error();
        EXPECT_EQ(archive.error().find(" (os error ") != std::string::npos, c.os_error) << archive.error();
        // Every failure must also remove any partial archive.
        for (const auto& left : leftovers())
            ADD_FAILURE() << "left behind: " << left;
    }
}

#ifndef _WIN32

// Opening a FIFO for reading waits for a writer, so packing one would hold the job in
// "zipping" for good; a socket cannot be opened at all. Items that are neither file nor
// folder are left out, at top level as inside folders, and the archive completes.
TEST_F(ArchiveBuilder, ItemsNeitherFileNorFolderAreSkipped)
{
    using namespace std::chrono_literals;
    const fs::path r = m_scratch / "src";
    put(r / "Docs/a.txt", "alpha");
    put(r / "b.txt", "bravo");
    // Three FIFOs: one selected at top level and two inside Docs, one a level deeper.
    const std::vector<fs::path> fifos = {r / "top.fifo", r / "Docs/inner.fifo", r / "Docs/sub/deeper.fifo"};
    // Docs/sub must exist before deeper.fifo can be made in it.
    fs::create_directories(r / "Docs/sub");
    for (const auto& fifo : fifos)
        ASSERT_TRUE(test_support::try_fifo(fifo)) << fifo;
    // The socket takes a file-like name so only its kind, not its name, can keep it out.
    ASSERT_TRUE(test_support::try_socket(r / "Docs/report.pdf"));

    std::atomic<std::uint64_t> done{0};
    auto building = std::async(std::launch::async, [&] {
        return zipper::build_archive({r / "top.fifo", r / "Docs", r / "b.txt", r / "Docs/report.pdf"}, done);
    });
    // If the build is stuck on a FIFO, releasing the readers lets get() return instead of hanging
    // the test run.
    if (building.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the build is blocked";
        test_support::release_fifo_readers(fifos);
    }
    const auto archive = building.get();
    ASSERT_TRUE(archive) << archive.error();
    // 10 is alpha (5) plus bravo (5); the skipped items add nothing.
    EXPECT_EQ(done.load(), 10u);
    zip_test::expect_archive(*archive, {{"Docs/a.txt", "alpha"}, {"b.txt", "bravo"}}, Order::any);
}

#endif

// An archive output whose flush or close fails, as a real file's can on a full quota or a
// network folder, which no file system here does on demand.
class FailingOutput final : public zipper::ArchiveOutput {
public:
    enum class Fails { flush, close };
    FailingOutput(zipper::LimitedFile& inner, Fails fails) : m_inner(inner), m_fails(fails) {}

    // write, seek and position pass straight to the LimitedFile; only flush and close can be made
    // to fail.
    zipper::ZipResult<std::size_t> write(const char* data, std::size_t size) override { return m_inner.write(data, size); }
    zipper::ZipResult<std::uint64_t> seek(std::uint64_t offset) override { return m_inner.seek(offset); }
    zipper::ZipResult<std::uint64_t> position() override { return m_inner.position(); }
    zipper::ZipResult<void> flush() override
    {
        if (m_fails == Fails::flush)
            return std::unexpected(zipper::ZipError{zipper::ZipError::Kind::io, "flush refused"});
        return m_inner.flush();
    }
    zipper::ZipResult<void> close() override
    {
        // The inner file is closed first, so the data is really closed even when the close is then
        // reported as failed.
        if (auto closed = m_inner.close(); !closed)
            return closed;
        // std::exchange marks the close as done and returns the earlier state, so only the first
        // close fails and a later close succeeds.
        if (m_fails == Fails::close && !std::exchange(m_closed, true))
            return std::unexpected(zipper::ZipError{zipper::ZipError::Kind::io, "Disk quota exceeded"});
        return {};
    }

private:
    zipper::LimitedFile& m_inner;
    Fails m_fails;
    bool m_closed = false;
};

// A flush or close of the archive that fails leaves no archive to upload: the build fails
// with the message of a failed write and removes its file.
TEST_F(ArchiveBuilder, FailedFlushOrCloseOfTheArchiveIsAFailure)
{
    struct Case {
        std::string_view name;
        FailingOutput::Fails fails;
        std::string message;
    };
    // A failed close is reported as a failed write of compressed data, a failed flush as an I/O
    // error during compression, each with the output's own text.
    const Case cases[] = {
        {"close", FailingOutput::Fails::close, "압축 데이터 기록 실패: Disk quota exceeded"},
        {"flush", FailingOutput::Fails::flush, "압축 중 입출력 오류: flush refused"},
    };
    put(m_scratch / "Docs/a.txt", "alpha");
    const std::vector<fs::path> items = {m_scratch / "Docs"};
    // One count serves both cases; build_archive_onto takes it instead of counting again.
    const auto scans = zipper::count_items(items);
    ASSERT_TRUE(scans) << scans.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output is opened at the path the build is told about, so its removal on failure is
        // what leftovers() checks.
        const fs::path archive = m_tmp / "vano_duvid_1.zip";
        auto inner = zip_test::open_limited(archive, zipper::MAX_ZIP_BYTES);
        FailingOutput out(inner, c.fails);
        std::atomic<std::uint64_t> done{0};
        const auto built = zipper::build_archive_onto(out, archive, items, *scans, done);
        ASSERT_FALSE(built) << "an archive whose " << c.name << " failed was handed on";
        EXPECT_EQ(built.error().message, c.message);
        // A failing output is not a changed item, so changed_item stays empty.
        EXPECT_FALSE(built.error().changed_item);
        EXPECT_TRUE(leftovers().empty());
    }
}

// Packing compares each counted file as it goes: one that is gone, or whose size at its
// open or in the bytes read is not the count, stops the build with its entry's name and
// its item's place in the selection.
TEST_F(ArchiveBuilder, CountedFilesThatChangedStopThePacking)
{
    struct Case {
        std::string_view name;
        std::vector<std::string> selected;
        std::function<void(const fs::path&)> change;
        std::string entry;
        std::size_t item;
        bool posix_only = false;
    };
    // item is the index, in selected, of the item whose entry changed.
    const Case cases[] = {
        {"a file of the second item shrank", {"a.txt", "Docs"},
         [](const fs::path& r) { put(r / "Docs/sub/b.txt", "b"); }, "Docs/sub/b.txt", 1},
        {"a selected file is gone", {"Docs", "a.txt"}, [](const fs::path& r) { fs::remove(r / "a.txt"); }, "a.txt", 1},
        {"a folder is gone", {"Docs"}, [](const fs::path& r) { fs::remove_all(r / "Docs"); }, "Docs/sub/b.txt", 0},
        // Its size reads 0 at the open, yet a read gives bytes.
        {"more bytes read than the size at the open", {"/proc/self/stat"}, [](const fs::path&) {}, "stat", 0, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (c.posix_only)
            continue;
#endif
        const fs::path r = m_scratch / "changed" / std::to_string(index++);
        put(r / "a.txt", "alpha");
        put(r / "Docs/sub/b.txt", "bravo");
        std::vector<fs::path> items;
        for (const auto& s : c.selected)
            items.push_back(s.starts_with("/") ? fs::path(s) : r / s);
        const auto scans = zipper::count_items(items);
        ASSERT_TRUE(scans) << scans.error();
        // Runs after count_items and before packing, so the counts no longer match the tree.
        c.change(r);
        const fs::path archive = m_tmp / "vano_duvid_2.zip";
        auto created = platform::File::create_write(archive);
        ASSERT_TRUE(created) << created.error();
        std::atomic<std::uint64_t> done{0};
        // The open file is moved into the build, which must also remove it on failure.
        const auto built = zipper::build_archive_into(std::move(*created), archive, items, *scans, done);
        ASSERT_FALSE(built);
        // The message is built from the entry name alone, in the same way for each kind of change.
        EXPECT_EQ(built.error().message, config::changed_file_message(c.entry));
        EXPECT_EQ(built.error().changed_item, c.item);
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(ArchiveBuilder, SourceAndFolderErrorsOfTheParts)
{
    // The part that packs a file, on inputs the build itself never reaches.
    put(m_scratch / "dir/x.txt", "x");
    const fs::path out_path = m_scratch / "out.zip";
    auto file = platform::File::create_write(out_path);
    ASSERT_TRUE(file) << file.error();
    // The writer packs into a LimitedFile capped at MAX_ZIP_BYTES, the same cap the build uses.
    zipper::LimitedFile out(std::move(*file), zipper::MAX_ZIP_BYTES);
    zipper::ZipWriter writer(out);
    std::atomic<std::uint64_t> done{0};

    auto opened = zipper::add_file_to_zip(writer, m_scratch / "missing.txt", "p/missing.txt", zipper::archive_entry_options, done);
    ASSERT_FALSE(opened);
    // A source that cannot be opened gives the read-failed prefix with the entry name, not the
    // path on disk.
    EXPECT_EQ(opened.error().rfind("파일 읽기 실패 (p/missing.txt): ", 0), 0u) << opened.error();

    // POSIX opens a folder for reading and fails its first read; Windows refuses the open.
    if (platform::File::open_read(m_scratch / "dir")) {
        auto read = zipper::add_file_to_zip(writer, m_scratch / "dir", "p/dir", zipper::archive_entry_options, done);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().rfind("파일 읽기 오류 (p/dir): ", 0), 0u) << read.error();
    }
    // Neither call read any bytes, so the progress counter must still be zero.
    EXPECT_EQ(done.load(), 0u);
}

} // namespace
