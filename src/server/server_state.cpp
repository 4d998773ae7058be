#include "server/server_state.h"

#include "config/path_keys.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "server/progress.h"

#include <chrono>
#include <unordered_set>
#include <utility>

namespace server {
namespace {

Counter new_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

} // namespace

ServerState::ServerState(std::string token_, std::vector<std::filesystem::path> paths_)
    : m_token(std::move(token_)),
      m_start(platform::monotonic_now()),
      m_counters{new_counter(), new_counter(), new_counter(), new_counter(), new_counter()},
      m_config(config::load_config()),
      m_job(JobState::make_new())
{
    auto sel = m_selection.lock();
    // Until version 1 is analysed, readers see the empty selection's summary, not ready.
    sel->target = config::analyze_selection({});
    if (paths_.empty())
        sel->analysed_version = sel->version;
    sel->paths = std::move(paths_);
}

SharedState ServerState::create(std::string token, std::vector<std::filesystem::path> paths)
{
    auto state = std::make_shared<ServerState>(std::move(token), std::move(paths));
    state->start_analysis();
    return state;
}

void ServerState::start_analysis()
{
    {
        auto lock = m_selection.lock();
        if (lock.poisoned() || lock->analysing || lock->analysed_version == lock->version)
            return;
        lock->analysing = true;
    }
    // The thread holds the state: it may outlive the accept loop and every request.
    auto self = weak_from_this().lock();
    const bool started = self && platform::start_detached_thread([self]() mutable { self->analyse_until_ready(); });
    if (!started)
        analyse_until_ready(); // no thread to be had: the caller waits instead
}

std::uint64_t elapsed_ms(MonoInstant start) { return elapsed_ms_between(start, platform::monotonic_now()); }

std::uint64_t elapsed_ms_between(MonoInstant start, MonoInstant now)
{
    const auto d = now - start;
    if (d.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void ServerState::touch_activity() { m_last_seen_ms.store(elapsed_ms(m_start)); }

config::DesktopConfig ServerState::config_snapshot() { return m_config.snapshot_or(config::DesktopConfig::defaults()); }

void ServerState::replace_config(config::DesktopConfig cfg)
{
    auto lock = m_config.lock();
    if (!lock.poisoned())
        lock.value() = std::move(cfg);
}

void ServerState::forget_account()
{
    auto lock = m_config.lock();
    if (lock.poisoned())
        return;
    lock->api_key.clear();
    lock->username.clear();
    lock->org_name.clear();
    lock->admin_name.clear();
}

void ServerState::forget_api_key()
{
    auto lock = m_config.lock();
    if (!lock.poisoned())
        lock->api_key.clear();
}

SelectionView ServerState::selection_view()
{
    {
        auto lock = m_selection.lock();
        if (!lock.poisoned())
            return view_of(lock.value());
    }
    // Analysed after the lock is released: no lock is held across file work.
    return SelectionView{{}, config::analyze_selection({}), {}, {}, 0, true};
}

SelectionView ServerState::view_of(const Selection& sel)
{
    return SelectionView{sel.paths,   sel.target,  sel.items, sel.item_scans, sel.version,
                         sel.analysed_version == sel.version, sel.started_version == sel.version};
}

SelectionVersion ServerState::selection_version()
{
    auto lock = m_selection.lock();
    if (lock.poisoned())
        return SelectionVersion{0, true};
    return SelectionVersion{lock->version, lock->analysed_version == lock->version};
}

config::SelectionAnalysis ServerState::analyse(const std::vector<std::filesystem::path>& paths,
                                               const ScanStore& known, ScanStore& found)
{
    return config::analyze_selection_items(paths, [&](const std::filesystem::path& p) {
        auto key = config::path_key(p);
        if (const auto it = known.find(key); it != known.end())
            return it->second;
        if (const auto it = found.find(key); it != found.end())
            return it->second;
        return found.emplace(std::move(key), config::scan_item(p)).first->second;
    });
}

void ServerState::keep_scans(Selection& sel, ScanStore&& found)
{
    if (found.empty())
        return;
    std::unordered_set<std::string> selected;
    for (const auto& p : sel.paths)
        selected.insert(config::path_key(p));
    for (auto& [key, scan] : found)
        if (selected.contains(key))
            sel.scans.insert_or_assign(key, std::move(scan));
}

std::uint64_t ServerState::store_paths(Selection& sel, std::vector<std::filesystem::path>&& paths)
{
    sel.paths = std::move(paths);
    std::unordered_set<std::string> selected;
    for (const auto& p : sel.paths)
        selected.insert(config::path_key(p));
    std::erase_if(sel.scans, [&](const auto& entry) { return !selected.contains(entry.first); });
    return ++sel.version;
}

config::TargetSummary ServerState::replace_selection(std::vector<std::filesystem::path> paths)
{
    // A pick is the user choosing afresh: every item is scanned as it is now.
    ScanStore found;
    auto analysis = analyse(paths, {}, found);
    {
        auto lock = m_selection.lock();
        if (!lock.poisoned()) {
            const auto version = store_paths(lock.value(), std::move(paths));
            keep_scans(lock.value(), std::move(found));
            lock->target = analysis.target;
            lock->items = std::move(analysis.items);
            lock->item_scans = std::move(analysis.scans);
            lock->analysed_version = version;
        }
    }
    {
        auto lock = m_job.lock();
        // A running job keeps its record: the page goes on showing its progress and then
        // its link, and start-upload refuses until it has ended.
        if (!lock.poisoned() && !lock->is_busy() && !job_running())
            lock.value() = JobState::make_new();
    }
    return std::move(analysis.target);
}

void ServerState::merge_into_selection(const std::vector<std::filesystem::path>& incoming, MergeMode mode)
{
    bool next_selection = false;
    {
        auto lock = m_selection.lock();
        if (lock.poisoned())
            return;
        // What a job has sent is never added to: the incoming paths begin the next selection.
        // A burst of hand-offs before any start (a multi-select) still gathers into one.
        next_selection = lock->started_version == lock->version;
        if (next_selection)
            mode = MergeMode::replace;
        auto merged = config::merge_paths(lock->paths, incoming, mode);
        // The same selection handed over again: a start of the version shown stays valid.
        if (config::same_path_list(merged, lock->paths))
            return;
        (void)store_paths(lock.value(), std::move(merged));
    }
    start_analysis();
    // The outcome of the share that went out stays until the page leaves it (clear-job), so
    // that its link shows even when the job ended just before this hand-off.
    if (!next_selection)
        clear_finished_job();
}

void ServerState::clear_finished_job()
{
    auto lock = m_job.lock();
    if (!lock.poisoned() && (lock->phase == "done" || lock->phase == "error"))
        lock.value() = JobState::make_new();
}

void ServerState::analyse_again(const std::filesystem::path& changed)
{
    {
        auto lock = m_selection.lock();
        if (lock.poisoned())
            return;
        lock->scans.erase(config::path_key(changed));
        // The paths stay; the version tells the page that their analysis is a new one.
        const bool started = lock->started_version == lock->version;
        ++lock->version;
        if (started)
            lock->started_version = lock->version;
    }
    start_analysis();
}

void ServerState::request_quit() { (void)quit_if_idle([] { return true; }); }

bool ServerState::quit_if_idle(const std::function<bool()>& idle)
{
    {
        std::lock_guard hold(m_lifecycle);
        if (!m_quitting.load()) {
            if (!idle())
                return false;
            m_quitting.store(true);
            // The announcement goes in the same step: a newcomer reading it from here on
            // would only be refused.
            if (m_quit_hook)
                m_quit_hook();
        }
    }
    m_quit.store(true);
    return true;
}

bool ServerState::accept_unless_quitting(const std::function<void()>& accept)
{
    std::lock_guard hold(m_lifecycle);
    if (m_quitting.load())
        return false;
    accept();
    return true;
}

void ServerState::analyse_until_ready()
{
    for (;;) {
        std::vector<std::filesystem::path> paths;
        std::uint64_t version = 0;
        ScanStore known;
        {
            auto lock = m_selection.lock();
            if (lock.poisoned())
                return;
            if (lock->analysed_version == lock->version) {
                lock->analysing = false;
                return;
            }
            paths = lock->paths;
            version = lock->version;
            known = lock->scans;
        }
        if (m_before_analysis)
            m_before_analysis();
        ScanStore found;
        auto analysis = analyse(paths, known, found);
        auto lock = m_selection.lock();
        if (lock.poisoned())
            return;
        keep_scans(lock.value(), std::move(found));
        // A change stored meanwhile is analysed on the next round, with these scans kept.
        if (lock->version == version) {
            lock->target = std::move(analysis.target);
            lock->items = std::move(analysis.items);
            lock->item_scans = std::move(analysis.scans);
            lock->analysed_version = version;
        }
    }
}

StartedJob ServerState::start_job(const SharedState& state, std::optional<std::uint64_t> shown)
{
    ServerState& s = *state;
    const std::uint64_t id = ++s.m_last_job_id;
    StartedJob out;
    std::uint64_t unmarked = 0;
    bool poisoned = false;
    {
        auto lock = s.m_selection.lock();
        poisoned = lock.poisoned();
        if (poisoned) {
            out.check = StartCheck::nothing_to_send;
        } else {
            out.selection = view_of(lock.value());
            const auto& target = out.selection.target;
            if (!out.selection.ready)
                out.check = StartCheck::not_ready;
            else if (shown && *shown != out.selection.version)
                out.check = StartCheck::changed;
            else if (target.kind == config::TargetKind::Empty || !target.valid)
                out.check = StartCheck::nothing_to_send;
            else if (!s.claim_job_slot(id))
                out.check = StartCheck::busy;
            else // in the hold that checked it: a hand-off after this sees the version as sent
                unmarked = std::exchange(lock->started_version, lock->version);
        }
    }
    if (poisoned)
        out.selection = s.selection_view(); // its fallback: no selection
    if (out.check != StartCheck::go)
        return out;
    auto job = begin_claimed_job(state, id, out.selection.target);
    if (job) {
        out.job.emplace(std::move(*job));
        return out;
    }
    out.check = StartCheck::busy;
    auto lock = s.m_selection.lock();
    if (!lock.poisoned() && lock->started_version == out.selection.version)
        lock->started_version = unmarked;
    return out;
}

bool ServerState::claim_job_slot(std::uint64_t job_id)
{
    std::uint64_t free = 0;
    return m_running_job.compare_exchange_strong(free, job_id);
}

std::optional<JobHandle> ServerState::begin_job(const SharedState& state, const config::TargetSummary& target)
{
    const std::uint64_t id = ++state->m_last_job_id;
    if (!state->claim_job_slot(id))
        return std::nullopt;
    return begin_claimed_job(state, id, target);
}

std::optional<JobHandle> ServerState::begin_claimed_job(const SharedState& state, std::uint64_t id,
                                                        const config::TargetSummary& target)
{
    ServerState& s = *state;
    {
        auto lock = s.m_job.lock();
        if (!lock.poisoned() && lock->is_busy()) {
            s.release_job(id);
            return std::nullopt;
        }
        // Only the job holding the slot writes the counters from here on. They are reset
        // before the phase changes, so no poll shows the last job's figures as this one's.
        const auto total = target.raw_bytes == 0 ? 1 : target.raw_bytes;
        s.m_counters.zip_done_bytes->store(0);
        s.m_counters.zip_total_bytes->store(total);
        s.m_counters.upload_sent_bytes->store(0);
        s.m_counters.upload_total_bytes->store(total);
        if (!lock.poisoned()) {
            lock->phase = target.needs_zip ? "zipping" : "uploading";
            lock->percent = 0.0;
            lock->error.reset();
            lock->result.reset();
            lock->qr_svg.reset();
            lock->job_id = id;
        }
    }
    return JobHandle(state, id);
}

JobState ServerState::job_view()
{
    JobState job;
    {
        auto lock = m_job.lock();
        if (lock.poisoned())
            return JobState::make_new();
        job = lock.value();
    }
    apply_live_progress(job, m_counters, m_start);
    return job;
}

bool ServerState::job_busy()
{
    auto lock = m_job.lock();
    return !lock.poisoned() && lock->is_busy();
}

void ServerState::write_job(std::uint64_t job_id, const std::function<void(JobState&)>& change, bool last)
{
    auto lock = m_job.lock();
    if (!lock.poisoned() && lock->job_id == job_id)
        change(lock.value());
    // In the same hold: whoever reads the last record finds the slot free, so a start is
    // not refused as busy and a pick does not keep a finished job's record.
    if (last)
        release_job(job_id);
}

void ServerState::release_job(std::uint64_t job_id)
{
    std::uint64_t held = job_id;
    (void)m_running_job.compare_exchange_strong(held, 0);
}

JobHandle::JobHandle(JobHandle&& other) noexcept : m_state(std::move(other.m_state)), m_id(other.m_id) {}

JobHandle::~JobHandle()
{
    if (m_state)
        finish([](JobState& job) {
            job.phase = "error";
            job.error = std::string(JOB_NOT_STARTED_MESSAGE);
        });
}

const JobCounters& JobHandle::counters() const { return m_state->m_counters; }

JobTempFiles& JobHandle::temp_files() const { return m_state->m_temp_files; }

std::uint64_t JobHandle::elapsed_ms() const { return server::elapsed_ms(m_state->m_start); }

void JobHandle::selection_changed(const std::filesystem::path& item) const { m_state->analyse_again(item); }

void JobHandle::update(const std::function<void(JobState&)>& change) const { m_state->write_job(m_id, change, false); }

void JobHandle::finish(const std::function<void(JobState&)>& change)
{
    if (!m_state)
        return;
    m_state->write_job(m_id, change, true);
    m_state.reset();
}

core::Result<platform::File> JobTempFiles::create(const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    if (m_closing)
        return core::fail(std::string(QUITTING_MESSAGE));
    auto file = platform::File::create_write(path);
    if (!file) {
        (void)platform::remove_file(path);
        return std::unexpected(file.error());
    }
    m_paths.push_back(path);
    return file;
}

void JobTempFiles::remove(const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    (void)platform::remove_file(path);
    std::erase(m_paths, path);
}

void JobTempFiles::remove_all_at_exit()
{
    std::lock_guard lock(m_mutex);
    m_closing = true;
    for (const auto& p : m_paths)
        (void)platform::remove_file(p);
    m_paths.clear();
}

} // namespace server
