/*
 * Flushes every C stdio stream, then ends the process through _exit with `code`.
 */
#ifdef _WIN32
#error "posix implementation"
#endif
#include "platform/process_exit.h"

#include <cstdio>

#include <unistd.h>

namespace platform {

void end_process_now(int code)
{
    (void)std::fflush(nullptr);
    ::_exit(code);
}

} // namespace platform
