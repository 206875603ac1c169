// Written by scripts/gen-codepages.py from Python's codecs; edit the script, not this file.
#pragma once

#include <QtGlobal>

// What text is sent in: UTF-8 or one of the 8-bit code pages, in the order
// of CodePageTables::tables.
enum class Encoding : quint8 {
    Utf8,
    Windows1250,
    Windows1251,
    Windows1252,
    Windows1253,
    Windows1254,
    Windows1255,
    Windows1256,
    Windows1257,
    Iso8859_2,
    Koi8R,
    Koi8U,
};
inline constexpr int EncodingCount = 12;

namespace CodePageTables {
struct Table
{
    const char16_t *name;
    char16_t high[128]; // the characters of bytes 0x80..0xFF
};
// One table per code page, Encoding's order without Utf8.
extern const Table tables[EncodingCount - 1];
} // namespace CodePageTables
