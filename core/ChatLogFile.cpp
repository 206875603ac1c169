#include "core/ChatLogFile.h"

#include <QDir>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// At most this many fresh names are tried beside a day's file that is in
// the way (a link, a folder).
constexpr int MaxAlternativeNames = 9;
constexpr qsizetype MaxNamePartLength = 100;

// A part of a folder name from outside text (an account name, a server
// address): only characters that mean nothing to any file system stay, and
// no part can be "." or "..".
QString safeNamePart(const QString &text)
{
    QString part = text.left(MaxNamePartLength);
    for (QChar &c : part) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.'
            || u == u'-' || u == u'_' || u == u'+';
        if (!plain)
            c = u'_';
    }
    if (part.startsWith(u'.'))
        part[0] = u'_';
    return part;
}

bool isRowBreaker(QChar c)
{
    return c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// Whether `text` holds a control character or a line or paragraph
// separator, four characters at a time: this runs for every line of a flood,
// and almost never finds one.
bool hasRowBreaker(QStringView text)
{
    constexpr quint64 Ones = 0x0001000100010001ull;
    constexpr quint64 High = 0x8000800080008000ull;
    const char16_t *p = text.utf16();
    qsizetype n = text.size();
    for (; n >= 4; p += 4, n -= 4) {
        quint64 x;
        std::memcpy(&x, p, sizeof x);
        // A lane below 0x20, or one that is 0x2028 or 0x2029.
        const quint64 separator = (x ^ (0x2028 * Ones)) & (0xfffe * Ones);
        if ((((x - 0x20 * Ones) & ~x) | ((separator - Ones) & ~separator)) & High)
            return true;
    }
    for (; n > 0; ++p, --n) {
        if (isRowBreaker(QChar(*p)))
            return true;
    }
    return false;
}

// One row per line: a line break in a member's text must not make a row
// that passes for a line of its own.
void blankControls(QString &line)
{
    for (QChar &c : line) {
        if (isRowBreaker(c))
            c = u' ';
    }
}

} // namespace

ChatLogFile::ChatLogFile(QObject *parent) : QObject(parent), m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &ChatLogFile::flush);
}

ChatLogFile::~ChatLogFile()
{
    flush();
}

QString ChatLogFile::accountFolder(const QString &account, const QString &server) const
{
    return QDir(m_folder).filePath(safeNamePart(account) + u'@' + safeNamePart(server));
}

void ChatLogFile::append(const QString &account, const QString &server, QStringView timestamp, const ChatLine &line)
{
    if (m_failed || m_folder.isEmpty())
        return;
    if (m_accountFolder.isEmpty() || account != m_account || server != m_server) {
        m_account = account;
        m_server = server;
        m_accountFolder = accountFolder(account, server);
    }
    const QString &folder = m_accountFolder;
    // Local time is dear to work out; the day changes on a second's edge.
    const qint64 second = m_clock() / 1000;
    if (second != m_dateSecond) {
        m_dateSecond = second;
        m_date = QDateTime::fromSecsSinceEpoch(second).date();
    }
    const QDate date = m_date;
    if (!m_pending.isEmpty() && (date != m_pendingDate || folder != m_pendingFolder))
        flush();
    if (m_failed)
        return;
    m_pendingDate = date;
    m_pendingFolder = folder;

    // Into the buffer as UTF-8 straight away: this runs for every line of a
    // flood. Only a line with something to blank is copied first.
    bool plain = !hasRowBreaker(timestamp);
    qsizetype units = timestamp.size() + 1;
    for (const ChatSegment &segment : line) {
        plain = plain && !hasRowBreaker(segment.text);
        units += segment.text.size();
    }
    if (m_pending.capacity() < MaxBufferedBytes)
        m_pending.reserve(MaxBufferedBytes + 4096);
    const qsizetype at = m_pending.size();
    m_pending.resize(at + m_encoder.requiredSpace(units));
    char *out = m_pending.data() + at;
    if (plain) {
        out = m_encoder.appendToBuffer(out, timestamp);
        for (const ChatSegment &segment : line)
            out = m_encoder.appendToBuffer(out, segment.text);
    } else {
        m_line.resize(0);
        m_line += timestamp;
        for (const ChatSegment &segment : line)
            m_line += segment.text;
        blankControls(m_line);
        out = m_encoder.appendToBuffer(out, m_line);
    }
    *out++ = '\n';
    m_pending.truncate(out - m_pending.constData());

    if (m_pending.size() >= MaxBufferedBytes)
        flush();
    else if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void ChatLogFile::flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty() || m_failed)
        return;
    if (!QDir().mkpath(m_pendingFolder)) {
        fail(m_pendingFolder, u"the folder could not be made"_s);
        return;
    }
    if (!openFor(m_pendingFolder, m_pendingDate))
        return;
    if (!m_file.append(m_pending)) {
        fail(m_openPath, m_file.errorString());
        return;
    }
    m_pending.resize(0);
}

bool ChatLogFile::openFor(const QString &folder, QDate date)
{
    const QString day = date.toString(u"yyyy-MM-dd"_s);
    const QString named = QDir(folder).filePath(day + u".log"_s);
    // The file open is the day's, and still there under its name.
    if (m_openNamePath == named && m_file.isOpen() && m_file.isStillAt(m_openPath))
        return true;
    m_file.close();
    m_openPath.clear();
    m_openNamePath.clear();
    QString reason;
    for (int n = 1; n <= MaxAlternativeNames; ++n) {
        const QString path = n == 1 ? named : QDir(folder).filePath(day + u"-%1.log"_s.arg(n));
        if (m_file.open(path)) {
            m_openPath = path;
            m_openNamePath = named;
            return true;
        }
        if (reason.isEmpty())
            reason = m_file.errorString();
        // Only a link or some other thing in the way has a way round it.
        if (!m_file.wasInTheWay())
            break;
    }
    fail(named, reason);
    return false;
}

void ChatLogFile::fail(const QString &what, const QString &reason)
{
    m_failed = true;
    m_pending.clear();
    m_pending.squeeze();
    m_flushTimer.stop();
    m_file.close();
    emit failed(u"Error: The chat log could not be written to "_s + QDir::toNativeSeparators(what) + u" ("_s + reason
                + u"). Nothing more is written to disk until Tervon is started again."_s);
}
