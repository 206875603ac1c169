#include "console/TelnetLineEditor.h"

#include "console/TelnetCommands.h"

#include <utility>

// What a telnet client sends, byte by byte:
//
//   line end   CR LF | CR NUL | CR | LF     ends the line being typed
//   BS (8) | DEL (127)                     removes its last character
//   ESC [ <parameters> <final>             dropped whole: cursor and function
//   ESC O <parameters> <final>               keys (parameters 0x20-0x3F,
//   ESC <one byte>                           final 0x40 and up); Alt+key
//   ESC alone                              dropped once the console has seen
//                                            nothing follow it for a while
//   other byte < 32                        dropped
//   IAC IAC                                one literal byte 255
//   IAC WILL|WONT|DO|DONT <option>         dropped, option byte included
//   IAC SB ... IAC SE                      dropped (IAC IAC inside stays inside)
//   IAC <any other byte>                   dropped
//   any other byte                         text (Windows-1252)
//
// CR LF and CR NUL need no pairing: the byte after the CR ends an empty line,
// and empty lines are never reported.
//
// A control byte inside an escape sequence ends it and counts as itself; a
// telnet command inside one is removed and the sequence goes on.
//
// Examples: "secret" CR LF in one chunk, or one byte per chunk, both give
// "secret"; "ab" BS "c" CR gives "ac"; IAC DO 1 "x" LF gives "x"; "h" ESC [ A
// "i" CR gives "hi".

namespace {

constexpr uchar BS = 8;
constexpr uchar LF = 10;
constexpr uchar CR = 13;
constexpr uchar ESC = 27;
constexpr uchar DEL = 127;
using namespace Telnet;

} // namespace

QList<QByteArray> TelnetLineEditor::feed(QByteArrayView chunk)
{
    QList<QByteArray> lines;
    for (const char c : chunk) {
        if (takeTelnetByte(uchar(c)))
            takeText(c, lines);
    }
    return lines;
}

bool TelnetLineEditor::takeTelnetByte(uchar byte)
{
    switch (m_state) {
    case State::Text:
        if (byte != IAC)
            return true;
        m_state = State::Command;
        return false;
    case State::Command:
        if (byte == IAC) {
            m_state = State::Text;
            return true;
        }
        if (byte >= WILL && byte <= DONT) {
            m_command = byte;
            m_state = State::Option;
        } else {
            m_state = byte == SB ? State::Subnegotiation : State::Text;
        }
        return false;
    case State::Option:
        noteNegotiation(m_command, byte);
        m_state = State::Text;
        return false;
    case State::Subnegotiation:
        if (byte == IAC)
            m_state = State::SubCommand;
        return false;
    case State::SubCommand:
        // Only IAC SE ends a subnegotiation; IAC IAC is data inside it.
        m_state = byte == SE ? State::Text : State::Subnegotiation;
        return false;
    }
    return false;
}

void TelnetLineEditor::noteNegotiation(uchar command, uchar option)
{
    if (option == OptionEcho && (command == DO || command == DONT))
        m_echoRefused = command == DONT;
}

void TelnetLineEditor::takeText(char c, QList<QByteArray> &lines)
{
    const uchar byte = uchar(c);
    if (m_escape != Escape::None && continueEscape(byte))
        return;
    if (byte == ESC) {
        m_escape = Escape::Start;
    } else if (byte == CR || byte == LF) {
        endLine(lines);
    } else if (byte == BS || byte == DEL) {
        // Once the line has overflowed its kept part is final, so the
        // relayed line stays a prefix of what was typed.
        if (!m_overflow && !m_line.isEmpty())
            m_line.chop(1);
    } else if (byte >= 32) {
        append(c);
    }
}

bool TelnetLineEditor::continueEscape(uchar byte)
{
    // A control byte is never part of a key's sequence: the sequence ends,
    // and the byte counts as itself (Enter still ends the line).
    if (byte < 32 || byte == DEL) {
        m_escape = Escape::None;
        return false;
    }
    if (m_escape == Escape::Start) {
        m_escape = byte == '[' ? Escape::Csi : byte == 'O' ? Escape::Ss3 : Escape::None;
        return true;
    }
    // Parameter and intermediate bytes go on; any other byte is the final one.
    if (byte < 0x40)
        return true;
    m_escape = Escape::None;
    return true;
}

void TelnetLineEditor::dropLoneEscape()
{
    if (m_escape == Escape::Start)
        m_escape = Escape::None;
}

void TelnetLineEditor::reset()
{
    m_line.clear();
    m_state = State::Text;
    m_escape = Escape::None;
    m_echoRefused = false;
    m_overflow = false;
}

void TelnetLineEditor::append(char byte)
{
    if (m_overflow)
        return;
    if (m_line.size() >= MaxLineBytes) {
        m_overflow = true;
        return;
    }
    m_line.append(byte);
}

void TelnetLineEditor::endLine(QList<QByteArray> &lines)
{
    if (!m_line.isEmpty())
        lines.append(std::exchange(m_line, QByteArray()));
    m_overflow = false;
}
