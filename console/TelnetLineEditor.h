#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Turns the byte stream from a telnet client into complete lines, however
// TCP cuts it: line ends CR LF, CR NUL, lone CR or lone LF; Backspace/DEL
// edit; escape sequences (arrow and function keys) dropped whole; other
// control bytes dropped; telnet commands (IAC ...) removed; IAC IAC is a
// literal 255. The line being typed is bounded.
class TelnetLineEditor
{
public:
    static constexpr qsizetype MaxLineBytes = 4096;

    // The non-empty lines completed by `chunk`, in order, as raw bytes.
    QList<QByteArray> feed(QByteArrayView chunk);
    void reset();
    const QByteArray &pending() const { return m_line; }

    // The last byte fed was an ESC that nothing has followed yet: an Escape
    // key alone, or the start of a sequence still on its way. Only time
    // tells the two apart; dropLoneEscape() decides for the key, so that the
    // next byte is text again.
    bool isAfterLoneEscape() const { return m_escape == Escape::Start; }
    void dropLoneEscape();

    // The client answered our offer to echo with DONT ECHO.
    bool clientRefusedEcho() const { return m_echoRefused; }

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
    // Where an escape sequence from the keyboard stands.
    enum class Escape {
        None,
        Start, // after ESC
        Csi,   // after ESC [: parameters, then one final byte
        Ss3,   // after ESC O: the same
    };

    // The telnet layer: true when the byte is data for the line.
    bool takeTelnetByte(uchar byte);
    void noteNegotiation(uchar command, uchar option);
    // The line layer, fed the data bytes.
    void takeText(char c, QList<QByteArray> &lines);
    // True when the byte belongs to the escape sequence under way.
    bool continueEscape(uchar byte);
    void append(char byte);
    void endLine(QList<QByteArray> &lines);

    QByteArray m_line;
    State m_state = State::Text;
    uchar m_command = 0; // WILL, WONT, DO or DONT, while its option byte is due
    Escape m_escape = Escape::None;
    bool m_echoRefused = false;
    // The line outgrew MaxLineBytes: the rest of it, up to its end, is dropped.
    bool m_overflow = false;
};
