/*
 * Converts UTF-8 text to normalization form C through the Win32 wide-string API, and converts
 * filesystem paths to UTF-8 and back; path_identity_bytes encodes the path's raw UTF-16 units with
 * core's generalized conversion instead of narrow.
 */
#ifndef _WIN32
#error "win32 implementation"
#endif
#include "platform/unicode.h"

#include "core/utf8.h"
#include "platform/win32/wide.h"

#include <windows.h>

namespace platform {

std::string nfc(std::string_view text)
{
    const std::wstring input = win32::widen(text);
    if (input.empty())
        return {};
    int capacity = NormalizeString(NormalizationC, input.data(), static_cast<int>(input.size()), nullptr, 0);
    // The first answer is an estimate; a short buffer tells the size it needs.
    for (int attempt = 0; attempt < 8 && capacity > 0; ++attempt) {
        std::wstring out(static_cast<std::size_t>(capacity), L'\0');
        const int n = NormalizeString(NormalizationC, input.data(), static_cast<int>(input.size()), out.data(), capacity);
        if (n > 0) {
            out.resize(static_cast<std::size_t>(n));
            return win32::narrow(out);
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            break;
        // A negative result's magnitude is the size needed; otherwise the buffer doubles, e.g. 100
        // then 200, for at most eight tries.
        capacity = n < 0 ? -n : capacity * 2;
    }
    // When normalization fails or never fits, the text comes back through lossy_utf8,
    // unnormalized.
    return core::lossy_utf8(text);
}

std::string path_to_utf8(const std::filesystem::path& path) { return win32::narrow(path.native()); }

std::string path_identity_bytes(const std::filesystem::path& path)
{
    const std::wstring& name = path.native();
    return core::utf16_to_generalized_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size()));
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win32::widen(text)); }

} // namespace platform
