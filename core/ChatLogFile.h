#pragma once

#include "core/ChatTypes.h"
#include "platform/AppendOnlyFile.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringEncoder>
#include <QTimer>

#include <functional>

// The chat log on disk: every line in the plain form the telnet console
// gets (timestamp and text, no colour), UTF-8 with LF line ends, appended to
// one file per day, <folder>/<account>@<server>/<YYYY-MM-DD>.log.
//
// Lines are buffered and written at least once a second, when the buffer
// is full, when the day or the account changes, and by flush(); each write
// is one append of whole lines. A file removed or replaced meanwhile is not
// written through: a fresh file takes the lines, beside a link if one is in
// the way ("<date>-2.log", ...). The first failure (a folder that cannot
// be made, a full disk) is reported once and ends logging for good.
class ChatLogFile : public QObject
{
    Q_OBJECT

public:
    explicit ChatLogFile(QObject *parent = nullptr);
    ~ChatLogFile() override; // flushes

    void setFolder(const QString &folder)
    {
        m_folder = folder;
        m_accountFolder.clear();
    }
    QString folder() const { return m_folder; }

    // One line of the account's log on the server.
    void append(const QString &account, const QString &server, QStringView timestamp, const ChatLine &line);
    void flush();

    bool hasFailed() const { return m_failed; }
    // The folder of the account's files: <folder>/<account>@<server>, with
    // every character that could change the path's meaning replaced.
    QString accountFolder(const QString &account, const QString &server) const;
    // The file written last, or empty.
    QString currentFile() const { return m_openPath; }

    // The day a line belongs to comes from this clock (milliseconds since
    // the epoch, read as local time); tests set their own.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

    static constexpr int FlushIntervalMs = 1000;
    static constexpr qsizetype MaxBufferedBytes = 256 * 1024;

signals:
    // Logging has stopped; the text is the red line's.
    void failed(const QString &message);

private:
    bool openFor(const QString &folder, QDate date);
    void fail(const QString &what, const QString &reason);

    QString m_folder;
    Clock m_clock;
    AppendOnlyFile m_file;
    QString m_openPath;     // the file open in m_file
    QString m_openNamePath; // the day's name it stands for
    QByteArray m_pending;
    QString m_line; // the line being written, kept to spare an allocation each
    QStringEncoder m_encoder{QStringEncoder::Utf8};
    QString m_pendingFolder;
    QDate m_pendingDate;
    // Worked out again only when they change: this runs for every line.
    qint64 m_dateSecond = -1;
    QDate m_date;
    QString m_account;
    QString m_server;
    QString m_accountFolder;
    QTimer m_flushTimer;
    bool m_failed = false;
};
