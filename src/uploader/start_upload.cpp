/*
 * Starts an upload from the page's request: it requires a stored API key, asks the server state to
 * reserve a job against the selection version the page showed, and maps every refusal to a 400
 * with a "detail" message. On success it normalises the optional form fields and moves the job,
 * the configuration, the selection and those fields into a detached thread that runs
 * run_upload_job. The route answers 200 as soon as the thread starts; the upload's outcome is
 * written later into the job's record.
 */
#include "uploader/start_upload.h"

#include "config/selection.h"
#include "platform/thread.h"
#include "platform/unicode.h"
#include "server/json_body.h"
#include "uploader/upload_job.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace uploader {

namespace {

using server::Json;

// Only string values count; a key holding a number or null is treated as absent.
std::optional<std::string> optional_text(const Json& body, const char* key)
{
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The version the page showed when start was pressed; nothing when the body names none.
// A number that is no whole version (negative, fractional) matches no stored version.
std::optional<std::uint64_t> shown_version(const Json& body)
{
    const auto it = body.find("selection_version");
    if (it == body.end() || !it->is_number())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>();
    constexpr auto none = std::numeric_limits<std::uint64_t>::max(); // no version gets this far
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // 0x1p64 is 2^64, an exclusive bound that keeps the cast in range: 3.0 gives 3, while 3.5
        // gives the none value. A signed integer such as -1 is not a float and also ends with
        // none.
        if (v >= 0 && v < 0x1p64 && std::floor(v) == v)
            return static_cast<std::uint64_t>(v);
    }
    return none;
}

} // namespace

server::RouteReply handle_start_upload(const server::SharedState& state, std::string_view body)
{
    // A copy, later moved into the thread, so the job keeps this configuration even if a login
    // replaces it meanwhile.
    auto cfg = state->config_snapshot();
    if (cfg.api_key.empty())
        return {401, Json{{"detail", "먼저 계정으로 로그인해 주세요."}}};

    const auto json = server::body_json(body);
    // One hold: the job sends exactly the version checked here, paths and target alike.
    auto [check, selected, job] = server::ServerState::start_job(state, shown_version(json));
    auto& target = selected.target;
    // Every case except go returns here, so the code below runs only for a reserved job.
    switch (check) {
    case server::StartCheck::go:
        break;
    case server::StartCheck::not_ready:
        return {400, Json{{"detail", "선택한 항목을 확인하는 중입니다. 잠시 후 다시 시작해 주세요."}}};
    case server::StartCheck::changed:
        return {400, Json{{"detail", "선택한 항목이 바뀌었습니다. 바뀐 선택을 확인한 뒤 다시 시작해 주세요."},
                          {"selection_changed", true}}};
    case server::StartCheck::nothing_to_send:
        // The target's own error message takes precedence over the generic one.
        return {400, Json{{"detail", target.error_message.value_or("공유할 파일이나 폴더를 선택해 주세요.")}}};
    case server::StartCheck::busy:
        return {400, Json{{"detail", "이미 업로드가 진행 중입니다."}}};
    }

    std::optional<std::string> custom_code;
    if (auto code = optional_text(json, "custom_code")) {
        auto trimmed = platform::trim_unicode_ws(*code);
        // Only ASCII spaces inside the code are replaced after trimming, so " my code " becomes
        // "my_code"; a code that trims to nothing is dropped.
        std::replace(trimmed.begin(), trimmed.end(), ' ', '_');
        if (!trimmed.empty())
            custom_code = std::move(trimmed);
    }
    // A target that forces a three-day expiry overrides the page's choice; a page that sends no
    // expiry gets "30".
    std::string expiry = target.force_3day_expiry
                             ? std::string("3")
                             : platform::trim_unicode_ws(optional_text(json, "expiry_option").value_or("30"));
    std::optional<std::string> qr_details;
    if (auto details = optional_text(json, "qr_details")) {
        auto trimmed = platform::trim_unicode_ws(*details);
        if (!trimmed.empty())
            qr_details = std::move(trimmed);
    }

    // Without a thread the handle goes with the body and ends the job as "error" itself.
    const bool started = platform::start_detached_thread(
        [job = std::move(*job), cfg = std::move(cfg),
         selection = config::SelectionAnalysis{std::move(target), std::move(selected.items),
                                               std::move(selected.item_scans)},
         custom_code = std::move(custom_code), expiry = std::move(expiry),
         qr_details = std::move(qr_details)]() mutable {
            run_upload_job(std::move(job), std::move(cfg), std::move(selection), std::move(custom_code),
                           std::move(expiry), std::move(qr_details));
        });
    // When the thread cannot start, the route answers 500 with the job-not-started message.
    if (!started)
        return {500, Json{{"detail", std::string(server::JOB_NOT_STARTED_MESSAGE)}}};
    return {200, Json{{"success", true}}};
}

} // namespace uploader
