#pragma once
// Ending the process while other threads may still run.

namespace platform {

// Flushes the C streams and ends the process with `code` at once: no exit handlers, no
// static destructors and no library teardown run, so none of them can pull state from
// under a thread still at work (an upload inside the HTTP client).
[[noreturn]] void end_process_now(int code);

} // namespace platform
