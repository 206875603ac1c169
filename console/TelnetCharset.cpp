/*
 * Scans the client's bytes with a state machine that keeps its place between feed calls, so a
 * command may be split across chunks at any point. Option commands go to onOption, and a finished
 * CHARSET subnegotiation goes to onRequest, which picks the encoding. Both append their replies to
 * the one buffer that feed returns. Between clients, reset clears the parsing state, the agreement
 * and the chosen encoding.
 */
#include "console/TelnetCharset.h"

#include "console/TelnetCommands.h"
#include "core/TextCodec.h"

#include <QList>

namespace {

using namespace Telnet;
constexpr uchar CHARSET = OptionCharset;
constexpr uchar REQUEST = 1;
constexpr uchar ACCEPTED = 2;
constexpr uchar REJECTED = 3;

QByteArray subnegotiation(uchar command, QByteArrayView data = {})
{
    QByteArray bytes;
    bytes += char(IAC);
    bytes += char(SB);
    bytes += char(CHARSET);
    bytes += char(command);
    for (const char c : data) {
        bytes += c;
        // A data byte of 255 is sent twice, or the peer would read it as the start of a command.
        if (uchar(c) == IAC)
            bytes += c;
    }
    bytes += char(IAC);
    bytes += char(SE);
    return bytes;
}

} // namespace

void TelnetCharset::reset(Encoding preferred)
{
    *this = TelnetCharset();
    m_preferred = preferred;
    m_encoding = preferred;
}

QByteArray TelnetCharset::feed(QByteArrayView chunk)
{
    QByteArray answers;
    for (const char ch : chunk) {
        const auto byte = uchar(ch);
        switch (m_state) {
        case State::Text:
            if (byte == IAC)
                m_state = State::Command;
            break;
        case State::Command:
            // WILL to DONT are the consecutive values 251 to 254, the commands followed by an
            // option byte. An escaped IAC IAC falls to the other branch and returns to text.
            if (byte >= WILL && byte <= DONT) {
                m_verb = byte;
                m_state = State::Option;
            } else {
                m_state = byte == SB ? State::SubOption : State::Text;
            }
            break;
        case State::Option:
            onOption(m_verb, byte, answers);
            m_state = State::Text;
            break;
        case State::SubOption:
            m_inCharset = byte == CHARSET;
            m_overflow = false;
            m_request.clear();
            m_state = byte == IAC ? State::SubCommand : State::Sub;
            break;
        case State::Sub:
            if (byte == IAC) {
                m_state = State::SubCommand;
            } else if (m_inCharset && !m_overflow) {
                // With 512 bytes held, the next one sets the flag. The request then gets no
                // answer, not even REJECTED, and is skipped up to IAC SE.
                m_overflow = m_request.size() >= MaxRequestBytes;
                if (!m_overflow)
                    m_request += ch;
            }
            break;
        case State::SubCommand:
            if (byte == SE) {
                if (m_inCharset && !m_overflow)
                    onRequest(answers);
                m_request.clear();
                m_state = State::Text;
            } else {
                // IAC IAC is a data byte 255; anything else stays inside.
                if (byte == IAC && m_inCharset && !m_overflow && m_request.size() < MaxRequestBytes)
                    m_request += ch;
                m_state = State::Sub;
            }
            break;
        }
    }
    return answers;
}

void TelnetCharset::onOption(uchar verb, uchar option, QByteArray &answers)
{
    if (option != CHARSET)
        return;
    if (verb == WONT || verb == DONT) {
        // Withdrawal gets no reply, but a later WILL or DO is answered afresh.
        m_agreed = false;
        return;
    }
    // Answered once: a client that repeats itself gets no loop of replies.
    if (m_agreed)
        return;
    m_agreed = true;
    answers += negotiation(verb == WILL ? DO : WILL, CHARSET);
}

void TelnetCharset::onRequest(QByteArray &answers)
{
    // Only views into m_request are used from here on; feed clears it after this returns.
    QByteArrayView request(m_request);
    if (request.isEmpty() || uchar(request.front()) != REQUEST)
        return; // an ACCEPTED or REJECTED of a request we never made
    request = request.sliced(1);
    if (request.startsWith("[TTABLE]"))
        request = request.sliced(qMin<qsizetype>(request.size(), 9)); // its version byte too
    if (request.size() < 2) {
        answers += subnegotiation(REJECTED);
        return;
    }
    // The first byte is the separator of the list that follows.
    const char separator = request.front();
    QList<QByteArrayView> offered;
    qsizetype start = 1;
    // Running one past the end closes the last name. For ";UTF-8;KOI8-R", i = 6 yields "UTF-8" and
    // i = 13, the size, yields "KOI8-R". Empty names are dropped.
    for (qsizetype i = 1; i <= request.size(); ++i) {
        if (i == request.size() || request[i] == separator) {
            if (i > start)
                offered.append(request.sliced(start, i - start));
            start = i + 1;
        }
    }
    const auto find = [&offered](Encoding encoding) -> QByteArrayView {
        for (const QByteArrayView name : offered) {
            const QString text = QString::fromLatin1(name);
            if (TextCodec::encodingFromName(text) == encoding
                || (encoding == Encoding::Utf8 && text.compare(u"UTF8", Qt::CaseInsensitive) == 0))
                return name;
        }
        return {};
    };
    // The console's preference decides, not the order of the client's list. The reply repeats the
    // name in the client's own spelling.
    for (const Encoding encoding : {m_preferred, Encoding::Utf8}) {
        if (const QByteArrayView name = find(encoding); !name.isEmpty()) {
            m_encoding = encoding;
            answers += subnegotiation(ACCEPTED, name);
            return;
        }
    }
    // The encoding in use stays as it was.
    answers += subnegotiation(REJECTED);
}
