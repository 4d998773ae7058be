#ifndef _WIN32
#error "win32 implementation"
#endif
#include "platform/process_exit.h"

#include <cstdio>

#include <windows.h>

namespace platform {

void end_process_now(int code)
{
    (void)std::fflush(nullptr);
    // ExitProcess would still run the C runtime's exit handlers and detach every DLL
    // (WinHTTP among them) while a job thread may be inside it.
    (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    // Only reached if the handle were refused; ends without exit handlers all the same.
    _exit(code);
}

} // namespace platform
