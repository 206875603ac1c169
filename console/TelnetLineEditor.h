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
    QList<QByteArray> Feed(QByteArrayView chunk);
    void Reset();
    const QByteArray &Pending() const { return m_line; }

private:
    QByteArray m_line;
    // parser state for CR and IAC sequences split across chunks
    int m_state = 0;
};
