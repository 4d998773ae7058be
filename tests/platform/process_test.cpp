/*
 * Tests platform::run and platform::ChildProcess mostly by starting this same binary as the child,
 * steered by environment variables. child_hook reads VANO_PROCESS_CHILD during static
 * initialisation and, in each recognised mode, echoes its arguments or input, writes output gated
 * on a file, floods both streams, or runs itself again with its input closed; every mode then
 * exits with the code in VANO_PROCESS_EXIT. Tests set these variables through ScopedEnv, build the
 * spec with self_spec, and compare exit codes and captured bytes, often split back into arguments
 * by split_nul. POSIX-only tests check the signal state children start with and the codes of
 * signal deaths; a Windows-only test checks that program names are never searched for.
 */
#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/stdio.h"
#include "platform/unicode.h"

#include "support/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include "platform/args.h"
#else
#include <csignal>
#include <cstdint>
#include <functional>
#include <pthread.h>
#endif

namespace {

// This test binary doubles as the child: with VANO_PROCESS_CHILD set it does what the
// variable says and exits before any test runs.
constexpr const char* child_var = "VANO_PROCESS_CHILD";
// Parsed with atoi when the child ends, so "7" gives exit code 7; if the variable is unset the
// code is 0.
constexpr const char* exit_var = "VANO_PROCESS_EXIT";
// "two-lines": the file whose appearance lets the second line go.
constexpr const char* go_var = "VANO_PROCESS_GO";
// "mark-after-go": the file it creates once the go file has appeared.
constexpr const char* mark_var = "VANO_PROCESS_MARK";
// 262144 bytes per stream; the chatty loop sends 4096-byte chunks, so it runs 64 rounds, each
// writing one chunk to the error stream and then one to the output.
constexpr std::size_t chatty_bytes = 256 << 10;

// Returns the arguments without the program name, for echo-args to send back.
std::vector<std::string> own_arguments()
{
#ifdef _WIN32
    // CommandLineToArgvW: a parser independent of the quoting under test.
    return platform::command_line_args();
#else
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::istringstream parts(all);
    // Each NUL ends one field, so an empty argument shows up as an empty field between two NULs,
    // and the NUL after the last argument adds no extra field.
    for (std::string arg; std::getline(parts, arg, '\0');)
        args.push_back(arg);
    // Drops argv[0], the program path, which the tests never pass in.
    if (!args.empty())
        args.erase(args.begin());
    return args;
#endif
}

// Runs before main when this binary starts. If the variable is unset it returns 0 and the tests
// run normally; otherwise it always ends in std::exit, so no test runs in the child.
[[maybe_unused]] const int child_hook = [] {
    const auto mode = platform::env_var(child_var);
    if (!mode)
        return 0;
    if (*mode == "echo-args" || *mode == "echo-args-to-stderr") {
        // Both writers have the same signature, so one pointer serves either stream.
        const auto put = *mode == "echo-args" ? platform::write_stdout : platform::write_stderr;
        for (const auto& a : own_arguments()) {
            put(a);
            // A view of length one is needed because a plain "\0" literal would give an empty
            // view; the NUL after every argument lets the parent recover empty ones and ones with
            // spaces.
            put(std::string_view("\0", 1));
        }
    } else if (*mode == "echo-stdin") {
        char buf[4096];
        // fread returns 0 at end of input or on error, which ends the copy; each block goes out as
        // soon as it is read.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;)
            (void)platform::write_stdout(std::string_view(buf, n));
    } else if (*mode == "two-lines") {
        (void)platform::write_stdout("one\n");
        // Unset gives an empty path. The loop polls every 5 ms and writes "two" after two minutes
        // even without the file, so a lost file cannot leave the parent waiting forever.
        const auto go = platform::path_from_utf8(platform::env_var(go_var).value_or(""));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!std::filesystem::exists(go) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)platform::write_stdout("two\n");
    } else if (*mode == "mark-after-go") {
        const auto go = platform::path_from_utf8(platform::env_var(go_var).value_or(""));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!std::filesystem::exists(go) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Opens the mark file and writes one byte; the detached-child test watches for this file.
        std::ofstream(platform::path_from_utf8(platform::env_var(mark_var).value_or(""))).put('x');
    } else if (*mode == "run-without-stdin") {
        // The first pipe that run() makes then gets descriptor 0 on POSIX: that of the
        // output when only the output is captured, that of the error stream when only it is.
        std::fclose(stdin);
        // The grandchild is this binary again, so it inherits this variable and echoes its single
        // argument, which the parent finds through the captured output.
        platform::set_env_var(child_var, "echo-args");
        platform::ProcessSpec spec;
        spec.program = platform::path_to_utf8(platform::current_exe_path().value_or(""));
        spec.args = {"through the first descriptor"};
        spec.stderr_mode = platform::OutputMode::inherit;
        const auto result = platform::run(spec);
        (void)platform::write_stdout(result ? result->stdout_bytes : result.error());
        platform::set_env_var(child_var, "echo-args-to-stderr");
        spec.args = {"errors through the first descriptor"};
        // Output is now inherited, so the grandchild's echo goes only through the captured error
        // pipe, and this process writes it on its own output.
        spec.stdout_mode = platform::OutputMode::inherit;
        spec.stderr_mode = platform::OutputMode::capture;
        const auto errors = platform::run(spec);
        (void)platform::write_stdout(errors ? errors->stderr_bytes : errors.error());
    } else if (*mode == "chatty") {
        // Far more than a pipe holds, on both streams in turn: a parent that drains one
        // stream before the other would deadlock.
        const std::string chunk(4096, 'x');
        for (std::size_t sent = 0; sent < chatty_bytes; sent += chunk.size()) {
            (void)platform::write_stderr(chunk);
            (void)platform::write_stdout(chunk);
        }
    }
    const auto code = platform::env_var(exit_var);
    // atoi gives 0 for text that is not a number.
    std::exit(code ? std::atoi(code->c_str()) : 0);
}();

// Each NUL ends a field; bytes after the last NUL are dropped. "a\0\0" gives {"a", ""}, and "abc"
// with no NUL gives {}.
std::vector<std::string> split_nul(const std::string& bytes)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            out.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

platform::ProcessSpec self_spec()
{
    auto exe = platform::current_exe_path();
    // EXPECT, not ASSERT, since the function returns a value; a missing path leaves program empty
    // and the later run fails the test.
    EXPECT_TRUE(exe.has_value());
    platform::ProcessSpec spec;
    spec.program = exe ? platform::path_to_utf8(*exe) : std::string();
    return spec;
}

TEST(Process, ArgumentsArriveUnchanged)
{
    test_support::ScopedEnv mode(child_var, "echo-args");
    // The arguments cover what command-line quoting must keep intact: an empty one, spaces, a tab,
    // quotes, backslashes before a quote and at the end, non-ASCII text, a percent sign and a
    // quoted path.
    const std::vector<std::string> args{
        "", "plain", "a b", "tab\there", R"(quote"inside)", R"(back\"slash)", R"(trail\)", R"(trail space\)",
        R"(two\\)", "한글 인자", "%1", R"("C:\Users\a b\vano-duvid.exe" "%V")", R"(C:\Program Files\x)",
    };
    auto spec = self_spec();
    spec.args = args;
    auto result = platform::run(spec);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    // Equality also checks the count and order, so a dropped empty argument fails.
    EXPECT_EQ(split_nul(result->stdout_bytes), args);
}

TEST(Process, StreamsExitCodesAndStartFailures)
{
    // Each line holds a 3-byte UTF-8 syllable, so non-ASCII bytes must pass through. The 30000
    // lines total 288890 bytes: 150000 for the fixed text and newlines plus 138890 digits.
    std::string big_input;
    for (int i = 0; i < 30000; ++i)
        big_input += "줄 " + std::to_string(i) + "\n";
    struct Case {
        std::string_view name;
        std::string mode;
        std::string exit_code;
        platform::StdinMode stdin_mode;
        std::string input;
        std::size_t expect_out;
        std::size_t expect_err;
    };
    // "silent" matches no branch of child_hook, so that child writes nothing and exits with the
    // given code.
    const Case cases[] = {
        {"piped input read back", "echo-stdin", "0", platform::StdinMode::pipe, big_input, big_input.size(), 0},
        {"null device reads as empty", "echo-stdin", "0", platform::StdinMode::null_device, {}, 0, 0},
        {"empty pipe input", "echo-stdin", "0", platform::StdinMode::pipe, {}, 0, 0},
        {"both streams drained at once", "chatty", "7", platform::StdinMode::null_device, {}, chatty_bytes,
         chatty_bytes},
        {"exit code passed on", "silent", "3", platform::StdinMode::null_device, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are restored at the end of each iteration, so one case's mode never
        // reaches the next.
        test_support::ScopedEnv mode(child_var, c.mode);
        test_support::ScopedEnv code(exit_var, c.exit_code);
        auto spec = self_spec();
        spec.stdin_mode = c.stdin_mode;
        spec.stdin_bytes = c.input;
        auto result = platform::run(spec);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->exit_code, std::atoi(c.exit_code.c_str()));
        EXPECT_FALSE(result->stdin_error);
        EXPECT_EQ(result->stdout_bytes.size(), c.expect_out);
        EXPECT_EQ(result->stderr_bytes.size(), c.expect_err);
        // The chatty case checks only sizes, since its two streams hold the same filler byte.
        if (c.mode == "echo-stdin") {
            EXPECT_EQ(result->stdout_bytes, c.input);
        }
    }
}

// A program started without standard input still has every stream of its children read.
TEST(Process, RunsChildrenWhenItsOwnInputIsClosed)
{
    test_support::ScopedEnv mode(child_var, "run-without-stdin");
    // Three generations: this test, a child with its input closed, and the two grandchildren it
    // runs.
    auto result = platform::run(self_spec());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 0);
    // Each grandchild output ends in a NUL, so the child's two writes split into these two entries
    // in order.
    EXPECT_EQ(split_nul(result->stdout_bytes),
              (std::vector<std::string>{"through the first descriptor", "errors through the first descriptor"}))
        << result->stdout_bytes;
}

// Lines come as the child writes them, and the end of its output is told from a time-out.
TEST(ChildProcess, ReadsLinesAsTheyComeUntilTheOutputEnds)
{
    test_support::ScratchDir dir;
    test_support::ScopedEnv mode(child_var, "two-lines");
    test_support::ScopedEnv go(go_var, platform::path_to_utf8(dir / "go"));
    test_support::ScopedEnv code(exit_var, "5");
    const auto exe = platform::current_exe_path();
    ASSERT_TRUE(exe);
    // No arguments are needed; the mode and the go file come from the environment the child
    // inherits.
    auto child = platform::ChildProcess::start(*exe, {});
    ASSERT_TRUE(child) << child.error();
    EXPECT_NE(child->pid(), 0u);
    const auto limit = std::chrono::minutes(2);
    // The first line arrives while the child is still polling for the go file, so lines are
    // delivered as written, not only after the child exits.
    EXPECT_EQ(child->read_stdout_line(limit).value_or("(none)"), "one\n");
    // Creating the file releases the child's second line.
    std::ofstream(dir / "go").put('x');
    EXPECT_EQ(child->read_stdout_line(limit).value_or("(none)"), "two\n");
    // The child writes nothing more and exits, so this read must report end of output, not a
    // two-minute wait.
    const auto end = child->read_stdout_line(limit);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), "standard output ended before a line feed");
    // The 5 comes from exit_var set above.
    EXPECT_EQ(child->wait_for(limit), 5);
}

TEST(Process, MissingProgramGivesTheOsErrorText)
{
    // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
    platform::ProcessSpec spec;
    // A bare name with no directory, so no file of that name is expected next to the test.
    spec.program = "vano-no-such-program";
    auto result = platform::run(spec);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().ends_with(" (os error 2)")) << result.error();
}

TEST(Process, InputToAChildThatNeverReadsFailsWithoutWaiting)
{
    test_support::ScopedEnv mode(child_var, "silent");
    auto spec = self_spec();
    spec.stdin_mode = platform::StdinMode::pipe;
    // 8 MiB to a child that exits without reading; run must report a write error on input instead
    // of blocking. Both output streams are inherited so that only the input pipe is involved.
    spec.stdin_bytes = std::string(8 << 20, 'x');
    spec.stdout_mode = platform::OutputMode::inherit;
    spec.stderr_mode = platform::OutputMode::inherit;
    auto result = platform::run(spec);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->stdin_error);
    EXPECT_TRUE(result->stdin_error->find("(os error ") != std::string::npos) << *result->stdin_error;
    EXPECT_FALSE(result->exit_code);
}

#ifdef _WIN32
// Windows never searches for a program: a copy of this binary in the current folder starts
// only by its full path; any other name of it is a program not found.
TEST(Process, OnlyAFullPathStartsAProgramOfOurOwn)
{
    test_support::ScratchDir dir;
    const auto self = platform::current_exe_path();
    ASSERT_TRUE(self);
    // The copy starts as the "silent" child, so the full-path case exits with 0.
    std::filesystem::copy_file(*self, dir / "helper.exe");
    const auto old_cwd = std::filesystem::current_path();
    // Relative names in the cases now point at the copy; the old folder is restored at the end.
    std::filesystem::current_path(dir.path());
    // The drive letter and colon, such as "C:", so drive + "helper.exe" is a drive-relative name.
    const std::string drive = platform::path_to_utf8(dir.path()).substr(0, 2);
    test_support::ScopedEnv mode(child_var, "silent");
    struct Case {
        std::string name;
        bool starts;
    };
    // "reg.exe" and "REG" are names that would only be found by searching the system folders.
    const Case cases[] = {
        {platform::path_to_utf8(dir / "helper.exe"), true},
        {"helper.exe", false},
        {"helper", false},
        {".\\helper.exe", false},
        {drive + "helper.exe", false},
        {"reg.exe", false},
        {"REG", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ProcessSpec spec;
        spec.program = c.name;
        const auto result = platform::run(spec);
        EXPECT_EQ(result.has_value(), c.starts);
        if (result)
            EXPECT_EQ(result->exit_code, 0);
        else
            EXPECT_TRUE(result.error().ends_with(" (os error 2)")) << result.error();
    }
    std::filesystem::current_path(old_cwd);
}
#endif

#ifndef _WIN32
// Blocks and ignores signals for as long as it lives; the mask is the calling thread's,
// the dispositions the whole process's.
class SignalsSetAside {
public:
    SignalsSetAside()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        // Blocked in the calling thread only; the child must not inherit this mask.
        for (const int sig : {SIGUSR1, SIGTERM, SIGCHLD, SIGPIPE})
            sigaddset(&blocked, sig);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &m_old_mask);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        // The old actions are saved per index so the destructor can put each back.
        for (std::size_t i = 0; i < std::size(ignored); ++i)
            ::sigaction(ignored[i], &ignore, &m_old_actions[i]);
    }
    ~SignalsSetAside()
    {
        // Dispositions are restored before the mask, so a signal that was pending does not find
        // SIG_IGN still set when it is unblocked.
        for (std::size_t i = 0; i < std::size(ignored); ++i)
            ::sigaction(ignored[i], &m_old_actions[i], nullptr);
        ::pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
    }
    // Copying is deleted since each copy's destructor would restore the saved state again.
    SignalsSetAside(const SignalsSetAside&) = delete;
    SignalsSetAside& operator=(const SignalsSetAside&) = delete;

private:
    // SIGPIPE is both blocked and ignored, so it checks both settings.
    static constexpr int ignored[] = {SIGHUP, SIGINT, SIGUSR2, SIGPIPE};
    sigset_t m_old_mask{};
    struct sigaction m_old_actions[std::size(ignored)] {};
};

TEST(Process, ChildrenStartWithDefaultSignals)
{
    // grep prints its own SigBlk and SigIgn lines from its status file, the blocked and ignored
    // sets as hexadecimal masks.
    const std::vector<std::string> args = {"-E", "^Sig(Blk|Ign):", "/proc/self/status"};
    struct Case {
        std::string_view name;
        std::function<std::string()> child_status;
    };
    const Case cases[] = {
        {"run",
         [&] {
             platform::ProcessSpec spec;
             spec.program = "/bin/grep";
             spec.args = args;
             const auto result = platform::run(spec);
             EXPECT_TRUE(result) << (result ? "" : result.error());
             return result ? result->stdout_bytes : std::string();
         }},
        {"watched child",
         [&] {
             auto child = platform::ChildProcess::start("/bin/grep", args);
             EXPECT_TRUE(child) << (child ? "" : child.error());
             if (!child)
                 return std::string();
             std::string lines;
             // Two lines: SigBlk comes before SigIgn in the status file, matching the parse below.
             for (int i = 0; i < 2; ++i) {
                 const auto line = child->read_stdout_line(std::chrono::seconds(60));
                 EXPECT_TRUE(line) << (line ? "" : line.error());
                 if (line)
                     lines += *line;
             }
             EXPECT_EQ(child->wait_for(std::chrono::seconds(60)), 0);
             return lines;
         }},
    };
    // glibc's spawn leaves its two reserved signals (32 and 33) ignored; no program can
    // use them.
    const std::uint64_t glibc_reserved = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string status;
        // A fresh thread keeps the changed mask out of the test thread; the process-wide
        // dispositions are put back when aside is destroyed, before join returns.
        std::thread([&] {
            const SignalsSetAside aside;
            status = c.child_status();
        }).join();
        std::istringstream lines(status);
        std::string blocked_name, ignored_name;
        // All bits set, so a failed parse leaves a value that fails the checks.
        std::uint64_t blocked = ~0ull, ignored = ~0ull;
        lines >> blocked_name >> std::hex >> blocked >> ignored_name >> ignored;
        EXPECT_EQ(blocked_name, "SigBlk:") << status;
        EXPECT_EQ(ignored_name, "SigIgn:") << status;
        EXPECT_EQ(blocked, 0u) << status;
        // Bit n-1 stands for signal n, so bits 31 and 32 are signals 32 and 33.
        EXPECT_EQ(ignored & ~glibc_reserved, 0u) << status;
    }
}

// A child ended by a signal reports 128 plus the signal's number, as a shell would.
TEST(Process, ChildEndedByASignalGives128PlusItsNumber)
{
    platform::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "kill -TERM $$"};
    const auto ran = platform::run(spec);
    ASSERT_TRUE(ran) << ran.error();
    // SIGTERM is 15 on Linux, so the expected code is 143; SIGKILL below gives 137.
    EXPECT_EQ(ran->exit_code, 128 + SIGTERM);

    auto watched = platform::ChildProcess::start("/bin/sh", {"-c", "kill -KILL $$"});
    ASSERT_TRUE(watched) << watched.error();
    EXPECT_EQ(watched->wait_for(std::chrono::minutes(1)), 128 + SIGKILL);
}

#endif

// run() returns once a detached child has started, however long the child goes on.
TEST(Process, DetachedChildRunsOnWithoutBeingWaitedFor)
{
    test_support::ScratchDir dir;
    test_support::ScopedEnv mode(child_var, "mark-after-go");
    test_support::ScopedEnv go(go_var, platform::path_to_utf8(dir / "go"));
    test_support::ScopedEnv mark(mark_var, platform::path_to_utf8(dir / "mark"));
    platform::ProcessSpec spec = self_spec();
    spec.wait = platform::WaitMode::detach;
    spec.stdout_mode = platform::OutputMode::inherit;
    spec.stderr_mode = platform::OutputMode::inherit;
    // The spec is copied into the task, so the future stays valid once this scope moves on.
    auto started = std::async(std::launch::async, [spec] { return platform::run(spec); });
    const bool returned = started.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    std::ofstream(dir / "go").put('x'); // lets a child that was waited for end, too
    EXPECT_TRUE(returned) << "run() waited for the detached child";
    const auto result = started.get();
    ASSERT_TRUE(result) << result.error();
    // A detached child is not waited for, so no exit code is expected.
    EXPECT_FALSE(result->exit_code);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The child writes the mark only after the go file exists; poll for it for up to two minutes.
    while (!std::filesystem::exists(dir / "mark") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(std::filesystem::exists(dir / "mark")) << "the detached child never ran";
}

TEST(Process, DetachedChildMayNotHaveCapturedStreams)
{
    platform::ProcessSpec spec = self_spec();
    spec.wait = platform::WaitMode::detach;
    // The output modes are left as self_spec gives them rather than set to inherit as in the test
    // above, and run is expected to refuse the spec.
    EXPECT_FALSE(platform::run(spec));
}

} // namespace
