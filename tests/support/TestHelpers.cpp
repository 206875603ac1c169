#include "TestHelpers.h"

#include "app/basMain.h"
#include "console/TelnetConsole.h"
#include "ui/ChatLog.h"
#include "ui/Forms.h"
#include "ui/frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QHostAddress>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace TestHelpers {

void ResetGlobals()
{
    strUniqueName.clear();
    strUsername.clear();
    strPassword.clear();
    strServer.clear();
    strChannel.clear();
    blnAlwaysOnTop = false;
    blnTelnetLoggedIn = false;
    TelnetConsole::Port = 0;
}

ScratchFolder::ScratchFolder()
{
    SetProgramFolderForTesting(m_dir.path());
}

ScratchFolder::~ScratchFolder()
{
    SetProgramFolderForTesting(QString());
}

QString ScratchFolder::path() const
{
    return m_dir.path();
}

QString ScratchFolder::settingsPath() const
{
    return m_dir.filePath(QStringLiteral("tervon.ini"));
}

QByteArray ScratchFolder::settingsContent() const
{
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void ScratchFolder::writeSettings(const QByteArray &content) const
{
    QFile file(settingsPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

frmMain *CreateMainWindow()
{
    frmMainForm = new frmMain;
    if (!QTest::qWaitForWindowExposed(frmMainForm.data()))
        qWarning("main window not exposed");
    return frmMainForm;
}

ChatLine LineBody(const ChatLog *log, qsizetype index)
{
    ChatLine line = log->LineSegments(index);
    if (!line.isEmpty())
        line.removeFirst();
    return line;
}

QString LineText(const ChatLog *log, qsizetype index)
{
    QString text;
    for (const ChatSegment &segment : LineBody(log, index))
        text += segment.text;
    return text;
}

QStringList LogTexts(const ChatLog *log)
{
    QStringList texts;
    for (qsizetype i = 0; i < log->LineCount(); ++i)
        texts.append(LineText(log, i));
    return texts;
}

bool LogInTelnet(QTcpSocket &client, quint16 port, const QString &password, int timeoutMs)
{
    QByteArray seen;
    auto collect = [&] { seen += client.readAll(); };
    QObject::connect(&client, &QTcpSocket::readyRead, &client, collect);
    client.connectToHost(QHostAddress::LocalHost, port);
    bool ok = QTest::qWaitFor([&] { return seen.contains("Passowrd: "); }, timeoutMs);
    if (ok) {
        client.write(password.toLatin1());
        client.flush();
        client.write("\r\n");
        client.flush();
        ok = QTest::qWaitFor([&] { return seen.contains("Password accepted.\r\n"); }, timeoutMs);
    }
    QObject::disconnect(&client, &QTcpSocket::readyRead, &client, nullptr);
    return ok;
}

MessageBoxAnswerer::MessageBoxAnswerer(QMessageBox::StandardButton answer, int count)
    : m_answer(answer)
    , m_remaining(count)
{
    qApp->installEventFilter(this);
}

MessageBoxAnswerer::~MessageBoxAnswerer()
{
    qApp->removeEventFilter(this);
}

bool MessageBoxAnswerer::waitForBox(int timeoutMs) const
{
    return QTest::qWaitFor([this] { return !m_seen.isEmpty(); }, timeoutMs);
}

bool MessageBoxAnswerer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show || m_remaining <= 0)
        return false;
    auto *box = qobject_cast<QMessageBox *>(watched);
    if (!box)
        return false;
    --m_remaining;
    MessageBoxRecord record;
    record.title = box->windowTitle();
    record.text = box->text();
    record.icon = box->icon();
    record.buttons = box->standardButtons();
    if (QPushButton *button = box->defaultButton())
        record.defaultButton = box->standardButton(button);
    m_seen.append(record);
    m_open = box;
    if (m_answer != QMessageBox::NoButton) {
        const QMessageBox::StandardButton answer = m_answer;
        QPointer<QMessageBox> guard(box);
        // Answer once the box's own event loop runs, as a user would.
        QTimer::singleShot(0, box, [guard, answer] {
            if (guard && guard->button(answer))
                guard->button(answer)->click();
        });
    }
    return false;
}

qint64 ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

} // namespace TestHelpers
