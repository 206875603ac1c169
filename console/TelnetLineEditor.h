#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Turns the byte stream from a telnet client into complete lines, however
// TCP cuts it: line ends CR LF, CR NUL, lone CR or lone LF; Backspace/DEL
// edit; other control bytes dropped; telnet commands (IAC ...) removed;
// IAC IAC is a literal 255. The line being typed is bounded.
class TelnetLineEditor
{
public:
    static constexpr qsizetype MaxLineBytes = 4096;

    // The non-empty lines completed by `chunk`, in order, as raw bytes.
    QList<QByteArray> feed(QByteArrayView chunk);
    void reset();
    const QByteArray &pending() const { return m_line; }

private:
    // Where the parser stands between two bytes; IAC sequences may be split
    // across chunks.
    enum class State {
        Text,
        Command,        // after IAC
        Option,         // after IAC WILL/WONT/DO/DONT: the option byte follows
        Subnegotiation, // inside IAC SB ... IAC SE
        SubCommand,     // after IAC inside a subnegotiation
    };

    void append(char byte);
    void endLine(QList<QByteArray> &lines);

    QByteArray m_line;
    State m_state = State::Text;
    // The line outgrew MaxLineBytes: the rest of it, up to its end, is dropped.
    bool m_overflow = false;
};
