/*
 * Tests the CP1251 conversions: every byte must survive the trip to its character and back,
 * characters the code page lacks must become "?", and broken UTF-8 must yield "?" without
 * swallowing the bytes after it. Utf8 feeds ToCp1251 the UTF-8 form of what FromCp1251 returns.
 */
#include <gtest/gtest.h>

#include <string>

#include "codepage/Cp1251.h"

namespace {

// Encodes one UTF-16 unit as one to three UTF-8 bytes; for example 0x0410 takes the two-byte
// branch: 0xC0|0x10 gives 0xD0 and 0x80|0x10 gives 0x90.
std::string Utf8(char16_t character)
{
    std::string out;
    if (character < 0x80) {
        out += static_cast<char>(character);
    } else if (character < 0x800) {
        out += static_cast<char>(0xC0 | (character >> 6));
        out += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (character >> 12));
        out += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (character & 0x3F));
    }
    return out;
}

// Both directions come from the one table: every byte read as its character and written
// back is the same byte.
TEST(Cp1251, EveryByteComesBackThroughItsCharacter)
{
    for (int byte = 0; byte < 256; ++byte) {
        const char16_t character = codepage::FromCp1251(static_cast<unsigned char>(byte));
        EXPECT_EQ(codepage::ToCp1251(Utf8(character)), std::string(1, static_cast<char>(byte))) << "byte " << byte;
    }
    EXPECT_EQ(codepage::FromCp1251(0xC0), u'А');
    EXPECT_EQ(codepage::FromCp1251(0xFF), u'я');
    EXPECT_EQ(codepage::FromCp1251(0xB9), u'№');
    // An unassigned byte is expected to map to the control character of the same value, which
    // keeps the round trip above whole for it.
    EXPECT_EQ(codepage::FromCp1251(0x98), u'\u0098');
}

TEST(Cp1251, WhatTheCodePageLacksBecomesAQuestionMark)
{
    // A four-byte character the code page lacks gives a single "?", not one per byte.
    EXPECT_EQ(codepage::ToCp1251("Ёж — «ü» 😀"), "\xA8\xE6 \x97 \xAB?\xBB ?");
    EXPECT_EQ(codepage::ToCp1251("a\x80z\xD0"), "a?z?") << "a stray continuation byte and a cut sequence";
}

// A cut sequence gives one "?" for its bytes so far, while overlong forms, surrogates and values
// past U+10FFFF give one "?" per byte.
TEST(Cp1251, ABrokenSequenceIsOneQuestionMarkAndTheNextByteIsReadAfresh)
{
    const struct {
        const char* Name;
        std::string_view Utf8;
        std::string_view Encoded;
    } cases[] = {
        {"a lead byte before a letter",
            "\xD0"
            "A",
            "?A"},
        {"a byte that never leads",
            "\xFF"
            "abc",
            "?abc"},
        {"a lead byte before another sequence", "\xD0\xD0\x81", "?\xA8"},
        {"a three-byte sequence cut by a letter",
            "\xE2\x80"
            "z",
            "?z"},
        {"a four-byte sequence cut at the end", "\xF0\x9F\x98", "?"},
        {"an overlong form of a slash", "\xC0\xAF/",
            "?"
            "?/"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "???"},
        {"an overlong four-byte form", "\xF0\x80\x80\xAF", "????"},
        {"a surrogate", "\xED\xA0\x80", "???"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"the last of the range, lacking in the code page", "\xF4\x8F\xBF\xBF", "?"},
        {"the largest below the surrogates, lacking too",
            "\xED\x9F\xBF"
            "a",
            "?a"},
    };
    // The case name goes into the failure message, so a failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(codepage::ToCp1251(c.Utf8), c.Encoded) << "case: " << c.Name;
}

} // namespace
