#pragma once

#include "core/Encodings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Text to and from the bytes of the gateway and of a terminal.
namespace TextCodec {

// Windows-1252 in both directions. Every byte maps to one character and back;
// the five undefined bytes map to the code points of the same number. A
// character Windows-1252 cannot carry is sent as "?".
QString fromWire(QByteArrayView bytes);
QByteArray toWire(QStringView text);
// The same, appended to `out`; with AsSpaces, control characters (C0, DEL
// and C1) go out as spaces.
enum class Controls { Keep, AsSpaces };
void appendToWire(QByteArray &out, QStringView text, Controls controls = Controls::Keep);
// The same, written at `out`, which has room for at least text.size()
// bytes (never more are written); returns the end of what was written.
char *writeWire(char *out, QStringView text, Controls controls = Controls::Keep);

// The same for a terminal on the telnet console: a data byte 255 goes out
// as IAC IAC, and no byte from 0x80 to 0x9F goes out at all (8-bit terminals
// take them as C1 controls): the Windows-1252 characters there are written
// in a plain ASCII form ("EUR", "...", straight quotes, "-", "*", "TM") or
// as "?". Room for MaxTerminalBytesPerUnit bytes per UTF-16 unit is needed.
inline constexpr qsizetype MaxTerminalBytesPerUnit = 3;
char *writeTerminal(char *out, QStringView text, Controls controls = Controls::Keep);
QByteArray toTerminal(QStringView text);

// The encodings by name ("UTF-8", "Windows-1251", "KOI8-R", ...), as the
// settings file and the View menu write them; names match without regard
// to letter case.
QString encodingName(Encoding encoding);
std::optional<Encoding> encodingFromName(QStringView name);
QList<Encoding> allEncodings();
// The code page a line is read with when it is not UTF-8: the chosen one,
// Windows-1252 when UTF-8 is chosen.
Encoding readingCodePage(Encoding chosen);

// Whether `bytes` are well-formed UTF-8: no overlong form, no surrogate, no
// code point above U+10FFFF, no sequence cut short.
bool isUtf8(QByteArrayView bytes);
// A received line: UTF-8 when it is well-formed UTF-8 and holds a byte of
// 128 or more, otherwise the reading code page (every byte one character).
// Never fails and never drops a byte.
QString decodeLine(QByteArrayView bytes, Encoding chosen);

// Whether every character of `text` has bytes in `encoding` (with
// AsSpaces, control characters count as the spaces they become). UTF-8
// carries everything but a lone surrogate.
bool canEncode(QStringView text, Encoding encoding, Controls controls = Controls::Keep);
// The text in exactly `encoding`; a character it cannot carry becomes "?".
QByteArray encode(QStringView text, Encoding encoding, Controls controls = Controls::Keep);
// What a line typed or relayed by the user is sent in: the chosen encoding
// when it carries the whole line, else UTF-8 (never "?" for a character,
// never two encodings in one line).
Encoding sendingEncoding(QStringView text, Encoding chosen, Controls controls = Controls::AsSpaces);
// The bytes such a line takes on the wire, its line end left out: what the
// flood rule and the length limits count.
qsizetype wireSize(QStringView text, Encoding chosen);

// The terminal form in a chosen terminal encoding: in UTF-8 every character
// as UTF-8 but C1 controls (U+0080..U+009F) and lone surrogates as "?"; in
// a code page its bytes, "?" for what it lacks, and never a byte from 0x80
// to 0x9F (Windows-1252's characters there in the ASCII forms above). Room
// for MaxTerminalBytesPerUnit bytes per UTF-16 unit is needed.
char *writeTerminal(char *out, QStringView text, Controls controls, Encoding terminal);
QByteArray toTerminal(QStringView text, Encoding terminal);

} // namespace TextCodec
