#pragma once
// File names that are no valid text, as a file system may still hold them: a byte that
// is no UTF-8 on POSIX, an unpaired surrogate on Windows. Shown, each odd unit becomes
// U+FFFD, so different names of this kind look alike.

#include <filesystem>

namespace test_support {

// The `n`-th (0 to 15) such name: "x", one odd unit, ".txt".
inline std::filesystem::path undecodable_name(unsigned n)
{
    using Unit = std::filesystem::path::value_type;
    const Unit odd = sizeof(Unit) == 1 ? static_cast<Unit>(0xFF - n) : static_cast<Unit>(0xDC00 + n);
    return std::filesystem::path::string_type{Unit('x'), odd, Unit('.'), Unit('t'), Unit('x'), Unit('t')};
}

} // namespace test_support
