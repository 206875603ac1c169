#include "console/TelnetLineEditor.h"

#include <utility>

// What a telnet client sends, byte by byte:
//
//   line end   CR LF | CR NUL | CR | LF     ends the line being typed
//   BS (8) | DEL (127)                     removes its last character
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
// Examples: "secret" CR LF in one chunk, or one byte per chunk, both give
// "secret"; "ab" BS "c" CR gives "ac"; IAC DO 1 "x" LF gives "x".

namespace {

constexpr uchar BS = 8;
constexpr uchar LF = 10;
constexpr uchar CR = 13;
constexpr uchar DEL = 127;
constexpr uchar SE = 240;
constexpr uchar SB = 250;
constexpr uchar WILL = 251;
constexpr uchar DONT = 254;
constexpr uchar IAC = 255;

} // namespace

QList<QByteArray> TelnetLineEditor::feed(QByteArrayView chunk)
{
    QList<QByteArray> lines;
    for (const char c : chunk) {
        const uchar byte = uchar(c);
        switch (m_state) {
        case State::Text:
            if (byte == IAC) {
                m_state = State::Command;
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
            break;
        case State::Command:
            if (byte == IAC) {
                m_state = State::Text;
                append(c);
            } else if (byte >= WILL && byte <= DONT) {
                m_state = State::Option;
            } else if (byte == SB) {
                m_state = State::Subnegotiation;
            } else {
                m_state = State::Text;
            }
            break;
        case State::Option:
            m_state = State::Text;
            break;
        case State::Subnegotiation:
            if (byte == IAC)
                m_state = State::SubCommand;
            break;
        case State::SubCommand:
            // Only IAC SE ends a subnegotiation; IAC IAC is data inside it.
            m_state = byte == SE ? State::Text : State::Subnegotiation;
            break;
        }
    }
    return lines;
}

void TelnetLineEditor::reset()
{
    m_line.clear();
    m_state = State::Text;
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
