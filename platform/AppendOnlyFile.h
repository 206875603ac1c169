#pragma once

#include <QByteArrayView>
#include <QString>

// A file that is only ever appended to, for logs. Opening never follows a
// symbolic link and takes nothing but a regular file, so a link or a pipe
// put in the file's place cannot send the writes elsewhere or block them.
// A new file is readable by its owner only.
class AppendOnlyFile
{
public:
    AppendOnlyFile() = default;
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile &) = delete;
    AppendOnlyFile &operator=(const AppendOnlyFile &) = delete;

    // Opens `path` for appending, creating it when it is missing. False,
    // with errorString(), when it cannot (a link or other non-file there
    // included).
    bool open(const QString &path);
    void close();
    bool isOpen() const;
    // Whether `path` still names the open file: false once it was removed,
    // renamed or replaced (by a link among others).
    bool isStillAt(const QString &path) const;
    // All of `bytes` in one append, so whole lines stay whole beside another
    // writer of the same file. False, with errorString(), when the system
    // took less (a full disk) or nothing.
    bool append(QByteArrayView bytes);
    QString errorString() const { return m_error; }
    // The last open failed because a link or some other non-file is there.
    bool wasInTheWay() const { return m_inTheWay; }

private:
#ifdef Q_OS_WIN
    void *m_handle = nullptr; // a HANDLE, without <windows.h> here
#else
    int m_fd = -1;
#endif
    QString m_error;
    bool m_inTheWay = false;
};
