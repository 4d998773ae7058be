/*
 * Checks the UTF-8 helpers against tables of byte inputs: lossy repair and validation of UTF-8,
 * and conversion from UTF-16 to UTF-8 in two forms, one that replaces unpaired surrogates and one
 * that keeps every unit. Each row carries a name that SCOPED_TRACE attaches to any failure, so one
 * loop reports which case broke.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, LossyReplacesMaximalSubparts)
{
    struct Case {
        std::string_view name;
        std::string in;
        std::string out;
    };
    // A well-begun but truncated sequence becomes a single replacement, while surrogate, overlong
    // and above-range inputs become one replacement per byte. The edge, shortest and largest rows
    // fix both sides of each boundary.
    const Case cases[] = {
        {"ascii", "abc", "abc"},
        {"korean", "\xED\x9A\x8C", "\xED\x9A\x8C"},
        {"lone continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"truncated three-byte", "\xE2\x82", "\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong three-byte", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong three-byte at the edge", "\xE0\x9F\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"shortest three-byte", "\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"largest four-byte", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::lossy_utf8(c.in), c.out);
        // Validity follows the lossy table: an input counts as valid exactly when repair leaves it
        // unchanged, so every row tests both functions.
        EXPECT_EQ(core::is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(Utf8, Utf16RoundTripAndUnpairedSurrogate)
{
    const std::u16string text = u"a\uD55C\U0001F4C1";
    // Round-trips one character within a single unit and one that needs a surrogate pair, so both
    // the one-unit and two-unit paths run each way.
    EXPECT_EQ(core::utf8_to_utf16(core::utf16_to_utf8(text)), text);
    // The trailing 0 ends the array as text of three units; the unpaired surrogate must become one
    // replacement without swallowing the 'y' after it.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    EXPECT_EQ(core::utf16_to_utf8(lone), "x\xEF\xBF\xBDy");
}

// `out` shows the text; `kept` keeps every unit, for comparing names as stored.
TEST(Utf8, Utf16SurrogateEdges)
{
    struct Case {
        std::string_view name;
        std::u16string in;
        std::string out;
        std::string kept;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string d800 = "\xED\xA0\x80", dbff = "\xED\xAF\xBF", dc00 = "\xED\xB0\x80";
    // Valid pairs expect the same bytes in both columns. An unpaired surrogate gives a replacement
    // in out but its own three-byte form in kept, and a stray high surrogate must not consume the
    // pair that follows it.
    const Case cases[] = {
        {"lowest pair", {0xD800, 0xDC00}, "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"highest pair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"last high surrogate with the first low one", {0xDBFF, 0xDC00}, "\xF4\x8F\xB0\x80", "\xF4\x8F\xB0\x80"},
        {"first high surrogate with the last low one", {0xD800, 0xDFFF}, "\xF0\x90\x8F\xBF", "\xF0\x90\x8F\xBF"},
        {"low surrogate first", {0xDC00, u'a'}, fffd + "a", dc00 + "a"},
        {"low then high", {0xDC00, 0xD800}, fffd + fffd, dc00 + d800},
        {"two low surrogates", {0xDC00, 0xDC00}, fffd + fffd, dc00 + dc00},
        {"last low surrogate alone", {0xDFFF}, fffd, "\xED\xBF\xBF"},
        {"high surrogate at the end", {u'a', 0xDBFF}, "a" + fffd, "a" + dbff},
        {"two high surrogates then a low one", {0xD800, 0xDBFF, 0xDC00}, fffd + "\xF4\x8F\xB0\x80",
         d800 + "\xF4\x8F\xB0\x80"},
        {"just below the surrogates", {0xD7FF}, "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"just above the surrogates", {0xE000}, "\xEE\x80\x80", "\xEE\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core::utf16_to_utf8(c.in), c.out);
        EXPECT_EQ(core::utf16_to_generalized_utf8(c.in), c.kept);
    }
}

} // namespace
