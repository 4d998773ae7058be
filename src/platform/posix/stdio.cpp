/*
 * Writes byte strings in full to descriptors 1 and 2 through write.
 */
#ifdef _WIN32
#error "posix implementation"
#endif
#include "platform/stdio.h"

#include <cerrno>

#include <unistd.h>

namespace platform {

namespace {

[[nodiscard]] bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a failure so the loop cannot spin; a short write goes on
        // with the rest.
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

bool write_stdout(std::string_view bytes) { return write_all(STDOUT_FILENO, bytes); }
bool write_stderr(std::string_view bytes) { return write_all(STDERR_FILENO, bytes); }

} // namespace platform
