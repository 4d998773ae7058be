/*
 * Tests argument scanning: scan_arguments keeps the first one-shot switch, notes --stdio-port,
 * skips arguments the platform inserts and turns the rest into existing paths, with repeats of the
 * same file dropped. Cases run with a scratch folder as the current folder, and paths are compared
 * by their identity bytes. repair_drive_root is tested on its own, and on Windows the scan is also
 * fed arguments that the system split from a whole command line.
 */
#include "main/arg_scan.h"

#include "platform/args.h"
#include "platform/unicode.h"
#include "support/scratch_dir.h"
#include "support/undecodable_name.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using app::OneShot;
using test_support::ScopedCurrentDir;

// The parent folders come first so nested names such as Sub/c.txt can be made; the written byte
// only makes the file exist.
void touch(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(ArgumentScan, SwitchesSkippedArgumentsAndPaths)
{
    test_support::ScratchDir dir;
    touch(dir / "a.txt");
    touch(dir / "b.txt");
    touch(dir / "Sub" / "c.txt");
    // Where names keep case this makes a second file, yet the letter-case row expects both
    // spellings kept either way.
    touch(dir / "sub" / "c.txt"); // the same file where names ignore case
    // Files named like inserted switches show these arguments are skipped even when a file of that
    // name exists.
    touch(dir / "-psn_0_123");
    touch(dir / "-ApplePersistenceIgnoreState");
    std::filesystem::create_directories(dir / "folder");
    // Relative arguments resolve against the current folder, so the scratch folder is made
    // current.
    ScopedCurrentDir cwd(dir.path());
    const std::string d = platform::path_to_utf8(dir.path());
    // A relative candidate as the scan must give it: the current folder joined with it.
    const auto in_dir = [&](const char* rel) { return platform::path_to_utf8(dir.path() / platform::path_from_utf8(rel)); };

    // Expected paths are written as the scan gives them: relative ones joined to the current
    // folder, absolute ones as typed.
    struct Case {
        std::string_view name;
        std::vector<std::string> args;
        OneShot one_shot;
        bool stdio_port;
        std::vector<std::string> paths;
    };
    // Switches match only their exact spelling and may come anywhere; the first one-shot switch
    // wins, and with one present no paths and no stdio-port flag are reported. Missing or empty
    // paths are dropped, and spellings naming one file through extra separators, single dots or
    // absolute form collapse to the first, while .. stays unresolved. The two skipped switches
    // take the next argument even when it is a switch.
    std::vector<Case> cases = {
        {"no arguments", {}, OneShot::none, false, {}},
        {"install after a path", {"a.txt", "--install"}, OneShot::install, false, {}},
        {"stdio-port then uninstall", {"--stdio-port", "--uninstall"}, OneShot::uninstall, false, {}},
        {"first one-shot switch decides", {"--uninstall", "--install"}, OneShot::uninstall, false, {}},
        {"switches match exactly", {"--INSTALL", "--install=1", "a.txt"}, OneShot::none, false, {in_dir("a.txt")}},
        {"stdio-port after the paths", {"a.txt", "--stdio-port"}, OneShot::none, true, {in_dir("a.txt")}},
        {"missing paths dropped", {"nope.txt", "b.txt", ""}, OneShot::none, false, {in_dir("b.txt")}},
        {"a path holding NUL names no file", {"a.txt" + std::string(1, '\0') + "/../b.txt"}, OneShot::none, false, {}},
        {"repeat keeps first position", {"b.txt", "a.txt", "b.txt"}, OneShot::none, false, {in_dir("b.txt"), in_dir("a.txt")}},
        {"absolute path kept as written", {d + "//a.txt"}, OneShot::none, false, {d + "//a.txt"}},
        {"relative and absolute name one file", {"a.txt", d + "/a.txt"}, OneShot::none, false, {in_dir("a.txt")}},
        {"trailing and repeated separators", {"folder/", "folder", "folder//", d + "//folder", d + "/folder/"},
         OneShot::none, false, {in_dir("folder/")}},
        {"single-dot components", {"folder/./", "./folder", "folder/."}, OneShot::none, false, {in_dir("folder/./")}},
        {"double dots are not resolved", {"folder/../a.txt", "a.txt"}, OneShot::none, false,
         {in_dir("folder/../a.txt"), in_dir("a.txt")}},
        {"letter case in a folder name", {"Sub/c.txt", "sub/c.txt"}, OneShot::none, false,
         {in_dir("Sub/c.txt"), in_dir("sub/c.txt")}},
        {"psn argument naming an existing file", {"-psn_0_123", "a.txt"}, OneShot::none, false, {in_dir("a.txt")}},
        {"NSDocumentRevisionsDebugMode takes its value", {"-NSDocumentRevisionsDebugMode", "a.txt", "b.txt"},
         OneShot::none, false, {in_dir("b.txt")}},
        {"ApplePersistenceIgnoreState takes its value", {"-ApplePersistenceIgnoreState", "YES", "a.txt"},
         OneShot::none, false, {in_dir("a.txt")}},
        {"skipped switch naming an existing file", {"-ApplePersistenceIgnoreState", "YES", "b.txt"}, OneShot::none,
         false, {in_dir("b.txt")}},
        {"skipped switch as the last argument", {"a.txt", "-NSDocumentRevisionsDebugMode"}, OneShot::none, false,
         {in_dir("a.txt")}},
        {"skipped value may be a switch", {"-ApplePersistenceIgnoreState", "--install", "a.txt"}, OneShot::none, false,
         {in_dir("a.txt")}},
    };
#ifndef _WIN32
    // Arguments are bytes here, as names are (Windows gives them as UTF-8).
    const auto odd0 = test_support::undecodable_name(0), odd1 = test_support::undecodable_name(1);
    touch(dir / odd0);
    touch(dir / odd1);
    // Both names must be kept and only the repeat of the first dropped, so the scan tells names
    // apart by their stored bytes, not by how they would be shown.
    cases.push_back({"names alike only when shown", {odd0.native(), odd1.native(), odd0.native()}, OneShot::none, false,
                     {platform::path_identity_bytes(dir / odd0), platform::path_identity_bytes(dir / odd1)}});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scanned = app::scan_arguments(c.args);
        EXPECT_EQ(scanned.one_shot, c.one_shot);
        EXPECT_EQ(scanned.stdio_port, c.stdio_port);
        std::vector<std::string> got; // as stored, which for text is its UTF-8
        for (const auto& p : scanned.paths)
            got.push_back(platform::path_identity_bytes(p));
        EXPECT_EQ(got, c.paths);
    }
}

TEST(ArgumentScan, DriveRootWhoseQuoteWasEscaped)
{
    struct Case {
        std::string_view arg;
        std::string_view candidate;
    };
    // Only a single letter, a colon and a quote, with nothing else, becomes letter, colon,
    // backslash. A digit, a second letter, text after the quote or a leading quote leave the
    // argument as it is, as do an already correct root and the empty string.
    const Case cases[] = {
        {"C:\"", "C:\\"},
        {"z:\"", "z:\\"},
        {"C:\\", "C:\\"},
        {"C:", "C:"},
        {"1:\"", "1:\""},
        {"C:\"x", "C:\"x"},
        {"CC:\"", "CC:\""},
        {"\"C:", "\"C:"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(app::repair_drive_root(std::string(c.arg)), c.candidate);
    }
}

#ifdef _WIN32
// Through the system's own splitting of the command line that Explorer's verbs give.
TEST(ArgumentScan, ExplorerCommandLinesOnWindows)
{
    // Quoted because it contains a space; the first element split from the command line is this
    // path, and it is erased below.
    const std::string exe = "\"C:\\Program Files\\VANO\\vano-duvid.exe\"";
    struct Case {
        std::string_view name;
        std::string tail;
        std::vector<std::string> paths;
    };
    // Ending the quoted drive root with a backslash makes the system's splitting read the closing
    // quote as escaped, so the argument arrives with a quote in place of the backslash, and the
    // scan must still give the drive root.
    const Case cases[] = {
        {"background of a drive root", " \"C:\\\"", {"C:\\"}},
        {"background of a folder", " \"C:\\windows\"", {"C:\\windows"}},
        {"drive root written without quotes", " C:\\", {"C:\\"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = platform::split_command_line(exe + c.tail);
        ASSERT_FALSE(args.empty());
        args.erase(args.begin());
        std::vector<std::string> got;
        for (const auto& p : app::scan_arguments(args).paths)
            got.push_back(platform::path_to_utf8(p));
        EXPECT_EQ(got, c.paths);
    }
}
#endif

} // namespace
