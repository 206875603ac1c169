#include "core/TextCodec.h"

#include <array>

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

} // namespace TextCodec
