#include "core/TextLinks.h"

using namespace Qt::StringLiterals;

namespace {

// The characters an address may hold: ASCII that needs no escaping to be
// read, less what usually frames an address in text.
bool isAddressChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u <= 0x20 || u >= 0x7f)
        return false;
    return !u"<>\"{}|\\^`"_s.contains(c);
}

// A letter, digit or joiner before the prefix makes it part of a longer word.
bool continuesWord(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || u"_-./@:%+~#=&?"_s.contains(c);
}

qsizetype prefixAt(QStringView text, qsizetype at)
{
    for (const QLatin1StringView prefix : {"https://"_L1, "http://"_L1, "www."_L1}) {
        if (text.mid(at, prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0)
            return prefix.size();
    }
    return 0;
}

// Leaves out what ends a sentence or closes a bracket the address did not open.
qsizetype trimmedEnd(QStringView text, qsizetype start, qsizetype end)
{
    const QStringView run = text.mid(start, end - start);
    qsizetype parens = run.count(u'(') - run.count(u')');
    qsizetype brackets = run.count(u'[') - run.count(u']');
    while (end > start) {
        const QChar last = text[end - 1];
        if (u".,;:!?'*"_s.contains(last)) {
            --end;
        } else if (last == u')' && parens < 0) {
            ++parens;
            --end;
        } else if (last == u']' && brackets < 0) {
            ++brackets;
            --end;
        } else {
            break;
        }
    }
    return end;
}

} // namespace

QList<TextLink> findTextLinks(QStringView text)
{
    QList<TextLink> links;
    qsizetype at = 0;
    // Only an 'h' or a 'w' can start one: the next of each, looked for again
    // only once passed, so a long line is read about twice, never more.
    qsizetype h = -2;
    qsizetype w = -2;
    while (at < text.size()) {
        if (h != -1 && h < at)
            h = text.indexOf(u'h', at, Qt::CaseInsensitive);
        if (w != -1 && w < at)
            w = text.indexOf(u'w', at, Qt::CaseInsensitive);
        const qsizetype start = h < 0 ? w : w < 0 ? h : std::min(h, w);
        if (start < 0)
            break;
        const qsizetype prefix = prefixAt(text, start);
        if (prefix == 0 || (start > 0 && continuesWord(text[start - 1]))) {
            at = start + 1;
            continue;
        }
        qsizetype end = start;
        while (end < text.size() && isAddressChar(text[end]))
            ++end;
        end = trimmedEnd(text, start, end);
        at = std::max(end, start + prefix);
        if (end <= start + prefix)
            continue;
        const QString shown = text.mid(start, end - start).toString();
        const bool www = shown.size() >= 4 && shown.first(4).compare("www."_L1, Qt::CaseInsensitive) == 0;
        const QUrl url(www ? u"http://"_s + shown : shown, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty())
            links.append({start, end - start, url});
    }
    return links;
}
