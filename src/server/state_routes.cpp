/*
 * Turns ServerState and shell calls into route replies, each a status with a freshly built JSON
 * body. The state routes read the shared state only through its own accessors, each taking its own
 * hold, so one reply can mix snapshots taken moments apart. Shell failures become a 400 whose
 * "detail" carries the error text, and every other outcome is a 200.
 */
#include "server/state_routes.h"

#include "config/desktop_config.h"
#include "server/json_body.h"
#include "server/json_forms.h"
#include "server/progress.h"
#include "shell/clipboard.h"
#include "shell/context_menu.h"

namespace server {

RouteReply handle_state(ServerState& state)
{
    // With a poisoned lock this gives the defaults, so "authenticated" reads false. It is also
    // false once logout or an expired key has emptied api_key.
    const config::DesktopConfig cfg = state.config_snapshot();
    // The job first: a job that failed on a changed file has its selection's new version
    // stored before its error, so a reply that shows the error shows that version too.
    const JobState job = state.job_view();
    const SelectionView selection = state.selection_view();

    // selection_started tells the page that paths handed over now begin a new selection, not
    // extend the shown one.
    Json reply{
        {"success", true},
        {"platform", "Windows"},
        {"context_menu_installed", shell::is_context_menu_installed()},
        {"authenticated", !cfg.api_key.empty()},
        {"account",
         Json{
             {"username", cfg.username},
             {"org_name", cfg.org_name},
             {"admin_name", cfg.admin_name},
             {"role", cfg.role},
             {"server_url", cfg.server_url},
         }},
        {"target", to_value(selection.target)},
        {"selection_version", selection.version},
        {"selection_ready", selection.ready},
        {"selection_started", selection.started},
        {"job", to_value(job)},
    };
    return {200, std::move(reply)};
}

RouteReply handle_selection_version(ServerState& state)
{
    // Both values come from one call, so the version and its readiness belong to the same hold.
    const auto [version, ready] = state.selection_version();
    return {200, Json{{"success", true}, {"selection_version", version}, {"selection_ready", ready}}};
}

RouteReply handle_clear_job(ServerState& state)
{
    // A record that is zipping, uploading or idle stays as it is, and the reply is success either
    // way.
    state.clear_finished_job();
    return {200, Json{{"success", true}}};
}

RouteReply handle_heartbeat() { return {200, Json{{"ok", true}}}; }

RouteReply handle_quit(ServerState& state)
{
    // The reply is built only after request_quit returns, which is after the quit hook ran or, for
    // a later caller, after it waited for the hook.
    state.request_quit();
    return {200, Json{{"success", true}}};
}

RouteReply handle_logout(ServerState& state)
{
    (void)config::clear_credentials(); // a failed save still logs out this instance
    // The saved file is emptied first and memory second, so the in-memory logout happens whatever
    // the save did.
    state.forget_account();
    return {200, Json{{"success", true}}};
}

RouteReply handle_install_menu()
{
    auto installed = shell::install_context_menu();
    // The 400 reply carries install_context_menu's failure text. On success its message is passed
    // through unchanged.
    if (!installed)
        return {400, Json{{"detail", installed.error()}}};
    return {200, Json{{"success", true}, {"message", *installed}}};
}

RouteReply handle_uninstall_menu()
{
    return {200, Json{{"success", true}, {"message", shell::uninstall_context_menu()}}};
}

RouteReply handle_copy(std::string_view body)
{
    const std::string text = body_text(body_json(body), "text");
    auto copied = shell::copy_to_clipboard(text);
    // A clipboard failure is a 400 with the shell's text.
    if (!copied)
        return {400, Json{{"detail", copied.error()}}};
    return {200, Json{{"success", true}}};
}

} // namespace server
