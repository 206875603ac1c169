#pragma once

#include "core/Encodings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

// The chat gateway's wire format (grammar and examples at the top of the .cpp).
namespace Protocol {

// 0x03 0x04 account CR LF password CR LF, in `encoding`, which must carry
// both (TextCodec::canEncode): the login record never falls back to UTF-8,
// so that a name or password never reaches the gateway other than typed.
QByteArray loginRecord(const QString &username, const QString &password, Encoding encoding = Encoding::Windows1252);
// Whether `text` can stand in the login record: a CR, LF or NUL in it would
// end its field early and put a line of its own on the wire.
bool fitsLoginRecord(QStringView text);
// The text followed by CR LF, in TextCodec::sendingEncoding (`encoding`, or
// UTF-8 when it lacks a character of the line). Control characters go out as
// spaces, so a line never carries a line end of its own.
QByteArray chatLineBytes(const QString &text, Encoding encoding = Encoding::Windows1252);

// Default port when the server names none.
inline constexpr quint16 DefaultPort = 6112;

struct ServerAddress
{
    QString host; // empty when the text names no host
    quint16 port = DefaultPort;
    bool valid = false;
};
// "host", "host:port", "[v6address]:port", "[v6address]" or a bare IPv6
// address (more than one colon, no brackets: all of it is the host). The text
// is trimmed; brackets are not part of the host. Invalid: empty text, an empty
// host, a port that is not 1..65535 in decimal digits, text after "]" that is
// not ":port".
ServerAddress parseServerAddress(const QString &server);

// Frames the received byte stream into event lines: a line ends at CR, one LF
// after it is dropped; each line is decoded on its own. The incomplete tail of a block is kept and joined to
// the next, so the lines never depend on how the stream was split. A line of
// more than MaxPendingBytes (counted from the byte after the previous CR) is
// dropped whole, whether it arrives in one block or many; while one is being
// dropped nothing is kept.
class LineFramer
{
public:
    static constexpr qsizetype MaxPendingBytes = 64 * 1024;

    // The complete lines in `block`, in order, without their CR and leading LF.
    QStringList feed(QByteArrayView block);
    void reset();
    // What each line is read with (TextCodec::decodeLine); Windows-1252 until set.
    void setEncoding(Encoding encoding) { m_encoding = encoding; }
    qsizetype pendingBytes() const { return m_pending.size(); }

private:
    QByteArray m_pending;
    bool m_discarding = false;
    Encoding m_encoding = Encoding::Windows1252;
};

// Member flag bits and the picture each gives (ui/MemberPictures names them).
inline constexpr int FlagBlizzard = 0x01;
inline constexpr int FlagOperator = 0x02;
inline constexpr int FlagSpeaker = 0x04;
inline constexpr int FlagSysop = 0x08;
inline constexpr int FlagSquelched = 0x20;
inline constexpr int FlagSpectator = 0x40;

struct Product
{
    int picture;          // 7..17, 18 for any other code
    const char *joinName; // the name join messages show
};
// Exact, case-sensitive lookup; any other code gives picture 18, "Unknown".
Product lookupProduct(QStringView code);

// Picture for events 1001/1002: the product's, replaced by each set rank bit
// in the order 0x01, 0x02, 0x04, 0x08, 0x20, 0x40 (the last one set decides).
int fullPicture(qint32 flags, QStringView product);
// Picture for event 1009: 2 for 0x02, 5 for 0x20 (0x20 wins), else 0.
int shortPicture(qint32 flags);

// A field without its first and last character; empty when shorter than two.
QString enclosed(QStringView field);
// The same as a view into `field`.
QStringView enclosedView(QStringView field);

} // namespace Protocol
