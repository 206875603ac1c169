#!/usr/bin/env python3
"""Writes core/Encodings.h and core/CodePageTables.cpp: the 8-bit code pages'
characters for the bytes 0x80..0xFF, taken from Python's own codecs.

Run once from the checkout when a code page is added:
    python3 scripts/gen-codepages.py
and check in what it writes. A byte the code page leaves undefined maps to
the code point of its own number, so that every byte survives a round trip.
"""
import pathlib

# (the name the settings file and the View menu show, enumerator, Python codec)
CODE_PAGES = [
    ("Windows-1250", "Windows1250", "cp1250"),
    ("Windows-1251", "Windows1251", "cp1251"),
    ("Windows-1252", "Windows1252", "cp1252"),
    ("Windows-1253", "Windows1253", "cp1253"),
    ("Windows-1254", "Windows1254", "cp1254"),
    ("Windows-1255", "Windows1255", "cp1255"),
    ("Windows-1256", "Windows1256", "cp1256"),
    ("Windows-1257", "Windows1257", "cp1257"),
    ("ISO-8859-2", "Iso8859_2", "iso8859_2"),
    ("KOI8-R", "Koi8R", "koi8_r"),
    ("KOI8-U", "Koi8U", "koi8_u"),
]

ROOT = pathlib.Path(__file__).resolve().parent.parent
NOTE = "// Written by scripts/gen-codepages.py from Python's codecs; edit the script, not this file.\n"


def high_half(codec):
    table = []
    for byte in range(0x80, 0x100):
        try:
            text = bytes([byte]).decode(codec)
        except UnicodeDecodeError:
            text = chr(byte)
        assert len(text) == 1 and ord(text) <= 0xFFFF, (codec, byte)
        table.append(ord(text))
    return table


def header():
    enumerators = ",\n".join(f"    {enum}" for _, enum, _ in CODE_PAGES)
    return f"""{NOTE}#pragma once

#include <QtGlobal>

// What text is sent in: UTF-8 or one of the 8-bit code pages, in the order
// of CodePageTables::tables.
enum class Encoding : quint8 {{
    Utf8,
{enumerators},
}};
inline constexpr int EncodingCount = {len(CODE_PAGES) + 1};

namespace CodePageTables {{
struct Table
{{
    const char16_t *name;
    char16_t high[128]; // the characters of bytes 0x80..0xFF
}};
// One table per code page, Encoding's order without Utf8.
extern const Table tables[EncodingCount - 1];
}} // namespace CodePageTables
"""


def source():
    rows = []
    for name, _, codec in CODE_PAGES:
        values = high_half(codec)
        lines = []
        for start in range(0, 128, 8):
            lines.append("          " + ", ".join(f"0x{v:04X}" for v in values[start:start + 8]) + ",")
        rows.append(f'    {{u"{name}",\n         {{\n' + "\n".join(lines) + "\n         },\n    },")
    return f"""{NOTE}// clang-format off
#include "core/Encodings.h"

namespace CodePageTables {{

const Table tables[EncodingCount - 1] = {{
{chr(10).join(rows)}
}};

}} // namespace CodePageTables
"""


(ROOT / "core" / "Encodings.h").write_text(header())
(ROOT / "core" / "CodePageTables.cpp").write_text(source())
