/*
 * Checks registering, querying and removing the Explorer right-click entries under three HKCU
 * keys, through the server's menu handlers, the shell functions and the built program's --install
 * and --uninstall switches. Off Windows, reg and powershell are replaced by scripts whose bodies
 * each case sets and whose calls are logged, so the tests compare exact argument lists, reply
 * JSON, and the icon and program copy made in the install folder. A script that fails at a chosen
 * call shows where the install stops and which message it gives. In the Windows build the real reg
 * of the wine prefix is used, and the keys are read back through reg export.
 */
#include "shell/context_menu.h"

#include "core/utf8.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "server/state_routes.h"
#include "shell/menu_icon.h"
#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#ifndef _WIN32
#include "stand_ins.h"
#endif

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::ScratchDir;

// The three keys cover a right-click on a file, on a folder, and on a folder's background, and
// each gets the same value layout.
constexpr std::string_view file_key = R"(HKCU\Software\Classes\*\shell\VANOQuillet)";
constexpr std::string_view folder_key = R"(HKCU\Software\Classes\Directory\shell\VANOQuillet)";
constexpr std::string_view background_key = R"(HKCU\Software\Classes\Directory\Background\shell\VANOQuillet)";
// These messages are compared byte for byte with the replies and, for removal, with the program's
// output.
constexpr std::string_view installed_message =
    "Windows 탐색기 파일·폴더 우클릭 메뉴 및 [보내기] 메뉴에 성공적으로 등록되었습니다.";
constexpr std::string_view removed_message = "Windows 탐색기 우클릭 메뉴에서 제거되었습니다.";

std::string u8(const fs::path& p) { return platform::path_to_utf8(p); }

// The menu routes' reply as the page reads it: `message` on success, `detail` otherwise.
server::Json menu_reply(bool ok, std::string_view message)
{
    if (ok)
        return {{"success", true}, {"message", message}};
    return {{"detail", message}};
}

#ifndef _WIN32

using test_support::Invocation;

constexpr std::string_view local_name = "local 'q' 한글";
// The names mix Korean text, ASCII quotes and U+2019, so doubling is checked for each kind.
constexpr std::string_view roaming_name = "O\u2019Brien's app'data";

// The folder names as the shortcut script must carry them between single quotes: every
// quote mark doubled, PowerShell's typographic one included.
std::string doubled(std::string s)
{
    const std::pair<std::string_view, std::string_view> names[] = {
        {local_name, "local ''q'' 한글"},
        {roaming_name, "O\u2019\u2019Brien''s app''data"},
    };
    // Only the first occurrence of each of these two names is replaced, so the expected script is
    // right only for paths under the fixture's folders, which hold each name once.
    for (const auto& [plain, quoted] : names)
        if (const auto at = s.find(plain); at != std::string::npos)
            s.replace(at, plain.size(), quoted);
    return s;
}

// Every child of a complete install, in order.
std::vector<Invocation> full_install(const std::string& program, const std::string& icon,
                                     const std::optional<std::string>& link)
{
    // Each key gets three reg add calls in this order: the label as default value (/ve), the Icon
    // value, then the command subkey's default value, the quoted program and the quoted
    // placeholder. Three keys give 9 calls and the shortcut a 10th, which is why a case's children
    // count is a prefix length.
    std::vector<Invocation> out;
    const std::pair<std::string_view, std::pair<std::string_view, std::string_view>> keys[] = {
        {file_key, {"VANO Quillet로 공유하기", "%1"}},
        {folder_key, {"VANO Quillet로 폴더 공유하기", "%1"}},
        {background_key, {"이 폴더를 VANO Quillet로 공유하기", "%V"}},
    };
    for (const auto& [key, rest] : keys) {
        const std::string k(key);
        out.push_back({"reg", {"add", k, "/ve", "/d", std::string(rest.first), "/f"}});
        out.push_back({"reg", {"add", k, "/v", "Icon", "/d", icon, "/f"}});
        out.push_back({"reg", {"add", k + "\\command", "/ve", "/d",
                               "\"" + program + "\" \"" + std::string(rest.second) + "\"", "/f"}});
    }
    // The shortcut script runs only when a SendTo path is known; its three values sit between
    // single quotes, hence doubled.
    if (link)
        out.push_back({"powershell",
                       {"-NoProfile", "-WindowStyle", "Hidden", "-Command",
                        "$s=(New-Object -COM WScript.Shell).CreateShortcut('" + doubled(*link) + "');$s.TargetPath='" +
                            doubled(program) + "';$s.IconLocation='" + doubled(icon) + "';$s.Save()"}});
    return out;
}

class ContextMenuStandIns : public ::testing::Test {
protected:
    test_support::StandIns stand_ins;
    ScratchDir home;
    // Quotes and Korean text in both folders: the script must double the quotes.
    const fs::path local = home / platform::path_from_utf8(local_name);
    const fs::path roaming = home / platform::path_from_utf8(roaming_name);
    // The shortcut path under the roaming folder's SendTo, expected in the PowerShell command and
    // recreated by the uninstall cases.
    const std::string link = u8(roaming / "Microsoft" / "Windows" / "SendTo" /
                                platform::path_from_utf8("VANO Quillet로 공유하기.lnk"));
};

TEST_F(ContextMenuStandIns, Install)
{
    const std::string running = u8(*platform::current_exe_path());
    enum class Folder { local, roaming, none };
    struct Case {
        std::string_view name;
        // nullopt leaves the variable unset, an empty string sets it empty.
        std::optional<std::string> local_var, appdata_var;
        // The body of the reg script for this case; $2 is the key and $3 the /ve or /v switch of
        // an add call.
        std::string reg_body = "exit 0";
        bool reg_present = true;
        bool dangling_copy = false;
        // The expected outcome.
        Folder folder = Folder::local;
        std::size_t children = 10; // a prefix of the full install
        std::string message = std::string(installed_message);
        bool ok = true;
        bool program_is_copy = true;
    };
    const std::string l = u8(local), r = u8(roaming);
    // The system's text for a missing file, appended to the messages where reg could not be
    // started.
    const std::string not_found = platform::os_error_text(ENOENT);
    // The folder key's label is the 4th call, so 4 calls are logged; the file key's command is the
    // 3rd; a script deleting itself ($0) on the 2nd call, the first /v, leaves the 3rd
    // unstartable, so 2 are logged. Exit 5 on every Icon call still gives a full install and
    // success. An unset or empty LOCALAPPDATA moves the install to the roaming folder.
    const Case cases[] = {
        {.name = "both folders set", .local_var = l, .appdata_var = r},
        {.name = "LOCALAPPDATA missing", .local_var = {}, .appdata_var = r, .folder = Folder::roaming},
        {.name = "empty LOCALAPPDATA names no folder", .local_var = "", .appdata_var = r, .folder = Folder::roaming},
        {.name = "APPDATA missing: no shortcut", .local_var = l, .appdata_var = {}, .children = 9},
        {.name = "neither set", .local_var = {}, .appdata_var = {}, .folder = Folder::none, .children = 0,
         .message = "LOCALAPPDATA 환경변수를 찾을 수 없습니다.", .ok = false},
        {.name = "label of the folder key fails",
         .local_var = l,
         .appdata_var = r,
         .reg_body = R"(case "$2|$3" in 'HKCU\Software\Classes\Directory\shell\VANOQuillet|/ve') exit 1;; esac)",
         .children = 4,
         .message = "Windows 레지스트리 우클릭 메뉴 등록에 실패했습니다.",
         .ok = false},
        {.name = "command of the file key fails",
         .local_var = l,
         .appdata_var = r,
         .reg_body = R"(case "$2" in *\\command) exit 1;; esac)",
         .children = 3,
         .message = "Windows 레지스트리 실행 명령 등록에 실패했습니다.",
         .ok = false},
        {.name = "icon value fails: ignored", .local_var = l, .appdata_var = r,
         .reg_body = R"([ "$3" = /v ] && exit 5; exit 0)"},
        {.name = "reg cannot start", .local_var = l, .appdata_var = r, .reg_present = false, .children = 0,
         .message = "레지스트리 등록 실패: " + not_found, .ok = false},
        {.name = "reg gone before the command step",
         .local_var = l,
         .appdata_var = r,
         .reg_body = R"([ "$3" = /v ] && rm -f "$0"; exit 0)",
         .children = 2,
         .message = "레지스트리 명령 등록 실패: " + not_found,
         .ok = false},
        {.name = "failed copy without an installed copy starts the running program",
         .local_var = l,
         .appdata_var = r,
         .dangling_copy = true,
         .program_is_copy = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty folders and an empty call log, so the log holds only this
        // case's calls.
        fs::remove_all(local);
        fs::remove_all(roaming);
        fs::remove(stand_ins.log_path());
        ScopedEnv local_env("LOCALAPPDATA", c.local_var);
        ScopedEnv appdata_env("APPDATA", c.appdata_var);
        if (c.reg_present)
            stand_ins.add("reg", c.reg_body);
        else
            stand_ins.remove("reg");
        // The shortcut step exits 1 in every case, yet the expected replies still report success.
        stand_ins.add("powershell", "exit 1"); // its failure is ignored
        const fs::path folder = (c.folder == Folder::roaming ? roaming : local) / "VANOQuillet";
        if (c.dangling_copy) {
            fs::create_directories(folder);
            // A dangling symlink where the copy goes makes the copy fail; with no working
            // installed copy the commands name the running program and the reply is still success.
            fs::create_symlink(home / "missing" / "target.exe", folder / "vano-duvid.exe");
        }

        const auto reply = server::handle_install_menu();
        EXPECT_EQ(reply.status, c.ok ? 200 : 400);
        EXPECT_EQ(reply.body, menu_reply(c.ok, c.message));

        const std::string program = c.program_is_copy ? u8(folder / "vano-duvid.exe") : running;
        auto expected = full_install(program, u8(folder / "vano.ico"),
                                     c.appdata_var && !c.appdata_var->empty() ? std::optional(link) : std::nullopt);
        // Truncating to the case's count leaves the prefix of calls made before the install
        // stopped; 0 expects no call.
        expected.resize(std::min(expected.size(), c.children));
        EXPECT_EQ(stand_ins.invocations(), expected);

        if (c.folder == Folder::none)
            continue;
        // The icon is checked even in the failing reg cases, so it and the program copy are
        // written before the first reg call.
        EXPECT_EQ(test_support::read_bytes(folder / "vano.ico"), shell::menu_icon_bytes());
        if (c.program_is_copy) {
            EXPECT_EQ(fs::file_size(folder / "vano-duvid.exe"), fs::file_size(running));
        }
    }
}

TEST_F(ContextMenuStandIns, RunFromTheInstalledCopyCopiesNothing)
{
    const fs::path folder = local / "VANOQuillet";
    fs::create_directories(folder);
    const fs::path copy = folder / "vano-duvid.exe";
    // Running a copy placed in the install folder with --install covers the program already
    // running from its installed place.
    fs::copy_file(VANO_EXE_PATH, copy);
    const auto before = fs::last_write_time(copy);
    ScopedEnv local_env("LOCALAPPDATA", u8(local));
    // APPDATA unset, so the expected calls end before the shortcut step.
    ScopedEnv appdata_env("APPDATA", std::nullopt);
    stand_ins.add("reg");

    platform::ProcessSpec spec;
    spec.program = u8(copy);
    spec.args = {"--install"};
    const auto run = platform::run(spec);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->stderr_bytes;
    // An unchanged write time shows the copy was not overwritten, and the commands name the copy
    // itself.
    EXPECT_EQ(fs::last_write_time(copy), before);
    EXPECT_EQ(stand_ins.invocations(), full_install(u8(copy), u8(folder / "vano.ico"), std::nullopt));
}

TEST_F(ContextMenuStandIns, InstallFolderThatCannotBeMade)
{
    fs::create_directories(home.path());
    platform::write_file(home / "plain-file", "x").value();
    // LOCALAPPDATA names a plain file, so the install folder below it cannot be created.
    ScopedEnv local_env("LOCALAPPDATA", u8(home / "plain-file"));
    stand_ins.add("reg");
    const auto outcome = shell::install_context_menu();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("설치 폴더 생성 실패: ")) << outcome.error();
    EXPECT_TRUE(outcome.error().ends_with(")")) << outcome.error();
    // No reg call may be made, so creating the folder comes before any registry step.
    EXPECT_TRUE(stand_ins.invocations().empty());
}

TEST_F(ContextMenuStandIns, Uninstall)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> appdata_var;
        std::string reg_body;
        bool shortcut_left;
    };
    // Removal answers success in every case, even when reg fails; only the shortcut depends on
    // APPDATA being set.
    const Case cases[] = {
        {"keys and shortcut", u8(roaming), "exit 0", false},
        {"nothing installed: reg fails, answer unchanged", u8(roaming), "exit 1", false},
        {"APPDATA missing: keys only", std::nullopt, "exit 0", true},
    };
    // The three deletes are issued in this order whatever each one returns.
    const std::vector<Invocation> removals{
        {"reg", {"delete", std::string(file_key), "/f"}},
        {"reg", {"delete", std::string(folder_key), "/f"}},
        {"reg", {"delete", std::string(background_key), "/f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(stand_ins.log_path());
        // The shortcut is recreated before every case, so each case has one to remove.
        const fs::path shortcut = platform::path_from_utf8(link);
        fs::create_directories(shortcut.parent_path());
        platform::write_file(shortcut, "lnk").value();
        ScopedEnv appdata_env("APPDATA", c.appdata_var);
        stand_ins.add("reg", c.reg_body);
        const auto reply = server::handle_uninstall_menu();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, menu_reply(true, removed_message));
        EXPECT_EQ(stand_ins.invocations(), removals);
        EXPECT_EQ(fs::exists(shortcut), c.shortcut_left);
    }
    // With reg missing as well, and the shortcut already gone.
    stand_ins.remove("reg");
    ScopedEnv appdata_env("APPDATA", u8(roaming));
    EXPECT_EQ(shell::uninstall_context_menu(), removed_message);
}

TEST_F(ContextMenuStandIns, Query)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> reg_body; // nothing: reg is missing
        bool installed;
    };
    // Only exit status 0 counts as installed; 1, any other failure and a reg that cannot start all
    // give false.
    const Case cases[] = {
        {"key present", "exit 0", true},
        {"key missing", "exit 1", false},
        {"other failure", "exit 2", false},
        {"reg cannot start", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(stand_ins.log_path());
        if (c.reg_body)
            stand_ins.add("reg", *c.reg_body);
        else
            stand_ins.remove("reg");
        EXPECT_EQ(shell::is_context_menu_installed(), c.installed);
        const std::vector<Invocation> expected{
            {"reg", {"query", R"(HKCU\Software\Classes\*\shell\VANOQuillet\command)"}}};
        // A reg that cannot start leaves no entry in the log.
        EXPECT_EQ(stand_ins.invocations(), c.reg_body ? expected : std::vector<Invocation>{});
    }
}

#else // wine's own reg, against the prefix's HKCU

// The key as `reg export` writes it: UTF-16 with a byte-order mark.
std::string exported(std::string_view key, const fs::path& file)
{
    // Returns the export's text, or an empty string when reg fails, which the final check uses for
    // keys that are gone.
    platform::ProcessSpec spec;
    spec.program = "reg";
    spec.args = {"export", std::string(key), u8(file), "/y"};
    auto run = platform::run(spec);
    if (!run || run->exit_code != 0)
        return {};
    const std::string bytes = platform::read_file(file).value_or("");
    std::u16string wide;
    // Starting at 2 skips the byte-order mark; each pair of bytes is one little-endian UTF-16
    // unit, and a final odd byte is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        wide += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    return core::utf16_to_utf8(wide);
}

// A .reg file writes a string value between quotes with '\' and '"' escaped.
std::string reg_file_string(std::string_view value)
{
    std::string out = "\"";
    for (const char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

TEST(ContextMenuWine, InstallQueryUninstallQuery)
{
    ScratchDir home;
    // The Korean folder name checks that a non-ASCII path reaches the registry values intact.
    const fs::path local = home / platform::path_from_utf8("로컬 local");
    const fs::path roaming = home / "roaming";
    ScopedEnv local_env("LOCALAPPDATA", u8(local));
    ScopedEnv appdata_env("APPDATA", u8(roaming));
    // No removal first: while the keys are missing, any instance that starts registers its
    // own copy, and the prefix's registry is shared by every test program.

    const auto reply = server::handle_install_menu();
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_EQ(reply.body, menu_reply(true, installed_message));
    EXPECT_TRUE(shell::is_context_menu_installed());

    const fs::path folder = local / "VANOQuillet";
    EXPECT_EQ(platform::read_file(folder / "vano.ico").value_or(""), shell::menu_icon_bytes());
    const std::string program = u8(folder / "vano-duvid.exe");
    EXPECT_TRUE(fs::exists(folder / "vano-duvid.exe"));

    struct Case {
        std::string_view key;
        std::string_view label;
        std::string_view placeholder;
    };
    const Case cases[] = {
        {file_key, "VANO Quillet로 공유하기", "%1"},
        {folder_key, "VANO Quillet로 폴더 공유하기", "%1"},
        {background_key, "이 폴더를 VANO Quillet로 공유하기", "%V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string text = exported(c.key, home / "export.reg");
        // Each exported key must hold the label as its default value (@=) and the Icon value with
        // the icon's path.
        EXPECT_NE(text.find("@=" + reg_file_string(c.label)), std::string::npos) << text;
        EXPECT_NE(text.find("\"Icon\"=" + reg_file_string(u8(folder / "vano.ico"))), std::string::npos) << text;
        const std::string command = "\"" + program + "\" \"" + std::string(c.placeholder) + "\"";
        // The CRLF after the `\command]` header ties this default value to the command subkey
        // rather than to the key itself.
        EXPECT_NE(text.find("\\command]\r\n@=" + reg_file_string(command)), std::string::npos) << text;
    }

    // Removal through the program's own switch: its message arrives as exact bytes.
    platform::ProcessSpec uninstall;
    uninstall.program = VANO_EXE_PATH;
    uninstall.args = {"--uninstall"};
    const auto removed = platform::run(uninstall);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->exit_code, 0);
    // The message ends with a single \n, not \r\n.
    EXPECT_EQ(removed->stdout_bytes, std::string(removed_message) + "\n");
    EXPECT_FALSE(shell::is_context_menu_installed());
    for (const auto& c : cases)
        EXPECT_EQ(exported(c.key, home / "export.reg"), "") << c.key;
}

#endif

} // namespace
