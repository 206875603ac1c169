#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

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

} // namespace TextCodec
