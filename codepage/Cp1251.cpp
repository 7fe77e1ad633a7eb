/*
 * Converts between windows-1251 bytes and Unicode with one 64-entry table and two ranges of
 * arithmetic. Bytes below 0x80 are ASCII, bytes 0xC0 to 0xFF are 64 contiguous letters from
 * U+0410, and the table covers the rest. FromCp1251 decodes one byte. ToCp1251 decodes UTF-8
 * itself, checking each sequence's byte ranges, and hands each code point to Encode, which
 * reverses the same mapping by range tests and then a search of the table.
 */
#include "codepage/Cp1251.h"

#include <array>
#include <cstdint>

namespace codepage {

namespace {

// Bytes 0x80 to 0xBF; 0xC0 to 0xFF are А to я in alphabetical order.
constexpr std::array<char16_t, 64> Symbols{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, //
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, //
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, //
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, //
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, //
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, //
};

constexpr char16_t FirstLetter = u'\u0410';
constexpr unsigned char FirstLetterByte = 0xC0;
constexpr unsigned char FirstSymbolByte = 0x80;

// A letter maps by offset, so U+0430 gives 0xC0 + 0x20 = 0xE0. Anything else is found by a linear
// search of at most 64 entries, where index i gives byte 0x80 + i.
char Encode(std::uint32_t codePoint)
{
    if (codePoint < 0x80)
        return static_cast<char>(codePoint);
    // The letter range ends at U+044F, 64 code points after the first.
    if (codePoint >= FirstLetter && codePoint < FirstLetter + 64u)
        return static_cast<char>(FirstLetterByte + (codePoint - FirstLetter));
    for (std::size_t i = 0; i < Symbols.size(); ++i)
        if (Symbols[i] == codePoint)
            return static_cast<char>(FirstSymbolByte + i);
    return '?';
}

} // namespace

// 0xC1 gives U+0411. Bytes 0x80 to 0xBF index the table at byte minus 0x80, which always falls
// within its 64 entries.
char16_t FromCp1251(unsigned char byte)
{
    if (byte < FirstSymbolByte)
        return byte;
    if (byte >= FirstLetterByte)
        return static_cast<char16_t>(FirstLetter + (byte - FirstLetterByte));
    return Symbols[byte - FirstSymbolByte];
}

std::string ToCp1251(std::string_view utf8)
{
    std::string encoded;
    encoded.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            encoded += static_cast<char>(lead);
            ++i;
            continue;
        }
        // The well-formed sequences only: the second byte's range leaves out overlong forms
        // (after 0xE0, 0xF0), surrogates (after 0xED) and values past U+10FFFF (after 0xF4).
        int length = 0;
        unsigned char secondLow = 0x80;
        unsigned char secondHigh = 0xBF;
        // Leads 0x80 to 0xC1 and 0xF5 to 0xFF keep length 0, so the loop never runs, taken stays 1
        // and that single byte becomes "?".
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            secondLow = lead == 0xE0 ? 0xA0 : 0x80;
            secondHigh = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            secondLow = lead == 0xF0 ? 0x90 : 0x80;
            secondHigh = lead == 0xF4 ? 0x8F : 0xBF;
        }
        // The mask keeps the lead's payload bits: 0x1F for length 2, 0x0F for 3 and 0x07 for 4.
        std::uint32_t codePoint = lead & (0x7F >> length);
        std::size_t taken = 1;
        // The end of input also stops the loop, so a sequence cut short at the end comes out as
        // "?".
        for (; taken < static_cast<std::size_t>(length) && i + taken < utf8.size(); ++taken) {
            const auto next = static_cast<unsigned char>(utf8[i + taken]);
            const unsigned char low = taken == 1 ? secondLow : 0x80;
            const unsigned char high = taken == 1 ? secondHigh : 0xBF;
            if (next < low || next > high)
                break;
            // D0 B0 gives 0x10 from the lead, then (0x10 << 6) | 0x30 = U+0430, which Encode
            // writes as 0xE0.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // A broken sequence is one "?", and the byte that broke it starts afresh.
        encoded += taken == static_cast<std::size_t>(length) ? Encode(codePoint) : '?';
        // Only the bytes that matched are skipped, so the byte that broke a sequence is read next
        // as a new lead.
        i += taken;
    }
    return encoded;
}

} // namespace codepage
