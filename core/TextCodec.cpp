#include "core/TextCodec.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TextCodec {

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

// Printable ASCII, by far the most common, eight units at a time; anything
// else goes to `one(out, i)`, which writes one character (a surrogate pair
// included) and returns the next index.
template <typename One>
char *encodeRuns(char *out, QStringView text, One &&one)
{
    const char16_t *in = text.utf16();
    const qsizetype n = text.size();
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
                i = one(out, i);
            continue;
        }
#endif
        const char16_t c = in[i];
        if (c >= 0x20 && c < 0x7F) {
            *out++ = char(c);
            ++i;
            continue;
        }
        i = one(out, i);
    }
    return out;
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// The encoder behind writeWire and the Windows-1252 terminal.
template <bool Terminal>
char *encode(char *out, QStringView text, Controls controls)
{
    const char16_t *in = text.utf16();
    const qsizetype n = text.size();
    const bool spaces = controls == Controls::AsSpaces;
    const auto put = [](char *&to, char byte) {
        const auto b = uchar(byte);
        if constexpr (Terminal) {
            if (b >= 0x80 && b <= 0x9F) {
                for (const char *ascii = kHighAscii[b - 0x80]; *ascii; ++ascii)
                    *to++ = *ascii;
                return;
            }
            if (b == 0xFF) // IAC: a data byte 255 is sent twice
                *to++ = char(0xFF);
        }
        *to++ = byte;
    };
    return encodeRuns(out, text, [&](char *&to, qsizetype i) -> qsizetype {
        const char16_t c = in[i];
        if (spaces && isControl(c)) {
            *to++ = ' ';
            return i + 1;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            // One character outside the code page, one "?".
            *to++ = '?';
            return i + 2;
        }
        put(to, encodeChar(c));
        return i + 1;
    });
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

namespace {

const CodePageTables::Table &tableOf(Encoding codePage)
{
    return CodePageTables::tables[int(codePage) - 1];
}

// Each code page's characters sorted, with their bytes, for encoding.
struct ReverseTable
{
    std::array<std::pair<char16_t, uchar>, 128> entries;
};

const ReverseTable &reverseOf(Encoding codePage)
{
    static const auto tables = [] {
        std::array<ReverseTable, EncodingCount - 1> all{};
        for (int t = 0; t < EncodingCount - 1; ++t) {
            for (int i = 0; i < 128; ++i)
                all[t].entries[i] = {CodePageTables::tables[t].high[i], uchar(0x80 + i)};
            std::sort(all[t].entries.begin(), all[t].entries.end());
        }
        return all;
    }();
    return tables[int(codePage) - 1];
}

// The byte of `c` in the code page, or -1 when it has none.
int codePageByte(char16_t c, Encoding codePage)
{
    if (c < 0x80)
        return c;
    const auto &entries = reverseOf(codePage).entries;
    const auto found = std::lower_bound(entries.begin(), entries.end(), std::pair<char16_t, uchar>(c, 0));
    return found != entries.end() && found->first == c ? found->second : -1;
}

bool hasHighByte(QByteArrayView bytes)
{
    unsigned high = 0; // not bool: an unsigned reduction is vectorised
    for (const char ch : bytes)
        high |= uchar(ch) >> 7;
    return high != 0;
}

// UTF-8 of one character, or of a surrogate pair at `i`; a lone surrogate
// is "?". Returns the next index.
qsizetype putUtf8(char *&out, const char16_t *in, qsizetype i, qsizetype n)
{
    char32_t c = in[i];
    if (QChar::isSurrogate(c)) {
        if (!QChar::isHighSurrogate(c) || i + 1 >= n || !QChar::isLowSurrogate(in[i + 1])) {
            *out++ = '?';
            return i + 1;
        }
        c = QChar::surrogateToUcs4(char16_t(c), in[i + 1]);
        *out++ = char(0xF0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
        return i + 2;
    }
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return i + 1;
}

// Room: three bytes per UTF-16 unit covers UTF-8 (a pair takes four for two).
char *writeUtf8(char *out, QStringView text, Controls controls)
{
    const char16_t *in = text.utf16();
    const qsizetype n = text.size();
    const bool spaces = controls == Controls::AsSpaces;
    return encodeRuns(out, text, [&](char *&to, qsizetype i) {
        if (spaces && isControl(in[i])) {
            *to++ = ' ';
            return i + 1;
        }
        return putUtf8(to, in, i, n);
    });
}

// A code page other than Windows-1252 (which has the fast path above); for a
// terminal, IAC doubled and nothing from 0x80 to 0x9F.
char *writeCodePage(char *out, QStringView text, Controls controls, Encoding codePage, bool terminal)
{
    const char16_t *in = text.utf16();
    const qsizetype n = text.size();
    const bool spaces = controls == Controls::AsSpaces;
    return encodeRuns(out, text, [&](char *&to, qsizetype i) -> qsizetype {
        const char16_t c = in[i];
        if (spaces && isControl(c)) {
            *to++ = ' ';
            return i + 1;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            *to++ = '?';
            return i + 2;
        }
        const int byte = codePageByte(c, codePage);
        if (byte < 0 || (terminal && byte >= 0x80 && byte <= 0x9F)) {
            *to++ = '?';
        } else {
            if (terminal && byte == 0xFF)
                *to++ = char(0xFF);
            *to++ = char(byte);
        }
        return i + 1;
    });
}

} // namespace

QString encodingName(Encoding encoding)
{
    if (encoding == Encoding::Utf8)
        return QStringLiteral("UTF-8");
    return QString::fromUtf16(tableOf(encoding).name);
}

std::optional<Encoding> encodingFromName(QStringView name)
{
    const QStringView trimmed = name.trimmed();
    for (const Encoding encoding : allEncodings()) {
        if (trimmed.compare(encodingName(encoding), Qt::CaseInsensitive) == 0)
            return encoding;
    }
    return std::nullopt;
}

QList<Encoding> allEncodings()
{
    QList<Encoding> all;
    for (int i = 0; i < EncodingCount; ++i)
        all.append(Encoding(i));
    return all;
}

Encoding readingCodePage(Encoding chosen)
{
    return chosen == Encoding::Utf8 ? Encoding::Windows1252 : chosen;
}

bool isUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        if (i + 8 <= n) {
            quint64 word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const uchar b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range excludes overlong forms, surrogates and
        // code points above U+10FFFF.
        int more;
        uchar low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (n - i <= more || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += more + 1;
    }
    return true;
}

QString decodeLine(QByteArrayView bytes, Encoding chosen)
{
    if (!hasHighByte(bytes))
        return QString::fromLatin1(bytes.isNull() ? QByteArrayView("") : bytes);
    if (isUtf8(bytes))
        return QString::fromUtf8(bytes);
    const Encoding codePage = readingCodePage(chosen);
    if (codePage == Encoding::Windows1252)
        return fromWire(bytes);
    QString text = QString::fromLatin1(bytes);
    const char16_t *high = tableOf(codePage).high;
    QChar *out = text.data();
    for (const char ch : bytes) {
        if (const auto b = uchar(ch); b >= 0x80)
            *out = QChar(high[b - 0x80]);
        ++out;
    }
    return text;
}

bool canEncode(QStringView text, Encoding encoding, Controls controls)
{
    const bool spaces = controls == Controls::AsSpaces;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80 || (spaces && isControl(c)))
            continue;
        if (QChar::isSurrogate(c)) {
            if (encoding != Encoding::Utf8 || !QChar::isHighSurrogate(c) || i + 1 >= text.size()
                || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
            continue;
        }
        if (encoding != Encoding::Utf8 && codePageByte(c, encoding) < 0)
            return false;
    }
    return true;
}

QByteArray encode(QStringView text, Encoding encoding, Controls controls)
{
    if (encoding == Encoding::Windows1252) {
        QByteArray bytes;
        appendToWire(bytes, text, controls);
        return bytes;
    }
    QByteArray bytes(text.size() * (encoding == Encoding::Utf8 ? 3 : 1), Qt::Uninitialized);
    char *end = encoding == Encoding::Utf8 ? writeUtf8(bytes.data(), text, controls)
                                           : writeCodePage(bytes.data(), text, controls, encoding, false);
    bytes.truncate(end - bytes.constData());
    return bytes;
}

Encoding sendingEncoding(QStringView text, Encoding chosen, Controls controls)
{
    return canEncode(text, chosen, controls) ? chosen : Encoding::Utf8;
}

qsizetype wireSize(QStringView text, Encoding chosen)
{
    return encode(text, sendingEncoding(text, chosen), Controls::AsSpaces).size();
}

char *writeTerminal(char *out, QStringView text, Controls controls, Encoding terminal)
{
    if (terminal == Encoding::Windows1252)
        return encode<true>(out, text, controls);
    if (terminal != Encoding::Utf8)
        return writeCodePage(out, text, controls, terminal, true);
    const char16_t *in = text.utf16();
    const qsizetype n = text.size();
    const bool spaces = controls == Controls::AsSpaces;
    return encodeRuns(out, text, [&](char *&to, qsizetype i) {
        const char16_t c = in[i];
        if (spaces && isControl(c)) {
            *to++ = ' ';
            return i + 1;
        }
        if (c >= 0x80 && c <= 0x9F) { // C1: a UTF-8 terminal may act on it
            *to++ = '?';
            return i + 1;
        }
        return putUtf8(to, in, i, n);
    });
}

QByteArray toTerminal(QStringView text, Encoding terminal)
{
    QByteArray bytes(text.size() * MaxTerminalBytesPerUnit, Qt::Uninitialized);
    bytes.truncate(writeTerminal(bytes.data(), text, Controls::Keep, terminal) - bytes.constData());
    return bytes;
}

} // namespace TextCodec
