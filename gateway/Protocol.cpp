// The chat gateway's wire format.
//
//   login    = %x03 %x04 account CRLF password CRLF       ; client -> gateway, once
//   chat     = text CRLF                                   ; client -> gateway
//   event    = code SP word [SP field]... CR [LF]          ; gateway -> client
//   code     = 4DIGIT                                      ; compared as text
//   enclosed = delim value delim                           ; value = field minus first and last char
//   flags    = 1*HEXDIG                                    ; member status bits
//
// Examples of event lines:
//   1001 USER Zed 0010 [STAR]
//   1005 TALK Ann 0002 "hello there"
//   1007 CHANNEL "Public Chat 1"
//
// Each received line is UTF-8 when it is well-formed UTF-8, else in the
// chosen 8-bit code page; a sent line is in the chosen encoding, or in UTF-8
// when that lacks one of its characters (core/TextCodec).

#include "gateway/Protocol.h"

#include "core/TextCodec.h"

#include <algorithm>

namespace Protocol {

namespace {

struct ProductRow
{
    const char16_t *code;
    Product product;
};

constexpr ProductRow kProducts[] = {
    {u"CHAT", {7, "chat"}},
    {u"DRTL", {8, "Diablo"}},
    {u"DSHR", {9, "Diablo: Shareware"}},
    {u"STAR", {10, "StarCraft"}},
    {u"SSHR", {11, "StarCraft: Shareware"}},
    {u"JSTR", {12, "Japanese Starcraft"}},
    {u"SEXP", {13, "StarCraft: Brood War"}},
    {u"W2BN", {14, "Warcraft II Battle.net Edition"}},
    {u"D2DV", {15, "Diablo II"}},
    {u"D2XP", {16, "Diablo II: Lord of Destruction"}},
    {u"WAR3", {17, "Warcraft III: Reign of Chaos"}},
};
constexpr Product kUnknownProduct = {18, "Unknown"};

// Digits only, 1..65535; anything else is no port.
bool parsePort(QStringView text, quint16 &port)
{
    if (text.isEmpty() || text.size() > 5)
        return false;
    uint value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + uint(c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = quint16(value);
    return true;
}

} // namespace

QByteArray loginRecord(const QString &username, const QString &password, Encoding encoding)
{
    QByteArray record("\x03\x04");
    record += TextCodec::encode(username, encoding);
    record += "\r\n";
    record += TextCodec::encode(password, encoding);
    record += "\r\n";
    return record;
}

bool fitsLoginRecord(QStringView text)
{
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return false;
    }
    return true;
}

QByteArray chatLineBytes(const QString &text, Encoding encoding)
{
    const Encoding sent = TextCodec::sendingEncoding(text, encoding);
    QByteArray bytes = TextCodec::encode(text, sent, TextCodec::Controls::AsSpaces);
    bytes += "\r\n";
    return bytes;
}

ServerAddress parseServerAddress(const QString &server)
{
    const QString text = server.trimmed();
    if (text.isEmpty())
        return {};

    ServerAddress address;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return {};
        address.host = text.mid(1, close - 1);
        const QStringView after = QStringView(text).mid(close + 1);
        if (!after.isEmpty() && (!after.startsWith(u':') || !parsePort(after.mid(1), address.port)))
            return {};
    } else {
        const qsizetype colons = text.count(u':');
        if (colons == 1) {
            const qsizetype colon = text.indexOf(u':');
            address.host = text.left(colon).trimmed();
            if (!parsePort(QStringView(text).mid(colon + 1), address.port))
                return {};
        } else {
            // No colon: a host name or IPv4 address; several: a bare IPv6 address.
            address.host = text;
        }
    }
    if (address.host.isEmpty())
        return {};
    address.valid = true;
    return address;
}

// Works on bytes so that a multi-byte split can never cut a character, and
// decodes each line once it is complete. The kept tail is what follows the
// last CR, its leading LF included, so a CR LF split between two blocks drops
// the LF exactly as it would in one block. The tail holds no CR, so only the
// new block is searched: a peer sending one byte at a time costs one step per
// byte, not a copy and a rescan of the tail.
QStringList LineFramer::feed(QByteArrayView block)
{
    QStringList lines;
    // At most one line per CR: the list never grows in steps.
    if (const auto crs = std::count(block.begin(), block.end(), '\r'); crs > 0)
        lines.reserve(crs);
    // A line is measured from the byte after the previous CR, in the tail or
    // in one block alike, so a long line is dropped however it arrives.
    const auto emitLine = [this, &lines](QByteArrayView piece) {
        if (piece.size() > MaxPendingBytes)
            return;
        if (piece.startsWith('\n'))
            piece = piece.sliced(1);
        lines.append(TextCodec::decodeLine(piece, m_encoding));
    };

    qsizetype pos = 0;
    if (m_discarding || !m_pending.isEmpty()) {
        const qsizetype cr = block.indexOf('\r');
        if (cr < 0) {
            if (!m_discarding && m_pending.size() + block.size() <= MaxPendingBytes) {
                m_pending.append(block);
            } else {
                m_pending.clear();
                m_discarding = true; // the rest of this line, up to its CR, goes too
            }
            return lines;
        }
        if (!m_discarding && m_pending.size() + cr <= MaxPendingBytes) {
            m_pending.append(block.first(cr));
            emitLine(m_pending);
        }
        m_pending.resize(0);
        m_discarding = false;
        pos = cr + 1;
    }

    for (qsizetype cr = block.indexOf('\r', pos); cr >= 0; cr = block.indexOf('\r', pos)) {
        emitLine(block.sliced(pos, cr - pos));
        pos = cr + 1;
    }

    const QByteArrayView tail = block.sliced(pos);
    if (tail.size() > MaxPendingBytes) {
        m_pending.clear();
        m_discarding = true;
    } else {
        m_pending.append(tail);
    }
    return lines;
}

void LineFramer::reset()
{
    m_pending.clear();
    m_discarding = false;
}

Product lookupProduct(QStringView code)
{
    for (const ProductRow &row : kProducts) {
        if (code == QStringView(row.code))
            return row.product;
    }
    return kUnknownProduct;
}

int fullPicture(qint32 flags, QStringView product)
{
    static constexpr struct
    {
        qint32 bit;
        int picture;
    } kOrder[] = {
        {FlagBlizzard, 1}, {FlagOperator, 2}, {FlagSpeaker, 3}, {FlagSysop, 4}, {FlagSquelched, 5}, {FlagSpectator, 6},
    };
    int picture = lookupProduct(product).picture;
    for (const auto &step : kOrder) {
        if (flags & step.bit)
            picture = step.picture;
    }
    return picture;
}

int shortPicture(qint32 flags)
{
    int picture = 0;
    if (flags & FlagOperator)
        picture = 2;
    if (flags & FlagSquelched)
        picture = 5;
    return picture;
}

QString enclosed(QStringView field)
{
    return enclosedView(field).toString();
}

QStringView enclosedView(QStringView field)
{
    if (field.size() < 2)
        return {};
    return field.sliced(1, field.size() - 2);
}

} // namespace Protocol
