// The state reply's exact JSON forms, its fallbacks, logout, and replies while the
// counters move.
#include "local_server.h"
#include "support/state_probe.h"

#include "config/desktop_config.h"
#include "server/route_reply.h"

#include <fstream>
#include <regex>

namespace {

using server::Json;

// Only the body is used; split_reply drops the status line and headers of the GET /api/local/state
// reply.
std::string state_body(const test::LocalServer& srv)
{
    return test::split_reply(srv.call("GET", "/api/local/state")).body;
}

// The text of the value of top-level `key` in a compact object, found by the wire order
// (the value runs up to the next top-level key or the end).
std::string raw_member(const std::string& body, std::string_view key, std::string_view next_key)
{
    const std::string open = "\"" + std::string(key) + "\":";
    // The first `"key":` anywhere in the text is taken, so callers only ask for keys whose first
    // appearance is at top level; a missing key gives an empty string.
    const std::size_t from = body.find(open);
    if (from == std::string::npos)
        return {};
    const std::size_t start = from + open.size();
    // An empty next_key marks the last member, so the value stops one character before the end,
    // dropping the outer brace. Example: in {"a":1,"b":2}, "a" with next "b" runs from index 5 to
    // 6, giving "1"; "b" with no next runs from 11 to 12, giving "2".
    const std::size_t end = next_key.empty() ? body.size() - 1 : body.find(",\"" + std::string(next_key) + "\":", start);
    return body.substr(start, end - start);
}

// parse throws on text that is no JSON, so a wrongly cut member fails the calling test.
std::vector<std::string> wire_keys(const std::string& object_text)
{
    std::vector<std::string> keys;
    // ordered_json keeps the keys in the order the text has them.
    const auto parsed = nlohmann::ordered_json::parse(object_text);
    for (const auto& item : parsed.items())
        keys.push_back(item.key());
    return keys;
}

class StateRouteTest : public ::testing::Test {
protected:
    test::TempConfigHome home;
};

TEST_F(StateRouteTest, FreshInstanceInWireOrder)
{
    test::LocalServer srv;
    const std::string body = state_body(srv);
    // The keys are expected alphabetically. raw_member ends each value at the key that follows, so
    // a new key must go here in sorted place, and the next key passed for its predecessor below
    // must change with it.
    EXPECT_EQ(wire_keys(body), (std::vector<std::string>{"account", "authenticated", "context_menu_installed", "job",
                                                          "platform", "selection_ready", "selection_version", "success",
                                                          "target"}));
    // With no saved login every account field is empty except server_url, which is the default
    // address.
    EXPECT_EQ(raw_member(body, "account", "authenticated"),
              R"({"admin_name":"","org_name":"","role":"","server_url":")" + std::string(config::default_server_url)
                  + R"(","username":""})");
    EXPECT_EQ(raw_member(body, "authenticated", "context_menu_installed"), "false");
    // Whether the menu is registered depends on the machine, so either bare boolean passes.
    EXPECT_TRUE(std::regex_match(raw_member(body, "context_menu_installed", "job"), std::regex("true|false")));
    // An idle job writes percent as 0.0, not 0, and keeps error, qr_svg and result as explicit
    // nulls.
    EXPECT_EQ(raw_member(body, "job", "platform"),
              R"({"detail_text":"","error":null,"percent":0.0,"phase":"idle","qr_svg":null,"result":null})");
    // No platform check guards this, so the reply must name Windows wherever the test runs.
    EXPECT_EQ(raw_member(body, "platform", "selection_ready"), "\"Windows\"");
    EXPECT_EQ(raw_member(body, "selection_ready", "selection_version"), "true");
    EXPECT_EQ(raw_member(body, "selection_version", "success"), "1");
    EXPECT_EQ(raw_member(body, "success", "target"), "true");

    // target is the last key, so the empty next key stops before the outer closing brace.
    const std::string target = raw_member(body, "target", "");
    EXPECT_EQ(wire_keys(target),
              (std::vector<std::string>{"display_name", "error_message", "file_count", "force_3day_expiry", "item_count",
                                        "kind", "limit_bytes", "limit_mb", "needs_zip", "paths", "raw_bytes",
                                        "suggested_code", "upload_filename", "valid"}));
    // The trailing commas show these members are not last; an empty selection gives kind "empty",
    // no paths and a null error_message.
    EXPECT_NE(target.find(R"("error_message":null,)"), std::string::npos);
    EXPECT_NE(target.find(R"("kind":"empty",)"), std::string::npos);
    EXPECT_NE(target.find(R"("paths":[],)"), std::string::npos);
}

TEST_F(StateRouteTest, JobRecordsAsStored)
{
    test::LocalServer srv;
    struct Case {
        std::string_view name;
        server::JobState job;
        std::string raw;
    };
    server::JobState done;
    done.phase = "done";
    done.percent = 100.0;
    done.detail_text = "업로드 완료";
    // 5'000'000'000 exceeds the 32-bit range, so file_size checks that a full 64-bit integer
    // reaches the reply.
    done.result = server::UploadResult{"ab12", "https://s.example/ab12", "a.zip", 5'000'000'000, "2026-12-13", "ok"};
    done.qr_svg = "<svg/>";
    server::JobState failed;
    failed.phase = "error";
    failed.percent = 37.5;
    failed.error = "실패: \"x\"";
    server::JobState two_thirds; // a figure that a float would turn into 66.69999694824219
    two_thirds.phase = "error";
    two_thirds.percent = 66.7;
    // The Korean text is expected as raw UTF-8 and the inner quote as \", so non-ASCII text is not
    // escaped.
    const Case cases[] = {
        {"done with result", done,
         R"({"detail_text":"업로드 완료","error":null,"percent":100.0,"phase":"done","qr_svg":"<svg/>","result":)"
         R"({"expires_at":"2026-12-13","file_size":5000000000,"message":"ok","original_name":"a.zip",)"
         R"("short_code":"ab12","short_url":"https://s.example/ab12"}})"},
        {"error", failed,
         R"({"detail_text":"","error":"실패: \"x\"","percent":37.5,"phase":"error","qr_svg":null,"result":null})"},
        {"one decimal kept exactly", two_thirds,
         R"({"detail_text":"","error":null,"percent":66.7,"phase":"error","qr_svg":null,"result":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *server::ServerStateProbe::job(*srv.state).lock() = c.job;
        EXPECT_EQ(raw_member(state_body(srv), "job", "platform"), c.raw);
    }
}

TEST_F(StateRouteTest, LiveFiguresComeFromTheCounters)
{
    test::LocalServer srv;
    // In the zipping phase the reply derives its figures from the zip counters: 52,428,800 of
    // 104,857,600 bytes is 50.0 percent, and each count divided by 1,048,576 gives the 50.0MB and
    // 100.0MB in the text.
    server::ServerStateProbe::job(*srv.state).lock()->phase = "zipping";
    server::ServerStateProbe::counters(*srv.state).zip_done_bytes->store(52'428'800);
    server::ServerStateProbe::counters(*srv.state).zip_total_bytes->store(104'857'600);
    EXPECT_EQ(raw_member(state_body(srv), "job", "platform"),
              R"j({"detail_text":"자동 ZIP 압축 중... (50.0MB / 100.0MB)","error":null,"percent":50.0,)j"
              R"("phase":"zipping","qr_svg":null,"result":null})");
    // The shared record keeps what was stored.
    EXPECT_EQ(server::ServerStateProbe::job(*srv.state).lock()->percent, 0.0);

    // Uploading switches to the upload counters: 10,485,760 of 20,971,520 bytes gives 50.0 percent
    // and 10.0MB / 20.0MB.
    server::ServerStateProbe::job(*srv.state).lock()->phase = "uploading";
    server::ServerStateProbe::counters(*srv.state).upload_sent_bytes->store(10'485'760);
    server::ServerStateProbe::counters(*srv.state).upload_total_bytes->store(20'971'520);
    // A start a minute after the server's current elapsed time makes the upload's elapsed time
    // negative; the expected text pins the rate reported then, 100.0 MB/s.
    server::ServerStateProbe::counters(*srv.state).upload_started_ms->store(server::elapsed_ms(srv.state->start_instant()) + 60'000); // later than now
    EXPECT_EQ(raw_member(state_body(srv), "job", "platform"),
              R"j({"detail_text":"서버 전송 중... 10.0MB / 20.0MB (100.0 MB/s)","error":null,"percent":50.0,)j"
              R"("phase":"uploading","qr_svg":null,"result":null})");
}

TEST_F(StateRouteTest, PoisonedLocksGiveTheFallbacks)
{
    const auto file = home.dir() / "a.txt";
    std::ofstream(file) << "hello";
    // settled_selection waits for the analysis, so the target names a.txt before any lock is
    // poisoned.
    test::LocalServer srv({file});
    (void)srv.settled_selection();
    {
        auto cfg = server::ServerStateProbe::config(*srv.state).lock();
        // A non-empty api_key is what makes authenticated true in the first reply.
        cfg->api_key = "key";
        cfg->username = "kim";
    }
    server::ServerStateProbe::job(*srv.state).lock()->phase = "uploading";
    server::ServerStateProbe::counters(*srv.state).upload_total_bytes->store(10);
    server::ServerStateProbe::counters(*srv.state).upload_sent_bytes->store(5);
    const std::string before = state_body(srv);
    EXPECT_EQ(raw_member(before, "authenticated", "context_menu_installed"), "true");
    EXPECT_NE(raw_member(before, "target", "").find("a.txt"), std::string::npos);
    EXPECT_NE(raw_member(before, "job", "platform").find(R"("percent":50.0)"), std::string::npos);

    // With the config, selection and job locks poisoned the route still answers, each part in its
    // fresh-instance form; the job is idle with 0.0 although the counters still say 5 of 10.
    server::ServerStateProbe::config(*srv.state).poison_for_test();
    server::ServerStateProbe::poison_selection(*srv.state);
    server::ServerStateProbe::job(*srv.state).poison_for_test();
    const std::string after = state_body(srv);
    EXPECT_EQ(raw_member(after, "authenticated", "context_menu_installed"), "false");
    EXPECT_EQ(raw_member(after, "account", "authenticated"),
              R"({"admin_name":"","org_name":"","role":"","server_url":")" + std::string(config::default_server_url)
                  + R"(","username":""})");
    const std::string target = raw_member(after, "target", "");
    EXPECT_NE(target.find(R"("kind":"empty",)"), std::string::npos);
    EXPECT_NE(target.find(R"("paths":[],)"), std::string::npos);
    EXPECT_EQ(raw_member(after, "job", "platform"),
              R"({"detail_text":"","error":null,"percent":0.0,"phase":"idle","qr_svg":null,"result":null})");
}

// Every account field is filled and server_url is not the default, so a kept value can be told
// from a fallback.
config::DesktopConfig logged_in()
{
    config::DesktopConfig cfg = config::DesktopConfig::defaults();
    cfg.server_url = "https://other.example";
    cfg.api_key = "key";
    cfg.username = "kim";
    cfg.org_name = "org";
    cfg.admin_name = "adm";
    cfg.role = "admin";
    return cfg;
}

TEST_F(StateRouteTest, LogoutEmptiesTheCredentialsButKeepsTheRole)
{
    // Saved before the server starts, so the server loads it, as the next assertion checks.
    ASSERT_TRUE(config::save_config(logged_in()));
    test::LocalServer srv;
    ASSERT_EQ(server::ServerStateProbe::config(*srv.state).lock().value(), logged_in());
    EXPECT_EQ(test::split_reply(srv.call("POST", "/api/local/logout")).body, R"({"success":true})");
    // In memory, logout clears api_key, username, org_name and admin_name but keeps role and
    // server_url.
    EXPECT_EQ(raw_member(state_body(srv), "account", "authenticated"),
              R"({"admin_name":"","org_name":"","role":"admin","server_url":"https://other.example","username":""})");
    EXPECT_EQ(server::ServerStateProbe::config(*srv.state).lock()->api_key, "");
    const config::DesktopConfig saved = config::load_config();
    EXPECT_EQ(saved.api_key, "");
    EXPECT_EQ(saved.username, "");
    // The saved file differs from memory: there the role is cleared too.
    EXPECT_EQ(saved.role, "");
}

TEST_F(StateRouteTest, LogoutSucceedsWhenTheFileCannotBeWritten)
{
    test::LocalServer srv;
    *server::ServerStateProbe::config(*srv.state).lock() = logged_in();
    // The configuration folder's place is taken by a file.
    const auto blocked = home.dir() / "blocked";
    std::ofstream(blocked) << "x";
    // All three home variables point at the plain file, so no configuration folder can be made
    // under them.
    for (const char* name : {"APPDATA", "HOME", "USERPROFILE"})
        platform::set_env_var(name, blocked.string());
    EXPECT_EQ(test::split_reply(srv.call("POST", "/api/local/logout")).body, R"({"success":true})");
    config::DesktopConfig expected = logged_in();
    // The chained assignment empties the four credential fields; role and server_url stay, as in a
    // normal logout, although the save failed.
    expected.api_key = expected.username = expected.org_name = expected.admin_name = "";
    EXPECT_EQ(server::ServerStateProbe::config(*srv.state).lock().value(), expected);

    *server::ServerStateProbe::config(*srv.state).lock() = logged_in();
    // With the config lock poisoned, logout still replies success but the record keeps every
    // logged-in value.
    server::ServerStateProbe::config(*srv.state).poison_for_test();
    EXPECT_EQ(test::split_reply(srv.call("POST", "/api/local/logout")).body, R"({"success":true})");
    EXPECT_EQ(server::ServerStateProbe::config(*srv.state).lock().value(), logged_in()); // memory left alone
}

TEST_F(StateRouteTest, ConcurrentRepliesWhileCountersMove)
{
    test::LocalServer srv;
    constexpr std::uint64_t total = 100ull << 20;
    server::ServerStateProbe::counters(*srv.state).upload_total_bytes->store(total);
    server::ServerStateProbe::job(*srv.state).lock()->phase = "uploading";
    // The job's first figure is in place before any client asks: on a busy machine the
    // job thread may not have run yet when the first replies are built.
    server::ServerStateProbe::counters(*srv.state).upload_sent_bytes->store(total / 2);
    std::atomic<bool> stop{false};
    std::thread job([&] {
        // sent steps by 4096 and wraps at total; the stored count is total/2 + sent below half and
        // total otherwise, so it stays within 50 to 100 MiB. Example: sent 4096 stores 52,432,896.
        for (std::uint64_t sent = 0; !stop.load(); sent = (sent + 4096) % total)
            server::ServerStateProbe::counters(*srv.state).upload_sent_bytes->store(sent < total / 2 ? total / 2 + sent : total);
    });
    // Any sent figure and rate pass, but the total must read 100.0MB and each figure needs exactly
    // one decimal.
    const std::regex detail(R"(서버 전송 중\.\.\. \d+\.\dMB / 100\.0MB \(\d+\.\d MB/s\))");
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    constexpr int threads = 8, per_thread = 10;
    for (int i = 0; i < threads; ++i)
        clients.emplace_back([&] {
            for (int n = 0; n < per_thread; ++n) {
                const std::string body = state_body(srv);
                // A malformed body is skipped without throwing, but it is then not counted, so it
                // still fails the final count of 8 × 10 = 80.
                const Json value = Json::parse(body, nullptr, false);
                if (value.is_discarded())
                    continue;
                const double pct = value["job"]["percent"].get<double>();
                const std::string text = value["job"]["detail_text"].get<std::string>();
                // The counter can reach total, yet every reply must pass, so the reported
                // uploading percent must stay at or below 99.5.
                if (pct >= 50.0 && pct <= 99.5 && std::regex_match(text, detail))
                    ++good;
            }
        });
    for (auto& t : clients)
        t.join();
    // The counter thread stops only after every client has finished, so all replies are built
    // while the count moves.
    stop.store(true);
    job.join();
    EXPECT_EQ(good.load(), threads * per_thread);
}

} // namespace
