#pragma once

#include <QByteArray>

// The telnet protocol's command bytes and the options the console speaks
// (RFC 854, 857, 858, 2066), shared by its parsers and its own negotiation.
namespace Telnet {

inline constexpr uchar SE = 240;
inline constexpr uchar SB = 250;
inline constexpr uchar WILL = 251;
inline constexpr uchar WONT = 252;
inline constexpr uchar DO = 253;
inline constexpr uchar DONT = 254;
inline constexpr uchar IAC = 255;

inline constexpr uchar OptionEcho = 1;
inline constexpr uchar OptionSuppressGoAhead = 3;
inline constexpr uchar OptionCharset = 42;

// IAC, then `verb` (WILL, WONT, DO, DONT) and `option`.
inline QByteArray negotiation(uchar verb, uchar option)
{
    const char bytes[] = {char(IAC), char(verb), char(option)};
    return QByteArray(bytes, 3);
}

} // namespace Telnet
