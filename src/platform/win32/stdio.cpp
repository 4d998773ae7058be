/*
 * Writes bytes to the process's standard output or error, looping until all are accepted; false
 * when the handle is absent, a write fails, or it accepts nothing.
 */
#ifndef _WIN32
#error "win32 implementation"
#endif
#include "platform/stdio.h"

#include <windows.h>

namespace platform {

namespace {

[[nodiscard]] bool write_all(DWORD which, std::string_view bytes)
{
    HANDLE h = GetStdHandle(which);
    if (!h || h == INVALID_HANDLE_VALUE)
        return false;
    while (!bytes.empty()) {
        // Each write asks at most 0x10000 bytes: 70000 bytes go as 65536, then 4464.
        const DWORD want = bytes.size() < 0x10000 ? static_cast<DWORD>(bytes.size()) : 0x10000;
        DWORD put = 0;
        if (!WriteFile(h, bytes.data(), want, &put, nullptr) || put == 0)
            return false;
        bytes.remove_prefix(put);
    }
    return true;
}

} // namespace

bool write_stdout(std::string_view bytes) { return write_all(STD_OUTPUT_HANDLE, bytes); }
bool write_stderr(std::string_view bytes) { return write_all(STD_ERROR_HANDLE, bytes); }

} // namespace platform
