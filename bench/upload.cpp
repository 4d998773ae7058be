// Upload throughput against a sink that only counts bytes.
//
//   bench_upload sink                 serves on a free loopback port, prints "port <n>",
//                                     then one line "<bytes> <seconds>" per request body
//   bench_upload upload <url> <file>  runs the upload job on <file> against <url> and
//                                     prints "<bytes> <seconds> <phase>"
#include "config/desktop_config.h"
#include "config/selection.h"
#include "platform/socket.h"
#include "server/server_state.h"
#include "support/state_probe.h"
#include "uploader/upload_job.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each connection thread allocates this much for draining the body; the header reads use only its
// first 4096 bytes.
constexpr std::size_t sink_buffer_bytes = 1 << 20;
// The limit is checked between reads, so the header can grow past it by up to one 4096-byte read
// before the connection is dropped without a reply.
constexpr std::size_t head_limit_bytes = 64 * 1024;

// Lower-cases the whole header and looks for "\r\n<name>:", so `name` must be lower case and
// cannot match the request line. The offset skips CRLF, name and colon, and strtoull skips the
// blank after it: "\r\ncontent-length: 1048576" gives 1048576. A missing header gives 0.
std::uint64_t header_number(const std::string& head, std::string_view name)
{
    std::string lower = head;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find(std::string("\r\n") + std::string(name) + ":");
    return at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + name.size() + 3, nullptr, 10);
}

// Runs on its own detached thread per connection and prints nothing when the header never
// completes.
void count_one(platform::Socket conn)
{
    const auto started = std::chrono::steady_clock::now();
    std::vector<char> buf(sink_buffer_bytes);
    std::string head;
    std::size_t end = std::string::npos;
    // `end` keeps the result of the last search, so after the loop it tells whether the blank line
    // was found.
    while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < head_limit_bytes) {
        auto n = conn.recv_some(buf.data(), 4096);
        if (!n || *n == 0)
            return;
        head.append(buf.data(), *n);
    }
    if (end == std::string::npos)
        return;
    std::uint64_t left = header_number(head, "content-length");
    const std::uint64_t total = left;
    // Body bytes that arrived together with the header. Example: 300 bytes read, blank line found
    // at 196, so 300 - 200 = 100 bytes already count toward Content-Length.
    const std::uint64_t early = head.size() - (end + 4);
    left -= std::min(left, early);
    // The token is searched anywhere in the header; a client waiting for the interim reply would
    // otherwise hold back the body.
    if (head.find("100-continue") != std::string::npos)
        (void)conn.send_all("HTTP/1.1 100 Continue\r\n\r\n");
    while (left > 0) {
        auto n = conn.recv_some(buf.data(), buf.size());
        // On an early close the bytes that did arrive are still answered and printed as total -
        // left.
        if (!n || *n == 0)
            break;
        left -= std::min<std::uint64_t>(left, *n);
    }
    // Timed from the thread's start, so the header read is included.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string body = R"({"short_code":"bench","short_url":"http://127.0.0.1/bench"})";
    (void)conn.send_all("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    conn.shutdown_send();
    std::printf("%llu %.3f\n", static_cast<unsigned long long>(total - left), seconds);
    std::fflush(stdout);
}

// Port 0 lets the system pick a free port, and printing it first lets the caller connect. The
// accept loop never ends, and connections that are not accepted are skipped.
int sink()
{
    auto listener = platform::Listener::open_loopback(0, 16);
    if (!listener) {
        std::fprintf(stderr, "%s\n", listener.error().c_str());
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(*listener->local_port()));
    std::fflush(stdout);
    for (;;) {
        auto got = listener->accept();
        if (got.status == platform::AcceptStatus::accepted)
            std::thread(count_one, std::move(got.connection)).detach();
    }
}

int upload(const std::string& url, const std::string& file)
{
    auto state = std::make_shared<server::ServerState>("0123456789abcdef0123456789abcdef",
                                                       std::vector<std::filesystem::path>{});
    config::DesktopConfig cfg = state->config_snapshot();
    cfg.server_url = url;
    cfg.api_key = "bench";
    const std::vector<std::filesystem::path> paths = {file};
    // A one-item selection decides the target; a path that analysis rejects is reported and exits
    // with 1.
    auto analysis = config::analyze_selection_items(paths, config::scan_item);
    const auto& target = analysis.target;
    if (!target.valid) {
        std::fprintf(stderr, "%s\n", target.error_message.value_or("invalid").c_str());
        return 1;
    }
    auto handle = server::ServerState::begin_job(state, target);
    if (!handle) {
        std::fprintf(stderr, "no job slot\n");
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    // Only the job itself is timed, not the analysis or the job setup.
    uploader::run_upload_job(std::move(*handle), cfg, std::move(analysis), std::nullopt, "30", std::nullopt);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto job = state->job_view();
    // The count comes from the state's own counters, so it can be set against the sink's printed
    // byte count.
    const auto sent = server::ServerStateProbe::counters(*state).upload_sent_bytes->load();
    std::printf("%llu %.3f %s\n", static_cast<unsigned long long>(sent), seconds, job.phase.c_str());
    if (job.error)
        std::fprintf(stderr, "%s\n", job.error->c_str());
    // Exit status 0 only when the job's phase ended as "done".
    return job.phase == "done" ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // An upload needs exactly a URL and a file; anything else prints the usage and returns 2,
    // apart from the 1 of a failed run.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sink")
        return sink();
    if (mode == "upload" && argc == 4)
        return upload(argv[2], argv[3]);
    std::fprintf(stderr, "usage: bench_upload sink | upload <url> <file>\n");
    return 2;
}
