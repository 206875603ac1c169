// Processes writing tervon.ini: one killed (SIGKILL) at a random moment of a
// write never leaves a broken file behind (every time, the file is complete
// and readable, the lines the writer did not touch are still there, and its
// values are whole and never older than the ones seen before); several
// writing at once lose none of each other's updates.

#include "core/Settings.h"
#include "support/TestHelpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

class tst_SettingsKill : public QObject
{
    Q_OBJECT

private slots:
    void killedWriterLeavesACompleteFile();
    void concurrentWritersLoseNothing();
    void heldLockFailsTheWrite();
};

void tst_SettingsKill::killedWriterLeavesACompleteFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"tervon.ini"_s);
    const QByteArray kept = "; written by hand\r\n[Other]\r\nServer=elsewhere\r\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kept + "[Setup]\r\nOn Top=-1\r\nUsername=none\r\nServer=none\r\n");
    }
    // The writer pads each value to a fixed length, so a cut one shows.
    static const QRegularExpression whole(u"^(user|server)(\\d{10})-x{200}-end$"_s);
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    qint64 lastRound = -1;
    qint64 lastServerRound = -1;
    qint64 first = 0;
    int beforeFirstRound = 0;

    constexpr int Kills = 200;
    for (int i = 0; i < Kills; ++i) {
        QProcess writer;
        writer.start(QStringLiteral(TERVON_INI_WRITER), {dir.path(), QString::number(first)});
        QVERIFY2(writer.waitForStarted(10000), qPrintable(writer.errorString()));
        // Mostly after a few rounds, sometimes before the first is done.
        if (random.bounded(4) != 0)
            QVERIFY(writer.waitForReadyRead(10000));
        QTest::qSleep(random.bounded(15));
        writer.kill();
        QVERIFY(writer.waitForFinished(10000));
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        QCOMPARE(writer.readAllStandardError(), QByteArray());
        beforeFirstRound += writer.readAllStandardOutput().contains("ready") ? 0 : 1;

        const QByteArray content = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        const QString context = u"kill %1 (seed %2)"_s.arg(i).arg(seed);
        QVERIFY2(content.startsWith(kept), qPrintable(context));
        QVERIFY2(content.endsWith("\r\n"), qPrintable(context));
        QCOMPARE(readIniValue(u"Setup"_s, u"On Top"_s, path), u"-1"_s);
        QCOMPARE(readIniValue(u"Other"_s, u"Server"_s, path), u"elsewhere"_s);

        // Each value is the old one or a new one, whole, never older than the
        // last seen; Username is written first, so Server is never ahead of it.
        const QString username = readIniValue(u"Setup"_s, u"Username"_s, path);
        const QString server = readIniValue(u"Setup"_s, u"Server"_s, path);
        if (lastRound < 0 && username == u"none"_s) {
            QCOMPARE(server, u"none"_s);
            continue;
        }
        const QRegularExpressionMatch user = whole.match(username);
        QVERIFY2(user.hasMatch() && user.captured(1) == u"user"_s, qPrintable(context + u": "_s + username));
        const qint64 round = user.captured(2).toLongLong();
        QVERIFY2(round >= lastRound, qPrintable(context));
        if (server != u"none"_s) {
            const QRegularExpressionMatch srv = whole.match(server);
            QVERIFY2(srv.hasMatch() && srv.captured(1) == u"server"_s, qPrintable(context + u": "_s + server));
            const qint64 serverRound = srv.captured(2).toLongLong();
            QVERIFY2(serverRound <= round && serverRound >= lastServerRound, qPrintable(context));
            lastServerRound = serverRound;
        }
        lastRound = round;
        first = round + 1;
    }

    // Temporary files a kill left behind are not the settings: they do not
    // disturb reading, but say how many there were.
    QStringList strays = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(u"tervon.ini."_s);
    strays.removeAll(u"tervon.ini.lock"_s);
    qInfo("%d kills, %d of them before a first round was done; %lld rounds written; %lld temporary files left", Kills,
          beforeFirstRound, lastRound + 1, qint64(strays.size()));
    QVERIFY(lastRound > 0);
}

void tst_SettingsKill::concurrentWritersLoseNothing()
{
    // The attack's reproduction: 4 programs, 200 writes each, on one file;
    // each read-modify-write used to overwrite what another had just written.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    constexpr int Writers = 4;
    constexpr int Keys = 200;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int w = 0; w < Writers; ++w) {
        auto &writer = writers.emplace_back(std::make_unique<QProcess>());
        writer->start(QStringLiteral(TERVON_INI_WRITER),
                      {dir.path(), u"--keys"_s, u"W%1-"_s.arg(w), QString::number(Keys)});
        QVERIFY2(writer->waitForStarted(10000), qPrintable(writer->errorString()));
    }
    for (auto &writer : writers) {
        QVERIFY(writer->waitForFinished(120000));
        QCOMPARE(writer->readAllStandardError(), QByteArray());
        QCOMPARE(writer->exitCode(), 0);
    }
    const QString path = dir.filePath(u"tervon.ini"_s);
    int missing = 0;
    for (int w = 0; w < Writers; ++w) {
        for (int i = 0; i < Keys; ++i)
            missing += readIniValue(u"Setup"_s, u"W%1-%2"_s.arg(w).arg(i), path) == u"v%1"_s.arg(i) ? 0 : 1;
    }
    QCOMPARE(missing, 0);
    QVERIFY(!QFile::exists(path + u".lock"_s));
}

void tst_SettingsKill::heldLockFailsTheWrite()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"tervon.ini"_s);
    QVERIFY(writeIniValue(u"Setup"_s, u"Server"_s, u"before"_s, path));
    // Another program holds the lock and does not let go.
    TestHelpers::ForeignFileLock other(path + u".lock"_s);
    QVERIFY(other.isHeld());
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!writeIniValue(u"Setup"_s, u"Server"_s, u"after"_s, path));
    QVERIFY(!removeIniValue(u"Setup"_s, u"Server"_s, path));
    QCOMPARE_GE(waited.elapsed(), 2 * 2000 - 100);
    QCOMPARE(readIniValue(u"Setup"_s, u"Server"_s, path), u"before"_s);
    // Ended without removing its lock file, as a killed program does.
    other.release();
    QVERIFY(writeIniValue(u"Setup"_s, u"Server"_s, u"after"_s, path));
    QCOMPARE(readIniValue(u"Setup"_s, u"Server"_s, path), u"after"_s);
    QVERIFY(!QFile::exists(path + u".lock"_s));
}

QTEST_GUILESS_MAIN(tst_SettingsKill)
#include "tst_settings_kill.moc"
