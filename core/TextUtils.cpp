#include "core/TextUtils.h"

#include "core/TextCodec.h"

#include <algorithm>

// The gateway's parsing depends on these exact results at the edges:
//
//   splitText("a,b,c", ",", -1)   -> a; b; c
//   splitText("a,,b,c", ",", -1)  -> a; b,c       an empty later token ends the loop,
//                                                 its delimiter already consumed
//   splitText("abc", ",", any)    -> (empty); abc no delimiter: empty first token
//   splitText("a,b,", ",", -1)    -> a; b; (empty) the remainder is always last
//
// The first token is always kept, even when empty; later tokens only when not
// empty. A limit below 1 other than -1 acts as 1. Both work on texts of any
// length and yield any number of tokens: the 16-bit limits of the original
// counters do not apply here.

QString takeToken(QString &text, QStringView delimiter)
{
    Q_ASSERT(!delimiter.isEmpty());
    const qsizetype p = text.indexOf(delimiter);
    if (p < 0)
        return {};
    QString token = text.first(p);
    text.remove(0, p + delimiter.size());
    return token;
}

QStringList splitText(QString text, QStringView delimiter, int limit)
{
    Q_ASSERT(!delimiter.isEmpty());
    // Same steps as repeated takeToken on a working copy, but by index, so a
    // long line with many delimiters costs linear time rather than a copy of
    // the rest per token.
    QStringList result;
    qsizetype pos = 0;
    auto take = [&]() -> QString {
        const qsizetype p = text.indexOf(delimiter, pos);
        if (p < 0 || delimiter.isEmpty())
            return {};
        QString token = text.sliced(pos, p - pos);
        pos = p + delimiter.size();
        return token;
    };

    QString token = take();
    for (;;) {
        result.append(token);
        if (limit != -1 && result.size() >= limit)
            break;
        token = take();
        if (token.isEmpty())
            break;
    }
    result.append(text.sliced(pos));
    return result;
}

namespace {

// A plain scan: the pieces are short, and QStringView::indexOf costs a
// general substring search per call.
qsizetype findChar(QStringView text, char16_t c, qsizetype from)
{
    const char16_t *const begin = text.utf16();
    const char16_t *const end = begin + text.size();
    const char16_t *const hit = std::find(begin + from, end, c);
    return hit == end ? -1 : hit - begin;
}

} // namespace

void splitTextViews(QStringView text, QChar delimiter, int limit, TextPieces &pieces)
{
    // The steps of splitText, with views for copies.
    pieces.clear();
    const char16_t d = delimiter.unicode();
    qsizetype pos = 0;
    qsizetype p = findChar(text, d, 0);
    QStringView token;
    if (p >= 0) {
        token = text.first(p);
        pos = p + 1;
    }
    for (;;) {
        pieces.append(token);
        if (limit != -1 && pieces.size() >= limit)
            break;
        p = findChar(text, d, pos);
        if (p < 0)
            break;
        token = text.sliced(pos, p - pos);
        pos = p + 1;
        if (token.isEmpty())
            break;
    }
    pieces.append(text.sliced(pos));
}

qint32 hexToLong(QStringView text)
{
    // Unsigned arithmetic: wraps modulo 2^32 instead of overflowing.
    quint32 result = 0;
    for (const QChar c : text) {
        quint32 digit = 0;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        result = (result << 4) | digit;
    }
    return static_cast<qint32>(result);
}

QString chatTimestamp(const QDateTime &when)
{
    return QStringLiteral("[") + when.toLocalTime().toString(u"dd.MM.yy HH:mm:ss") + QStringLiteral("] ");
}

namespace {

bool breaksTheLine(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

} // namespace

namespace {

// The line ends and controls of cleanInputLine as spaces; `cursor` follows.
CleanedLine withSpaces(QStringView text, qsizetype cursor)
{
    cursor = std::clamp<qsizetype>(cursor, 0, text.size());
    // Line ends before the edit's end move it; they are found in the text as typed.
    const qsizetype typedCursor = cursor;
    CleanedLine line;
    line.text.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!breaksTheLine(c)) {
            line.text.append(text[i]);
            continue;
        }
        // CR LF is one line end, so one space.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            if (i + 1 < typedCursor)
                --cursor;
            ++i;
        }
        line.text.append(u' ');
    }
    line.cursor = cursor;
    return line;
}

// Cuts the `excess` units before the cursor, never half a surrogate pair.
void cutBeforeCursor(CleanedLine &line, qsizetype excess)
{
    const qsizetype cursor = line.cursor;
    if (excess <= 0)
        return;
    qsizetype from = cursor - excess;
    if (from > 0 && line.text.at(from).isLowSurrogate() && line.text.at(from - 1).isHighSurrogate())
        --from;
    line.text.remove(from, cursor - from);
    line.cursor = from;
    line.cut = true;
}

// What one UTF-16 unit of a cleaned line takes on the wire (a pair: 2 + 2).
qsizetype unitBytes(char16_t c, Encoding encoding)
{
    if (encoding != Encoding::Utf8 || c < 0x80)
        return 1;
    return c < 0x800 || QChar::isSurrogate(c) ? 2 : 3;
}

bool isAscii(QStringView text)
{
    char16_t all = 0; // not a bool: the reduction is vectorised
    for (const QChar c : text)
        all |= c.unicode();
    return all < 0x80;
}

// The first place at or after `from` where `lower` or `upper` stands.
qsizetype nextOf(QStringView text, qsizetype from, QChar lower, QChar upper)
{
    const qsizetype a = text.indexOf(lower, from);
    if (lower == upper)
        return a;
    const qsizetype b = text.indexOf(upper, from);
    return a < 0 ? b : (b < 0 ? a : std::min(a, b));
}

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

bool mentionsName(QStringView text, QStringView name)
{
    if (name.isEmpty() || name.size() > text.size())
        return false;
    const auto wholeWord = [&](qsizetype at) {
        const qsizetype end = at + name.size();
        return (at == 0 || !isWordCharacter(text.at(at - 1))) && (end == text.size() || !isWordCharacter(text.at(end)));
    };
    // In plain ASCII the name can only start where its first letter stands
    // in either case, which a plain search finds fast; Qt's case-blind
    // search is several times slower, and is kept for other text, where case
    // folding has more forms than upper and lower.
    if (isAscii(text) && isAscii(name)) {
        const QChar lower = name.front().toLower();
        const QChar upper = name.front().toUpper();
        for (qsizetype at = nextOf(text, 0, lower, upper); at >= 0 && at + name.size() <= text.size();
             at = nextOf(text, at + 1, lower, upper)) {
            if (text.sliced(at, name.size()).compare(name, Qt::CaseInsensitive) == 0 && wholeWord(at))
                return true;
        }
        return false;
    }
    for (qsizetype at = text.indexOf(name, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(name, at + 1, Qt::CaseInsensitive)) {
        if (wholeWord(at))
            return true;
    }
    return false;
}

CleanedLine cleanInputLine(QStringView text, qsizetype cursor, qsizetype previousBytes, qsizetype limit,
                           Encoding encoding)
{
    CleanedLine line = withSpaces(text, cursor);
    const qsizetype allowed = std::max(limit, previousBytes);
    // Measured in the encoding the whole line would go in; a cut that takes
    // out what made it UTF-8 leaves it shorter still, never longer.
    const Encoding sent = TextCodec::sendingEncoding(line.text, encoding);
    qsizetype bytes = TextCodec::wireSize(line.text, encoding);
    qsizetype excess = 0;
    while (bytes > allowed && excess < line.cursor) {
        ++excess;
        bytes -= unitBytes(line.text.at(line.cursor - excess).unicode(), sent);
    }
    cutBeforeCursor(line, excess);
    return line;
}

CleanedLine cleanInputLine(QStringView text, qsizetype cursor, qsizetype previousLength, qsizetype limit)
{
    CleanedLine line = withSpaces(text, cursor);
    cursor = line.cursor;
    const qsizetype allowed = std::max(limit, previousLength);
    cutBeforeCursor(line, std::min(line.text.size() - allowed, cursor));
    return line;
}
