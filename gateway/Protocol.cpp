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
// Bytes are Windows-1252 text in both directions, one byte per character.

#include "gateway/Protocol.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Protocol {

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their own number, so every
// byte survives a round trip.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char encodeChar(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    if (c <= 0x9F) // only the five undefined bytes decode to these code points
        return kHigh[c - 0x80] == c ? char(c) : '?';
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == c)
            return char(0x80 + i);
    }
    return '?';
}

struct ProductRow
{
    const char16_t *code;
    Product product;
};

// Picture keys and join names are separate columns on purpose: three rows
// spell them differently.
constexpr ProductRow kProducts[] = {
    {u"CHAT", {7, "Battle.net Chat Participant", "chat"}},
    {u"DRTL", {8, "Diablo", "Diablo"}},
    {u"DSHR", {9, "Diablo: Shareware", "Diablo: Shareware"}},
    {u"STAR", {10, "StarCraft", "StarCraft"}},
    {u"SSHR", {11, "StarCraft: Shareware", "StarCraft: Shareware"}},
    {u"JSTR", {12, "Japanese StarCraft", "Japanese Starcraft"}},
    {u"SEXP", {13, "StarCraft: Brood War", "StarCraft: Brood War"}},
    {u"W2BN", {14, "Warcraft II Battle.net Edition", "Warcraft II Battle.net Edition"}},
    {u"D2DV", {15, "Diablo II", "Diablo II"}},
    {u"D2XP", {16, "Diablo II Lord of Destruction", "Diablo II: Lord of Destruction"}},
    {u"WAR3", {17, "Warcraft III: Reign of Chaos", "Warcraft III: Reign of Chaos"}},
};
constexpr Product kUnknownProduct = {18, "Unknown", "Unknown"};

constexpr const char *kRankKeys[] = {
    "Blizzard Employee", "Channel Operator", "Speaker", "Battle.net System Administrator", "Squelched", "Spectator",
};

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

QString fromWire(QByteArrayView bytes)
{
    // Latin-1 is right for every byte but 0x80..0x9F, and Qt widens it with
    // SIMD; the table is consulted only for a text that has such a byte.
    // No bytes give an empty text, never a null one.
    QString text = QString::fromLatin1(bytes.isNull() ? QByteArrayView("") : bytes);
    unsigned high = 0; // not bool: an unsigned reduction is vectorised
    for (const char ch : bytes)
        high |= uchar(uchar(ch) - 0x80) < 0x20;
    if (high) {
        QChar *out = text.data();
        for (const char ch : bytes) {
            const auto b = uchar(ch);
            if (b >= 0x80 && b <= 0x9F)
                *out = QChar(kHigh[b - 0x80]);
            ++out;
        }
    }
    return text;
}

QByteArray toWire(QStringView text)
{
    QByteArray bytes;
    appendToWire(bytes, text);
    return bytes;
}

void appendToWire(QByteArray &bytes, QStringView text, Controls controls)
{
    const qsizetype start = bytes.size();
    bytes.resize(start + text.size());
    char *end = writeWire(bytes.data() + start, text, controls);
    bytes.truncate(end - bytes.constData());
}

namespace {

// Plain ASCII for the Windows-1252 characters at 0x80..0x9F, which a
// terminal on the telnet console must never get: 8-bit terminals take those
// bytes as C1 controls (0x9B is CSI). "?" where there is no obvious form,
// and for the five bytes the code page leaves undefined.
constexpr std::array<const char *, 32> kHighAscii = {
    "EUR", "?", "'", "f",  "\"", "...", "+", "?", "^", "?",  "S", "<", "OE", "?", "Z", "?",
    "?",   "'", "'", "\"", "\"", "*",   "-", "-", "~", "TM", "s", ">", "oe", "?", "z", "Y",
};

// The encoder behind writeWire and writeTerminal: printable ASCII, by far
// the most common, eight units at a time; anything else one by one.
template <bool Terminal>
char *encode(char *out, QStringView text, Controls controls)
{
    const char16_t *in = text.utf16();
    const qsizetype n = text.size();
    const bool spaces = controls == Controls::AsSpaces;
    const auto put = [&out](char byte) {
        const auto b = uchar(byte);
        if constexpr (Terminal) {
            if (b >= 0x80 && b <= 0x9F) {
                for (const char *ascii = kHighAscii[b - 0x80]; *ascii; ++ascii)
                    *out++ = *ascii;
                return;
            }
            if (b == 0xFF) // IAC: a data byte 255 is sent twice
                *out++ = char(0xFF);
        }
        *out++ = byte;
    };
    // One character, or a surrogate pair, the long way; returns the next index.
    const auto encodeOne = [&](qsizetype i) -> qsizetype {
        const char16_t c = in[i];
        if (spaces && (c < 0x20 || (c >= 0x7F && c < 0xA0))) {
            *out++ = ' ';
            return i + 1;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            // One character outside the code page, one "?".
            *out++ = '?';
            return i + 2;
        }
        put(encodeChar(c));
        return i + 1;
    };
    qsizetype i = 0;
    while (i < n) {
#if defined(__SSE2__)
        if (i + 8 <= n) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
            // Signed compares: units from 0x8000 up are negative, so "below 0x20" too.
            const __m128i outside = _mm_or_si128(_mm_cmplt_epi16(units, _mm_set1_epi16(0x20)),
                                                 _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7E)));
            if (_mm_movemask_epi8(outside) == 0) {
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(units, units));
                out += 8;
                i += 8;
                continue;
            }
            // These eight the long way (a pair at their end may take one more).
            for (const qsizetype end = i + 8; i < end;)
                i = encodeOne(i);
            continue;
        }
#endif
        const char16_t c = in[i];
        if (c >= 0x20 && c < 0x7F) {
            *out++ = char(c);
            ++i;
            continue;
        }
        i = encodeOne(i);
    }
    return out;
}

} // namespace

char *writeWire(char *out, QStringView text, Controls controls)
{
    // Never more bytes than UTF-16 units: a surrogate pair gives one byte.
    return encode<false>(out, text, controls);
}

char *writeTerminal(char *out, QStringView text, Controls controls)
{
    return encode<true>(out, text, controls);
}

QByteArray toTerminal(QStringView text)
{
    QByteArray bytes(text.size() * MaxTerminalBytesPerUnit, Qt::Uninitialized);
    bytes.truncate(writeTerminal(bytes.data(), text) - bytes.constData());
    return bytes;
}

QByteArray loginRecord(const QString &username, const QString &password)
{
    QByteArray record("\x03\x04");
    record += toWire(username);
    record += "\r\n";
    record += toWire(password);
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

QByteArray chatLineBytes(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() + 2);
    appendToWire(bytes, text, Controls::AsSpaces);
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
    const auto emitLine = [&lines](QByteArrayView piece) {
        if (piece.size() > MaxPendingBytes)
            return;
        if (piece.startsWith('\n'))
            piece = piece.sliced(1);
        lines.append(fromWire(piece));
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

QString pictureKey(int index)
{
    if (index >= 1 && index <= 6)
        return QString::fromLatin1(kRankKeys[index - 1]);
    for (const ProductRow &row : kProducts) {
        if (row.product.picture == index)
            return QString::fromLatin1(row.product.pictureKey);
    }
    if (index == kUnknownProduct.picture)
        return QString::fromLatin1(kUnknownProduct.pictureKey);
    return {};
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
