#pragma once

#include "core/Encodings.h"

#include <QByteArray>
#include <QByteArrayView>

// The telnet CHARSET option (RFC 2066) from the console's side. A client may
// offer it (WILL or DO CHARSET) and then REQUEST a list of character sets;
// the console agrees and ACCEPTs its own terminal encoding when listed, else
// UTF-8 when listed, and REJECTs anything else. No client needs to offer it.
// Reads the same bytes as the line editor, beside it: only CHARSET's own
// commands are looked at, and a request is bounded.
class TelnetCharset
{
public:
    static constexpr qsizetype MaxRequestBytes = 512;

    // A new client; `preferred` is the console's configured encoding.
    void reset(Encoding preferred);
    // The answers `chunk` calls for, to be sent as they are (empty mostly).
    QByteArray feed(QByteArrayView chunk);
    // The encoding the client accepted last, else the configured one.
    Encoding terminalEncoding() const { return m_encoding; }

private:
    enum class State { Text, Command, Option, SubOption, Sub, SubCommand };

    void onOption(uchar verb, uchar option, QByteArray &answers);
    void onRequest(QByteArray &answers);

    State m_state = State::Text;
    uchar m_verb = 0;
    bool m_inCharset = false; // the subnegotiation being read is CHARSET's
    bool m_overflow = false;  // ... and has outgrown MaxRequestBytes
    bool m_agreed = false;    // our WILL/DO has been sent
    QByteArray m_request;
    Encoding m_preferred = Encoding::Utf8;
    Encoding m_encoding = Encoding::Utf8;
};
