// The shared state as built, and the clock function.
#include "local_server.h"
#include "support/state_probe.h"

#include "config/selection.h"

#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Probe = server::ServerStateProbe;

// The view once the stored version is analysed (60 s at most).
server::SelectionView settled(server::ServerState& state)
{
    // Polls every 5 ms until the stored version's analysis is ready or 60 s pass. On timeout it
    // returns the last unready view, so the caller's checks fail instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto view = state.selection_view();
    while (!view.ready && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        view = state.selection_view();
    }
    return view;
}

TEST(ServerStateTest, NewStateHoldsIdleValuesAndAnalysesItsPathsLikeAnyVersion)
{
    test::TempConfigHome home;
    const auto file = home.dir() / "report.pdf";
    std::ofstream(file) << "%PDF-1.4";
    const std::vector<std::filesystem::path> paths{file, home.dir() / "missing.txt"};
    // Taken before construction, so a start instant stamped at any point during construction is no
    // earlier than this.
    const auto before = platform::monotonic_now();
    // The first analysis waits here until the test has looked at the state before it.
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    // The hook must be installed before start_analysis. Otherwise the first analysis could finish
    // unblocked, and the pending view below could already read ready.
    auto state = std::make_shared<server::ServerState>(std::string(test::TOKEN), paths);
    Probe::before_analysis(*state, [gate] { (void)gate.wait_for(60s); });
    state->start_analysis();

    EXPECT_EQ(state->token(), test::TOKEN);
    EXPECT_GE(state->start_instant(), before);
    const auto pending = state->selection_view();
    EXPECT_EQ(pending.paths, paths);
    EXPECT_EQ(pending.version, 1u);
    EXPECT_FALSE(pending.ready);
    // While version 1 is still being analysed, a start naming that very version is refused as
    // not_ready, not as a changed selection.
    EXPECT_EQ(server::ServerState::start_job(state, 1).check, server::StartCheck::not_ready);
    EXPECT_EQ(state->config_snapshot(), config::load_config());
    EXPECT_EQ(Probe::job(*state).lock().value(), server::JobState::make_new());
    const auto& n = Probe::counters(*state);
    // The counters are shared pointers to atomics. All five start at zero, and so does the
    // activity mark checked next.
    for (const auto& c : {n.zip_done_bytes, n.zip_total_bytes, n.upload_sent_bytes, n.upload_total_bytes,
                          n.upload_started_ms})
        EXPECT_EQ(c->load(), 0u);
    EXPECT_EQ(state->last_seen_ms(), 0u);
    EXPECT_FALSE(state->page_seen());
    EXPECT_FALSE(state->quit_requested());
    // Each counter is an allocation of its own.
    EXPECT_NE(n.zip_done_bytes.get(), n.zip_total_bytes.get());

    // Releasing the gate lets the held analysis run. The same state then reports version 1 as
    // ready, with the target analyze_selection gives for both paths, the missing one included.
    go.set_value();
    const auto selection = settled(*state);
    EXPECT_TRUE(selection.ready);
    EXPECT_EQ(selection.paths, paths);
    EXPECT_EQ(selection.target, config::analyze_selection(paths));
    EXPECT_EQ(selection.version, 1u);
    EXPECT_EQ(server::ServerState::start_job(state, 1).check, server::StartCheck::go);

    // No paths: nothing to analyse, ready at once.
    EXPECT_TRUE(server::ServerState::create(std::string(test::TOKEN), {})->selection_view().ready);
}

TEST(ServerStateTest, ElapsedMillisecondsDropTheFractionAndNeverWrap)
{
    // A single base instant keeps every case exact. The fraction is dropped: 1'999'999 ns gives 1
    // ms, and 12'000'500 us (12.0005 s) gives 12'000. A start ahead of now gives 0 rather than a
    // wrapped unsigned value.
    const auto t0 = platform::monotonic_now();
    struct Case {
        std::string_view name;
        std::chrono::nanoseconds offset; // now - start
        std::uint64_t ms;
    };
    const Case cases[] = {
        {"same instant", 0ns, 0},
        {"1.999 ms", 1'999'999ns, 1},
        {"2 ms", 2ms, 2},
        {"12.0005 s", 12'000'500us, 12'000},
        {"start in the future", -5ms, 0},
        {"start just ahead", -1ns, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(server::elapsed_ms_between(t0, t0 + c.offset), c.ms);
    }
}

TEST(ServerStateTest, PoisonedLocksFallBack)
{
    test::TempConfigHome home;
    server::ServerState state(std::string(test::TOKEN), {});
    Probe::job(state).lock()->phase = "zipping";
    Probe::config(state).lock()->api_key = "held";
    // Fills each store first, so the empty or default reads after poisoning show the fallback and
    // not the untouched initial values.
    state.merge_into_selection({home.dir()}, server::MergeMode::append);
    Probe::job(state).poison_for_test();
    Probe::config(state).poison_for_test();
    Probe::poison_selection(state);
    EXPECT_EQ(state.job_view(), server::JobState::make_new());
    EXPECT_FALSE(state.job_busy());
    EXPECT_EQ(state.config_snapshot(), config::DesktopConfig::defaults());
    const auto selection = state.selection_view();
    EXPECT_TRUE(selection.paths.empty());
    EXPECT_EQ(selection.target, config::analyze_selection({}));
    EXPECT_TRUE(selection.ready);

    // Writers leave a poisoned value alone.
    const auto stored = Probe::stored_paths(state);
    // Uses replace with a differently spelled path. The stored list must still match the snapshot
    // taken before, so a poisoned selection takes no write.
    state.merge_into_selection({home.dir() / "."}, server::MergeMode::replace);
    EXPECT_EQ(Probe::stored_paths(state), stored);
    state.replace_config(config::DesktopConfig::defaults());
    EXPECT_EQ(Probe::config(state).lock()->api_key, "held");
}

// A job handle frees the one slot itself: dropped before its last write, as when no
// thread could be started for it, it also ends the record as "error".
TEST(ServerStateTest, JobHandleFreesTheSlot)
{
    test::TempConfigHome home;
    auto state = std::make_shared<server::ServerState>(std::string(test::TOKEN), std::vector<std::filesystem::path>{});
    const auto target = config::analyze_selection({});
    {
        // begin_job returns a handle that tests as true only when it got the single job slot. The
        // job starts in "uploading" because the empty target needs no zip.
        auto job = server::ServerState::begin_job(state, target);
        ASSERT_TRUE(job);
        EXPECT_TRUE(state->job_running());
        EXPECT_EQ(state->job_view().phase, "uploading");
        EXPECT_FALSE(server::ServerState::begin_job(state, target)) << "one job at a time";
    }
    // Dropping the handle without finish frees the slot and ends the record as "error" with the
    // not-started message.
    EXPECT_FALSE(state->job_running());
    const auto dropped = state->job_view();
    EXPECT_EQ(dropped.phase, "error");
    EXPECT_EQ(dropped.error, std::string(server::JOB_NOT_STARTED_MESSAGE));

    auto job = server::ServerState::begin_job(state, target);
    ASSERT_TRUE(job);
    // finish writes the record through the callback and frees the slot. Moving the handle out and
    // destroying the new owner then checks that neither handle overwrites the "done" phase.
    job->finish([](server::JobState& record) { record.phase = "done"; });
    EXPECT_FALSE(state->job_running());
    { auto moved = std::move(*job); }
    EXPECT_EQ(state->job_view().phase, "done") << "a finished job's handle writes nothing more";
}

// The first poll of a new job shows its own figures, whatever the last job left in the
// counters.
TEST(ServerStateTest, NewJobShowsItsOwnFiguresFromTheStart)
{
    test::TempConfigHome home;
    struct Case {
        std::string_view name;
        bool needs_zip;
        std::string_view detail;
    };
    const Case cases[] = {
        {"zipping", true, "자동 ZIP 압축 중... (0.0MB / 3.0MB)"},
        {"uploading", false, "서버 전송 중... 0.0MB / 3.0MB (0.0 MB/s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<server::ServerState>(std::string(test::TOKEN), std::vector<std::filesystem::path>{});
        const auto& n = Probe::counters(*state);
        // Leaves 7 MiB in every counter as if a previous job had run. The job's target is 3 MiB (3
        // << 20).
        for (const auto& left : {n.zip_done_bytes, n.zip_total_bytes, n.upload_sent_bytes, n.upload_total_bytes})
            left->store(std::uint64_t{7} << 20);
        config::TargetSummary target;
        target.raw_bytes = std::uint64_t{3} << 20;
        target.needs_zip = c.needs_zip;
        auto job = server::ServerState::begin_job(state, target);
        ASSERT_TRUE(job);
        const auto view = state->job_view();
        // needs_zip alone chooses the first phase. Either way the first view reads 0 % and 0.0MB
        // of 3.0MB, never the 7 MiB left behind.
        EXPECT_EQ(view.phase, c.needs_zip ? "zipping" : "uploading");
        EXPECT_EQ(view.percent, 0.0);
        EXPECT_EQ(view.detail_text, c.detail);
        // Each case builds its own state, so finishing here only closes this case's job.
        job->finish([](server::JobState& record) { record.phase = "done"; });
    }
}

} // namespace
