// tervon-bench: how fast the client takes in a busy channel, measured against
// floors taken in the same run (these machines are noisy, so every time goal
// is a ratio), and what hostile peers can cost it (the caption's fitting, the
// console's guessing rate: goals the user sees as such, absolute).
//
// Without arguments it runs every figure, each case in a child process of its
// own (so one case's heap cannot flatter or burden the next), and prints the
// table. --short runs tiny sizes once: the test suite uses it to keep the
// benchmark working, and does not judge the ratios.
//
// Child cases (--case NAME --lines N):
//   store       bare hidden QTextDocument, one cursor, one edit block per line
//   ingest      real MainWindow, shown, fed by a loopback fake gateway [--telnet] [--memory]
//               [--nolog: without the chat log on disk]
//   ingest-multilingual  the same with a fifth of the talk in Cyrillic (UTF-8, Windows-1251)
//               [--xcb: on a real X server, which the parent starts with
//               tools/atspi-session, with an AT-SPI client listening or with
//               no accessibility at all]
//   flood       ingest of N lines into a window that keeps at most --cap lines:
//               resident memory when the cap is reached and its peak after
//   mentions    ingest of a channel where 10% of the lines name the user [--unnamed: the
//               login reports no name, so the same lines mark nothing]
//   listfloor   bare shown QTreeWidget: N rows added, then all removed
//   channel     real MainWindow: 1007, N x 1001, N x 1003 over the socket
//   parse       framing and event decoding vs. splitting with indexOf
//   members     real MainWindow: 1007, N x 1001 of N names, over the socket
//   onename     the same with one name and N product codes
//   caption     the channel label fitted for a name of N characters
//   find        the log's find over a store of N lines: the first match of a
//               text only the oldest line holds, from the end backwards, and
//               a count of all the matches of a word most lines hold, any case
//   guessing    a guesser at full speed against the console for N ms
//               [--scale S: delays and time at S of the real ones; 0: none]
// Start-up series (--startup-series MODE RUNS): run inside the environment
// the parent prepared (a private D-Bus session or none) and time the
// start-up programs as child processes. --startup-only runs just the three
// start-up figures (--startup-runs N, 41 by default: start-up times on these machines scatter widely).

#include "Workload.h"

#include "core/ChatLogStore.h"
#include "core/ProgramSettings.h"
#include "core/SessionState.h"
#include "core/TextUtils.h"
#include "gateway/GatewayEvents.h"
#include "gateway/Protocol.h"
#include "session/ChatSession.h"
#include "ui/ChannelCaption.h"
#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/NickList.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHostAddress>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype ArrivalBytes = 4096;
constexpr int CaseTimeoutMs = 10 * 60 * 1000;
constexpr char AtspiSession[] = TERVON_ATSPI_SESSION;
constexpr char SystemPython[] = "/usr/bin/python3";

#ifdef NDEBUG
constexpr bool OptimisedBuild = true;
#else
constexpr bool OptimisedBuild = false;
#endif

using Result = QMap<QString, double>;

void printResult(const Result &result)
{
    QByteArray line = "RESULT";
    for (auto it = result.cbegin(); it != result.cend(); ++it)
        line += ' ' + it.key().toUtf8() + '=' + QByteArray::number(it.value(), 'g', 12);
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "tervon-bench: %s\n", what);
    std::fflush(stderr);
    ::_exit(2);
}

// A case that hangs (lines lost, a peer that never connects) must fail, not stall the suite.
void armWatchdog()
{
    QTimer::singleShot(CaseTimeoutMs, qApp, [] { fail("case timed out"); });
}

// Resident bytes, after handing freed memory back to the system.
double residentBytes()
{
    ::malloc_trim(0);
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) : 0;
}

// ---- store floor -----------------------------------------------------------

Result runStoreFloor(qsizetype size)
{
    Workload workload(Workload::Kind::Mixed, size);
    const QList<ChatLine> lines = decodeLogLines(workload.all());
    if (lines.size() != workload.expectedLogLines())
        fail("the workload's log-line count is off");
    const QString timestamp = chatTimestamp();

    QTextDocument document;
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    QHash<quint32, QTextCharFormat> formats;
    const auto format = [&formats](Rgb rgb) -> const QTextCharFormat & {
        auto it = formats.find(rgb.value());
        if (it == formats.end()) {
            QTextCharFormat f;
            f.setForeground(QColor(rgb.red(), rgb.green(), rgb.blue()));
            it = formats.insert(rgb.value(), f);
        }
        return *it;
    };
    format(ChatColor::Grey);

    const qsizetype mark = lines.size() - lines.size() / 10;
    QElapsedTimer timer;
    qint64 atMark = 0;
    timer.start();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == mark)
            atMark = timer.nsecsElapsed();
        cursor.beginEditBlock();
        cursor.insertText(timestamp, format(ChatColor::Grey));
        for (const ChatSegment &segment : lines.at(i))
            cursor.insertText(segment.text, format(segment.color));
        cursor.insertBlock();
        cursor.endEditBlock();
    }
    const qint64 total = timer.nsecsElapsed();
    if (document.blockCount() != lines.size() + 1)
        fail("store floor lost lines");
    return {{u"total_s"_s, total / 1e9}, {u"tail_s"_s, (total - atMark) / 1e9}, {u"lines"_s, double(lines.size())}};
}

// ---- find ----------------------------------------------------------------------

Result runFind(qsizetype size)
{
    // The workload's lines over and over: its own decoding of a million
    // lines would take more memory than the store it fills.
    Workload workload(Workload::Kind::Mixed, 10000);
    const QList<ChatLine> lines = decodeLogLines(workload.all());
    const QString timestamp = chatTimestamp();
    const QString rare = u"Zanzibar-marmalade"_s;
    ChatLogStore store;
    store.append(timestamp, {{ChatColor::White, u"the oldest line holds "_s + rare}});
    for (qsizetype i = 1; i < size; ++i)
        store.append(timestamp, lines.at(i % lines.size()));
    // A word of the talk's, found in many lines.
    const QString common = lines.at(0).last().text.section(u' ', -1).toUpper();

    QElapsedTimer timer;
    timer.start();
    const qsizetype first = store.find(rare.toLower(), store.textLength(), true, Qt::CaseInsensitive);
    const qint64 firstNs = timer.nsecsElapsed();
    if (first < 0 || store.lineAt(first) != 0)
        fail("find missed the oldest line");
    timer.restart();
    const qsizetype count = store.countMatches(common, Qt::CaseInsensitive);
    const qint64 countNs = timer.nsecsElapsed();
    if (count <= 0)
        fail("find counted nothing");
    return {{u"first_s"_s, firstNs / 1e9},
            {u"count_s"_s, countNs / 1e9},
            {u"matches"_s, double(count)},
            {u"lines"_s, double(store.lineCount())}};
}

// ---- a fake gateway that streams a workload ---------------------------------

// Listens on an ephemeral loopback port, takes the client's login record and,
// when told to, writes the workload in ArrivalBytes pieces, the next one each
// time the socket has drained.
class StreamingGateway : public QObject
{
public:
    explicit StreamingGateway(Workload &workload) : m_feeder(workload, ArrivalBytes)
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            fail("fake gateway cannot listen");
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_client = m_server.nextPendingConnection();
            connect(m_client, &QTcpSocket::readyRead, this, [this] {
                m_received += m_client->readAll();
                // 0x03 0x04 name CR LF password CR LF
                if (!m_loggedIn && m_received.startsWith("\x03\x04") && m_received.count("\r\n") >= 2) {
                    m_loggedIn = true;
                    if (onLogin)
                        onLogin();
                }
            });
            connect(m_client, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        });
    }

    quint16 port() const { return m_server.serverPort(); }

    void start()
    {
        m_streaming = true;
        pump();
    }

    std::function<void()> onLogin;

private:
    void pump()
    {
        if (!m_streaming || !m_client)
            return;
        if (m_client->bytesToWrite() < ArrivalBytes && !m_feeder.atEnd()) {
            const QByteArrayView piece = m_feeder.next();
            m_client->write(piece.data(), piece.size());
        }
    }

    QTcpServer m_server;
    QTcpSocket *m_client = nullptr;
    ChunkFeeder m_feeder;
    QByteArray m_received;
    bool m_loggedIn = false;
    bool m_streaming = false;
};

// Swallows one paint of `target` after arm(): runs the paint itself, then
// reports, so the time includes the painting.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *target) : m_target(target) { target->installEventFilter(this); }

    void arm(std::function<void()> done)
    {
        m_done = std::move(done);
        m_target->update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_target || event->type() != QEvent::Paint || !m_done)
            return false;
        m_target->removeEventFilter(this);
        // QObject's event() is public; the widget's override still runs.
        static_cast<QObject *>(m_target)->event(event);
        std::exchange(m_done, {})();
        return true;
    }

private:
    QWidget *m_target;
    std::function<void()> m_done;
};

// Times every repaint of a window (the toolkit's update requests), to tell
// the cost of painting apart from the cost of taking the lines in.
class RepaintMeter : public QObject
{
public:
    explicit RepaintMeter(QWidget *window) : m_window(window) { window->installEventFilter(this); }
    double seconds() const { return m_ns / 1e9; }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window || event->type() != QEvent::UpdateRequest || m_inside)
            return false;
        // Sent on through the window's other filters, so that whatever the
        // window itself does with update requests still happens.
        m_inside = true;
        QElapsedTimer timer;
        timer.start();
        QCoreApplication::sendEvent(m_window, event);
        m_ns += timer.nsecsElapsed();
        ++m_count;
        m_inside = false;
        return true;
    }

private:
    QWidget *m_window;
    qint64 m_ns = 0;
    int m_count = 0;
    bool m_inside = false;
};

// ---- ingest into the real window -------------------------------------------

// Lets the event loop run until `window` is exposed and has painted once
// (a bounded wait: a window that never appears fails the case).
void waitUntilPainted(QWidget *window)
{
    QElapsedTimer waited;
    waited.start();
    while (!window->windowHandle() || !window->windowHandle()->isExposed()) {
        if (waited.elapsed() > 10000)
            fail("the window was never exposed");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Whatever the exposure asked to be painted goes out now.
    QCoreApplication::processEvents();
}

// As the program runs by default, the chat log on disk included; the window
// keeps every line unless `lineLimit` says otherwise.
struct ClientUnderTest
{
    QTemporaryDir folder;
    ChatSession session;
    MainWindow *window = nullptr;

    explicit ClientUnderTest(quint16 gatewayPort, bool logToDisk = true, qsizetype lineLimit = 0)
    {
        setProgramFolderForTesting(folder.path());
        session.state().username = u"BenchUser"_s;
        session.state().password = u"bench-password"_s;
        session.state().server = u"127.0.0.1:"_s + QString::number(gatewayPort);
        session.state().logToDisk = logToDisk;
        session.state().logFolder = folder.filePath(u"logs"_s);
        session.state().logLines = lineLimit;
        session.setConsolePort(0);
        window = new MainWindow(session); // shows itself at its design size
    }
};

// Logs a telnet client in and then reads (and counts) everything the console mirrors.
class TelnetReader : public QObject
{
public:
    void start(quint16 port, const QString &password, std::function<void()> loggedIn)
    {
        m_loggedIn = std::move(loggedIn);
        connect(&m_socket, &QTcpSocket::readyRead, this, [this, password] {
            if (m_stage == 2) {
                // Like a terminal, it only looks at what comes: into one buffer
                // kept from read to read, lines counted by their line feeds
                // (the mirror's lines carry no other).
                for (qint64 got; (got = m_socket.read(m_buffer.data(), m_buffer.size())) > 0;) {
                    m_bytes += got;
                    m_lines += std::count(m_buffer.cbegin(), m_buffer.cbegin() + got, '\n');
                }
                return;
            }
            const QByteArray bytes = m_socket.readAll();
            m_bytes += bytes.size();
            if (m_stage == 0) {
                m_greeting += bytes;
                if (m_greeting.contains("Passowrd: ")) {
                    m_stage = 1;
                    m_socket.write(password.toLatin1() + "\r\n");
                }
            } else if (m_stage == 1) {
                m_greeting += bytes;
                if (m_greeting.contains("Password accepted.\r\n")) {
                    m_stage = 2;
                    m_lines = 0;
                    m_loggedIn();
                }
            }
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    qsizetype lines() const { return m_lines; }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer = QByteArray(64 * 1024, Qt::Uninitialized);
    int m_stage = 0;
    QByteArray m_greeting;
    qsizetype m_bytes = 0;
    qsizetype m_lines = 0;
    std::function<void()> m_loggedIn;
};

// `mentions`: "named" or "unnamed" for the mixed channel with mentions of the user (Workload::setMentions).
Result runWindowFeed(Workload::Kind kind, qsizetype size, bool telnet, bool memory, bool logToDisk = true,
                     const QString &mentions = {})
{
    Workload workload(kind, size);
    if (!mentions.isEmpty())
        workload.setMentions(mentions == u"named"_s);
    StreamingGateway gateway(workload);
    ClientUnderTest client(gateway.port(), logToDisk);
    if (kind == Workload::Kind::Multilingual)
        client.session.state().encoding = Encoding::Windows1251;
    MainWindow *window = client.window;
    // The window's controls, found by their object names.
    const ChatLog *chatLog = window->findChild<ChatLog *>(u"chatLog"_s);
    const NickList *memberList = window->findChild<NickList *>(u"memberList"_s);
    QAction *connectAction = window->findChild<QAction *>(u"connectAction"_s);
    if (!chatLog || !memberList || !connectAction)
        fail("the main window's controls are not found by their names");
    TelnetReader reader;
    PaintWatch paint(chatLog->viewport());
    RepaintMeter repaints(window);

    Result result;
    QElapsedTimer timer;
    qsizetype firstLine = 0, target = 0, mark = 0;
    qint64 atMark = -1;
    qint64 arrivals = 0, arrivalBytes = 0;
    double baseline = 0;
    bool finishing = false;

    const auto begin = [&] {
        firstLine = chatLog->lineCount();
        target = firstLine + workload.expectedLogLines();
        mark = target - workload.expectedLogLines() / 10;
        if (memory)
            baseline = residentBytes();
        timer.start();
        gateway.start();
    };
    // After the window's own handler has taken the block.
    QObject::connect(&client.session.gatewaySocket(), &AsyncSocket::dataArrived, &gateway, [&](qint64 bytes) {
        if (!timer.isValid() || finishing)
            return;
        ++arrivals;
        arrivalBytes += bytes;
        const qsizetype count = chatLog->lineCount();
        if (atMark < 0 && count >= mark)
            atMark = timer.nsecsElapsed();
        if (count < target)
            return;
        finishing = true;
        const qint64 inLog = timer.nsecsElapsed();
        paint.arm([&, inLog] {
            result[u"in_log_s"_s] = inLog / 1e9;
            const qint64 total = timer.nsecsElapsed();
            result[u"total_s"_s] = total / 1e9;
            result[u"tail_s"_s] = (total - atMark) / 1e9;
            result[u"lines"_s] = double(target - firstLine);
            result[u"repaint_s"_s] = repaints.seconds();
            result[u"repaints"_s] = repaints.count();
            result[u"mean_arrival_bytes"_s] = double(arrivalBytes) / double(std::max<qint64>(1, arrivals));
            if (memory)
                result[u"bytes_per_line"_s] = (residentBytes() - baseline) / double(chatLog->lineCount());
            if (chatLog->lineCount() != target)
                fail("unexpected extra log lines");
            qApp->quit();
        });
    });
    gateway.onLogin = [&] {
        if (!telnet) {
            begin();
            return;
        }
        reader.start(client.session.consoleSocket().localPort(), client.session.state().password, begin);
    };

    // The stream starts once the window is on screen: a window not yet
    // exposed paints nothing, which would flatter whatever it takes in first.
    waitUntilPainted(window);
    connectAction->trigger();
    armWatchdog();
    qApp->exec();

    if (telnet) {
        // Let the last mirrored lines reach the reader; not part of the time.
        QElapsedTimer drain;
        drain.start();
        while (reader.lines() < workload.expectedLogLines() && drain.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        result[u"telnet_lines"_s] = double(reader.lines());
        if (reader.lines() < workload.expectedLogLines())
            fail("the telnet client did not receive every line");
    }
    if (memberList->count() != 0 && kind == Workload::Kind::Channel)
        fail("members left over after everyone left");
    if (memberList->count() != size && (kind == Workload::Kind::Members || kind == Workload::Kind::OneName))
        fail("members missing after they all joined");
    return result;
}

// ---- a flood into a window with a line limit --------------------------------

// Resident memory (baseline subtracted) when the log first holds `cap`
// lines, and its peak from then to the end of the flood, sampled every
// tenth of the cap.
Result runFlood(qsizetype size, qsizetype cap)
{
    Workload workload(Workload::Kind::Mixed, size);
    StreamingGateway gateway(workload);
    ClientUnderTest client(gateway.port(), true, cap);
    MainWindow *window = client.window;
    PaintWatch paint(window->findChild<ChatLog *>(u"chatLog"_s)->viewport());

    Result result;
    QElapsedTimer timer;
    qsizetype added = 0, first = 0, nextSample = -1;
    double baseline = 0, atCap = 0, peak = 0;
    bool finishing = false;
    QObject::connect(&client.session, &ChatSession::chatLineAdded, window, [&added] { ++added; });
    QObject::connect(&client.session.gatewaySocket(), &AsyncSocket::dataArrived, &gateway, [&](qint64) {
        if (!timer.isValid() || finishing)
            return;
        const qsizetype shown = added - first;
        if (nextSample < 0 && shown >= cap) {
            atCap = peak = residentBytes() - baseline;
            nextSample = shown + cap / 10;
        } else if (nextSample >= 0 && shown >= nextSample) {
            peak = std::max(peak, residentBytes() - baseline);
            nextSample = shown + cap / 10;
        }
        if (shown < workload.expectedLogLines())
            return;
        finishing = true;
        paint.arm([&, shown] {
            result[u"total_s"_s] = timer.nsecsElapsed() / 1e9;
            peak = std::max(peak, residentBytes() - baseline);
            result[u"lines"_s] = double(shown);
            result[u"at_cap_mb"_s] = atCap / 1e6;
            result[u"peak_mb"_s] = peak / 1e6;
            result[u"peak_ratio"_s] = atCap > 0 ? peak / atCap : 0;
            result[u"window_lines"_s] = double(window->findChild<ChatLog *>(u"chatLog"_s)->lineCount());
            if (window->findChild<ChatLog *>(u"chatLog"_s)->lineCount() > cap)
                fail("the window holds more lines than its limit");
            qApp->quit();
        });
    });
    gateway.onLogin = [&] {
        first = added;
        baseline = residentBytes();
        timer.start();
        gateway.start();
    };
    waitUntilPainted(window);
    window->findChild<QAction *>(u"connectAction"_s)->trigger();
    armWatchdog();
    qApp->exec();
    return result;
}

// ---- list floor ------------------------------------------------------------

Result runListFloor(qsizetype size)
{
    ImageList pictures;
    loadNickPictures(pictures);
    Workload workload(Workload::Kind::Channel, size);
    // The same rows, in the same order, and the same leaving order.
    struct Row
    {
        QString text;
        int icon;
    };
    QList<Row> rows;
    QList<int> leaving;
    QHash<QString, int> ids;
    for (const QString &line : Protocol::LineFramer().feed(workload.all())) {
        const QStringList f = line.split(u' ');
        if (f.value(0) == u"1001"_s) {
            ids.insert(f.at(2), int(rows.size()));
            rows.append({f.at(2), Protocol::fullPicture(hexToLong(f.at(3)), Protocol::enclosed(f.at(4)))});
        } else if (f.value(0) == u"1003"_s) {
            leaving.append(ids.value(f.at(2)));
        }
    }

    QTreeWidget list;
    list.setColumnCount(1);
    list.setHeaderHidden(true);
    list.setRootIsDecorated(false);
    list.setUniformRowHeights(true);
    list.setIconSize(QSize(28, 14));
    const int w12 = QFontMetrics(list.font()).horizontalAdvance(QString(12, u'W'));
    list.resize(28 + 32 + w12, 420);
    list.show();
    PaintWatch paint(list.viewport());

    Result result;
    QElapsedTimer timer;
    QTimer::singleShot(0, &list, [&] {
        timer.start();
        QList<QTreeWidgetItem *> items;
        items.reserve(rows.size());
        for (const Row &row : std::as_const(rows)) {
            auto *item = new QTreeWidgetItem;
            item->setText(0, row.text);
            item->setIcon(0, pictures.picture(row.icon));
            list.addTopLevelItem(item);
            items.append(item);
        }
        for (int id : std::as_const(leaving))
            delete items.at(id);
        paint.arm([&] {
            result[u"total_s"_s] = timer.nsecsElapsed() / 1e9;
            result[u"rows"_s] = double(rows.size());
            if (list.topLevelItemCount() != 0)
                fail("list floor kept rows");
            qApp->quit();
        });
    });
    armWatchdog();
    qApp->exec();
    return result;
}

// ---- parse -----------------------------------------------------------------

// Counts what event handling tells the window and keeps none of it: keeping
// the log lines would time the growth of the stand-in's own list as well.
class CountingSink : public ChatSink
{
public:
    void addChatLine(const ChatLine &) override { ++lines; }
    void addNick(const QString &, const QString &, int) override { ++nickCalls; }
    void removeNick(const QString &) override { ++nickCalls; }
    void updateNickIcon(const QString &, int) override { ++nickCalls; }
    void clearNicks() override { ++nickCalls; }
    void setChannelCaption(const QString &) override { ++captions; }

    qsizetype lines = 0;
    qsizetype nickCalls = 0;
    qsizetype captions = 0;
};

// The least work that finds the same lines and fields: CR, one LF, then the
// fields at spaces (up to the five that the longest layout has).
qsizetype splitFloor(QByteArrayView stream, qsizetype &fieldBytes)
{
    qsizetype lines = 0;
    qsizetype pos = 0;
    while (pos < stream.size()) {
        qsizetype cr = stream.indexOf('\r', pos);
        if (cr < 0)
            cr = stream.size();
        QByteArrayView line = stream.sliced(pos, cr - pos);
        if (line.startsWith('\n'))
            line = line.sliced(1);
        pos = cr + 1;
        ++lines;
        qsizetype from = 0;
        for (int field = 0; field < 4 && from <= line.size(); ++field) {
            const qsizetype space = line.indexOf(' ', from);
            if (space < 0)
                break;
            fieldBytes += space - from;
            from = space + 1;
        }
        fieldBytes += line.size() - from;
    }
    return lines;
}

Result runParse(qsizetype size)
{
    Workload workload(Workload::Kind::Mixed, size);
    const QByteArray stream = workload.all();
    const qsizetype wireLines = workload.lineCount();
    const int rounds = size >= 100000 ? 7 : 3;

    QList<qint64> floorNs, decodeNs;
    qsizetype checksum = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        qsizetype fieldBytes = 0;
        const qsizetype split = splitFloor(stream, fieldBytes);
        floorNs.append(timer.nsecsElapsed());
        checksum += fieldBytes;
        if (split < wireLines)
            fail("split floor missed lines");

        SessionState state;
        CountingSink sink;
        timer.start();
        Protocol::LineFramer framer;
        for (qsizetype at = 0; at < stream.size(); at += ArrivalBytes) {
            for (const QString &line :
                 framer.feed(QByteArrayView(stream).sliced(at, std::min(ArrivalBytes, stream.size() - at))))
                handleEventLine(line, sink, state);
        }
        decodeNs.append(timer.nsecsElapsed());
        if (sink.lines != workload.expectedLogLines())
            fail("decoding lost lines");
    }
    std::sort(floorNs.begin(), floorNs.end());
    std::sort(decodeNs.begin(), decodeNs.end());
    return {{u"floor_ns_per_line"_s, double(floorNs.at(rounds / 2)) / double(wireLines)},
            {u"decode_ns_per_line"_s, double(decodeNs.at(rounds / 2)) / double(wireLines)},
            {u"checksum"_s, double(checksum % 1000)}};
}

// ---- caption -----------------------------------------------------------------

// Fitting a channel name at the framing bound into the label, with the
// window's font and label: the median of `runs` calls.
Result runCaption(qsizetype length, int runs)
{
    ClientUnderTest client(0);
    waitUntilPainted(client.window);
    const QFontMetrics metrics(client.window->font());
    const int labelWidth = client.window->findChild<QLabel *>(u"channelLabel"_s)->width();
    const QString name(length, u'W');
    QList<double> seconds;
    qsizetype fitted = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<QString> label = channelLabelText(
            name, 5000, labelWidth, [&metrics](const QString &text) { return metrics.horizontalAdvance(text); });
        seconds.append(timer.nsecsElapsed() / 1e9);
        if (!label || metrics.horizontalAdvance(*label) >= labelWidth)
            fail("the caption did not fit");
        fitted = label->size();
    }
    std::sort(seconds.begin(), seconds.end());
    return {{u"fit_s"_s, seconds.at(seconds.size() / 2)}, {u"label_chars"_s, double(fitted)}};
}

// ---- password guessing ---------------------------------------------------------

// The console on its own, as the session runs it.
struct ConsoleUnderAttack : ChatLogSink
{
    SessionState state;
    AsyncSocket socket;
    TelnetConsole console{socket, *this, state};
    int rejections = 0;
    QElapsedTimer sinceRejection;

    ConsoleUnderAttack()
    {
        state.password = u"bench-password"_s;
        console.setPort(0);
        console.startListening();
        if (socket.state() != AsyncSocket::State::Listening)
            fail("the console cannot listen");
    }
    void addChatLine(const ChatLine &line) override
    {
        if (line.value(0).text.startsWith(u"Error: Password rejected"_s)) {
            ++rejections;
            sinceRejection.start();
        }
    }
};

// Guesses wrong passwords as fast as it can: connects, answers the prompt,
// and connects again at once when closed or refused.
class Guesser : public QObject
{
public:
    explicit Guesser(quint16 port) : m_port(port)
    {
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
            m_received += m_socket.readAll();
            if (m_received.endsWith("Passowrd: ")) {
                m_received.clear();
                m_socket.write("guess" + QByteArray::number(++guesses) + "\r\n");
            }
        });
        connect(&m_socket, &QTcpSocket::disconnected, this, &Guesser::again, Qt::QueuedConnection);
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::ConnectionRefusedError) {
                ++refused;
                QMetaObject::invokeMethod(this, &Guesser::again, Qt::QueuedConnection);
            }
        });
    }
    void start() { again(); }
    void stop() { m_stopped = true; }

    int guesses = 0;
    int refused = 0;

private:
    void again()
    {
        m_received.clear();
        if (!m_stopped && m_socket.state() == QAbstractSocket::UnconnectedState)
            m_socket.connectToHost(QHostAddress::LocalHost, m_port);
    }

    quint16 m_port;
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_stopped = false;
};

// Wrong passwords per hour of a guesser running for `runMs`. `scale`: the
// console's delays are this fraction of the real ones, and so is time (0: no
// delays at all, as before there were any). Also, at the real delays, how
// long the console stays closed after one wrong password.
Result runGuessing(double scale, qint64 runMs)
{
    Result result;
    {
        ConsoleUnderAttack target;
        if (scale > 0) {
            const auto scaled = [scale](std::chrono::milliseconds ms) {
                return std::chrono::milliseconds(qMax<qint64>(1, qRound64(double(ms.count()) * scale)));
            };
            target.console.setRetryDelays(scaled(TelnetConsole::FirstRetryDelay),
                                          scaled(TelnetConsole::MostRetryDelay));
        } else {
            target.console.setRetryDelays(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        }
        Guesser guesser(target.socket.localPort());
        QElapsedTimer clock;
        clock.start();
        guesser.start();
        QTimer::singleShot(runMs, qApp, [&] {
            guesser.stop();
            qApp->quit();
        });
        armWatchdog();
        qApp->exec();
        // In hours of real time: at 1/1000 time a millisecond stands for a second.
        const double hours = double(clock.elapsed()) / (scale > 0 ? scale : 1.0) / 3.6e6;
        result[u"rejections_per_hour"_s] = target.rejections / hours;
        result[u"refused"_s] = guesser.refused;
    }
    if (scale > 0) {
        // One typo at the real first delay: turned away from the rejection
        // until the console takes the same address's next client.
        ConsoleUnderAttack target;
        Guesser guesser(target.socket.localPort());
        qint64 closedNs = -1;
        // After the console's own handler: a client it took is its client now.
        QObject::connect(&target.socket, &AsyncSocket::newConnection, qApp, [&] {
            if (target.rejections == 1 && closedNs < 0 && target.console.client()) {
                closedNs = target.sinceRejection.nsecsElapsed();
                guesser.stop();
                qApp->quit();
            }
        });
        guesser.start();
        qApp->exec();
        result[u"typo_closed_s"_s] = closedNs / 1e9;
    }
    return result;
}

// ---- start-up ----------------------------------------------------------------

QString siblingProgram(const QString &name)
{
    return QCoreApplication::applicationDirPath() + u'/' + name;
}

// Wall time from starting `program` to its exit, in seconds; negative when it fails.
double timeProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? seconds : -1;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Inside the environment the parent prepared: the floor and tervon's start-up,
// alternately, `runs` times each.
int runStartupSeries(const QString &mode, int runs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcess stub;
    if (mode == u"silent"_s) {
        // Owns the Secret Service's name on this session bus and never answers.
        stub.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        stub.start(siblingProgram(u"tervon-bench-silent-secrets"_s), {});
        if (!stub.waitForReadyRead(10000) || !stub.readLine().startsWith("ready"))
            fail("the silent credential store did not start");
    }

    QList<double> floor, tervon;
    // One untimed run of each fills the file cache.
    timeProcess(siblingProgram(u"tervon-startup-floor"_s), {}, env);
    timeProcess(siblingProgram(u"tervon-bench-startup"_s), {}, env);
    for (int i = 0; i < runs; ++i) {
        const double f = timeProcess(siblingProgram(u"tervon-startup-floor"_s), {}, env);
        const double t = timeProcess(siblingProgram(u"tervon-bench-startup"_s), {}, env);
        if (f < 0 || t < 0)
            fail("a start-up run failed");
        floor.append(f);
        tervon.append(t);
    }
    if (stub.state() != QProcess::NotRunning) {
        stub.terminate();
        if (!stub.waitForFinished(3000))
            stub.kill();
        stub.waitForFinished();
    }
    printResult({{u"floor_s"_s, median(floor)}, {u"tervon_s"_s, median(tervon)}});
    return 0;
}

// ---- the parent: run the cases, print the table ------------------------------

struct Options
{
    bool shortRun = false;
    int reps = 5; // these machines scatter: the median of five, each ratio within one repetition
    qsizetype ingestLines = 100000;
    qsizetype growthLines = 500000;
    qsizetype channelMembers = 5000;
    qsizetype parseLines = 200000;
    qsizetype joinRows = 40000;
    qsizetype findLines = 1000000;
    qsizetype guessingMs = 3600; // an hour at 1/1000 time
    qsizetype floodLines = 5000000;
    qsizetype floodCap = 500000;
    int startupRuns = 41;
    bool startupOnly = false;
};

QTemporaryDir *g_scratch = nullptr;

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"QT_LOGGING_RULES"_s, u"qt.qpa.*=false"_s);
    // Nothing of the user's (settings, keyring) is read or touched.
    env.insert(u"HOME"_s, g_scratch->path());
    env.insert(u"XDG_CONFIG_HOME"_s, g_scratch->filePath(u"config"_s));
    env.insert(u"XDG_DATA_HOME"_s, g_scratch->filePath(u"data"_s));
    env.insert(u"XDG_CACHE_HOME"_s, g_scratch->filePath(u"cache"_s));
    return env;
}

Result parseResult(const QByteArray &output)
{
    Result result;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.startsWith("RESULT"))
            continue;
        for (const QByteArray &pair : line.mid(6).trimmed().split(' ')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                result.insert(QString::fromUtf8(pair.left(eq)), pair.mid(eq + 1).toDouble());
        }
    }
    return result;
}

Result runChild(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(CaseTimeoutMs + 60000)) {
        process.kill();
        process.waitForFinished();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "tervon-bench: %s %s failed\n", qPrintable(program), qPrintable(arguments.join(u' ')));
        return {};
    }
    return parseResult(process.readAllStandardOutput());
}

Result runCase(const QString &name, qsizetype lines, const QStringList &extra = {})
{
    std::fprintf(stderr, "  %s %lld %s\n", qPrintable(name), qlonglong(lines), qPrintable(extra.join(u' ')));
    return runChild(QCoreApplication::applicationFilePath(),
                    QStringList{u"--case"_s, name, u"--lines"_s, QString::number(lines)} + extra, childEnvironment());
}

// A case on a real X server (Xvfb): with `accessibility`, in a private
// session whose accessibility bus is up and where an AT-SPI client listens
// for the text insertions of every program, as a screen reader does;
// without, with no session bus at all.
Result runCaseOnX(const QString &name, qsizetype lines, bool accessibility)
{
    std::fprintf(stderr, "  %s %lld on X, %s\n", qPrintable(name), qlonglong(lines),
                 accessibility ? "accessibility client listening" : "no accessibility");
    QProcessEnvironment env = childEnvironment();
    if (accessibility)
        env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    const QStringList arguments{QString::fromUtf8(AtspiSession),
                                accessibility ? u"--listen"_s : u"--no-accessibility"_s,
                                u"--"_s,
                                QCoreApplication::applicationFilePath(),
                                u"--case"_s,
                                name,
                                u"--lines"_s,
                                QString::number(lines),
                                u"--xcb"_s};
    Result result = runChild(QString::fromUtf8(SystemPython), arguments, env);
    if (accessibility && !result.isEmpty() && result.value(u"atspi_inserted_chars"_s) <= 0) {
        std::fprintf(stderr, "tervon-bench: the accessibility client heard nothing\n");
        return {};
    }
    return result;
}

// Why the cases on X cannot run here, or empty when they can.
QString whyNoX()
{
#if defined(__SANITIZE_ADDRESS__)
    // libxkbcommon's keymap reading trips AddressSanitizer on a real X
    // server; and a sanitised build's figures mean nothing anyway.
    return u"AddressSanitizer build"_s;
#endif
    QProcess check;
    check.start(QString::fromUtf8(SystemPython), {QString::fromUtf8(AtspiSession), u"--check"_s});
    if (!check.waitForFinished(30000)) {
        check.kill();
        check.waitForFinished();
        return u"the session check did not answer"_s;
    }
    if (check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0)
        return {};
    const QString reason = QString::fromUtf8(check.readAllStandardOutput()).trimmed();
    return reason.isEmpty() ? QString::fromUtf8(SystemPython) + u" cannot run the session"_s : reason;
}

Result runStartupMode(const QString &mode, int runs)
{
    std::fprintf(stderr, "  start-up, credential store %s\n", qPrintable(mode));
    const QString self = QCoreApplication::applicationFilePath();
    const QString count = QString::number(runs);
    QProcessEnvironment env = childEnvironment();
    if (mode == u"absent"_s) {
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + g_scratch->filePath(u"no-bus"_s));
        return runChild(self, {u"--startup-series"_s, mode, count}, env);
    }
    if (mode == u"silent"_s)
        return runChild(u"dbus-run-session"_s, {u"--"_s, self, u"--startup-series"_s, mode, count}, env);
    // A private session with an unlocked throw-away keyring holding the password.
    const QString script = uR"sh(
        eval "$(printf %s bench-keyring | gnome-keyring-daemon --unlock --components=secrets)"
        export GNOME_KEYRING_CONTROL
        gnome-keyring-daemon --start --components=secrets >/dev/null
        "$1" --store bench-password >/dev/null || exit 1
        exec "$2" --startup-series answering "$3"
    )sh"_s;
    return runChild(
        u"dbus-run-session"_s,
        {u"--"_s, u"sh"_s, u"-c"_s, script, u"sh"_s, siblingProgram(u"tervon-bench-startup"_s), self, count}, env);
}

double medianOf(const QList<Result> &runs, const QString &key)
{
    QList<double> values;
    for (const Result &r : runs) {
        if (r.contains(key))
            values.append(r.value(key));
    }
    return median(values);
}

struct Row
{
    QString figure;
    QString measured;
    QString floor;
    double ratio = 0;
    double goal = 0;
    QString unit = u"x"_s;
    QString skipped = {}; // why it was not measured
};

QString millisecondsText(double seconds)
{
    return QString::number(seconds * 1000, 'f', seconds < 0.1 ? 1 : 0) + u" ms"_s;
}

int runAll(const Options &o)
{
    QTemporaryDir scratch;
    g_scratch = &scratch;
    bool broken = false;
    const auto check = [&broken](const Result &r) {
        if (r.isEmpty())
            broken = true;
        return r;
    };

    std::fprintf(stderr, "tervon-bench%s: running...\n", o.shortRun ? " --short" : "");
    const QString noX = o.startupOnly ? QString() : whyNoX();
    QList<Result> store, ingest, multilingual, telnet, listFloor, channel, growStore, growIngest, growNoLog, members,
        oneName;
    QList<Result> mentions, mentionsUnnamed;
    QList<Result> ingestX, ingestA11y, growX, growA11y;
    for (int rep = 0; rep < o.reps && !o.startupOnly; ++rep) {
        store.append(check(runCase(u"store"_s, o.ingestLines)));
        ingest.append(check(runCase(u"ingest"_s, o.ingestLines)));
        multilingual.append(check(runCase(u"ingest-multilingual"_s, o.ingestLines)));
        telnet.append(check(runCase(u"ingest"_s, o.ingestLines, {u"--telnet"_s})));
        mentions.append(check(runCase(u"mentions"_s, o.ingestLines)));
        mentionsUnnamed.append(check(runCase(u"mentions"_s, o.ingestLines, {u"--unnamed"_s})));
        listFloor.append(check(runCase(u"listfloor"_s, o.channelMembers)));
        channel.append(check(runCase(u"channel"_s, o.channelMembers)));
        members.append(check(runCase(u"members"_s, o.joinRows)));
        oneName.append(check(runCase(u"onename"_s, o.joinRows)));
        if (noX.isEmpty()) {
            ingestX.append(check(runCaseOnX(u"ingest"_s, o.ingestLines, false)));
            ingestA11y.append(check(runCaseOnX(u"ingest"_s, o.ingestLines, true)));
        }
    }
    const int growthReps = o.startupOnly ? 0 : o.shortRun ? 1 : 2;
    for (int rep = 0; rep < growthReps; ++rep) {
        growStore.append(check(runCase(u"store"_s, o.growthLines)));
        growIngest.append(check(runCase(u"ingest"_s, o.growthLines, {u"--memory"_s})));
    }
    // The disk log's cost is a few per cent of runs that scatter by more:
    // as many pairs as ingest has, each ratio within its pair.
    QList<Result> growLog;
    for (int rep = 0; rep < o.reps && !o.startupOnly; ++rep) {
        growLog.append(check(runCase(u"ingest"_s, o.growthLines)));
        growNoLog.append(check(runCase(u"ingest"_s, o.growthLines, {u"--nolog"_s})));
    }
    const Result flood =
        o.startupOnly ? Result{} : check(runCase(u"flood"_s, o.floodLines, {u"--cap"_s, QString::number(o.floodCap)}));
    // A tail on X scatters more than one offscreen: as many repetitions as ingest.
    for (int rep = 0; rep < o.reps && !o.startupOnly && noX.isEmpty(); ++rep) {
        growX.append(check(runCaseOnX(u"ingest"_s, o.growthLines, false)));
        growA11y.append(check(runCaseOnX(u"ingest"_s, o.growthLines, true)));
    }
    const Result parse = o.startupOnly ? Result{} : check(runCase(u"parse"_s, o.parseLines));
    QList<Result> finds;
    for (int rep = 0; rep < o.reps && !o.startupOnly; ++rep)
        finds.append(check(runCase(u"find"_s, o.findLines)));
    const qsizetype captionLength = Protocol::LineFramer::MaxPendingBytes - qsizetype(sizeof "1007 CHANNEL \"\"" - 1);
    const Result caption = o.startupOnly ? Result{} : check(runCase(u"caption"_s, captionLength));
    const Result guessing =
        o.startupOnly ? Result{} : check(runCase(u"guessing"_s, o.guessingMs, {u"--scale"_s, u"0.001"_s}));
    const Result guessingFloor = o.startupOnly
        ? Result{}
        : check(runCase(u"guessing"_s, qMin<qsizetype>(o.guessingMs, 1000), {u"--scale"_s, u"0"_s}));
    const Result startAnswering = check(runStartupMode(u"answering"_s, o.startupRuns));
    const Result startAbsent = check(runStartupMode(u"absent"_s, o.startupRuns));
    const Result startSilent = check(runStartupMode(u"silent"_s, o.startupRuns));

    // Ratios are taken pairwise within a repetition, then the median.
    const auto pairwise = [](const QList<Result> &a, const QList<Result> &b, const QString &key) {
        QList<double> ratios;
        for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (a[i].contains(key) && b[i].value(key) > 0)
                ratios.append(a[i].value(key) / b[i].value(key));
        }
        return median(ratios);
    };
    const auto perLine = [](const QList<Result> &runs, const QString &key) {
        return medianOf(runs, key) * 1e6 / std::max(1.0, medianOf(runs, u"lines"_s));
    };

    QList<Row> rows;
    const qsizetype tail = o.growthLines / 10;
    if (!o.startupOnly) {
        rows.append({u"ingest, %1 lines"_s.arg(o.ingestLines),
                     millisecondsText(medianOf(ingest, u"total_s"_s))
                         + u" (%1 us/line)"_s.arg(perLine(ingest, u"total_s"_s), 0, 'f', 2),
                     u"store "_s + millisecondsText(medianOf(store, u"total_s"_s)),
                     pairwise(ingest, store, u"total_s"_s), 1.5});
        rows.append({u"ingest, 10% UTF-8 + 10% 1251"_s, millisecondsText(medianOf(multilingual, u"total_s"_s)),
                     u"store "_s + millisecondsText(medianOf(store, u"total_s"_s)),
                     pairwise(multilingual, store, u"total_s"_s), 1.5});
        rows.append({u"growth, last %1 of %2 lines"_s.arg(tail).arg(o.growthLines),
                     millisecondsText(medianOf(growIngest, u"tail_s"_s)),
                     u"store "_s + millisecondsText(medianOf(growStore, u"tail_s"_s)),
                     pairwise(growIngest, growStore, u"tail_s"_s), 1.5});
        rows.append({u"memory after %1 lines"_s.arg(o.growthLines),
                     QString::number(medianOf(growIngest, u"bytes_per_line"_s), 'f', 0) + u" B/line"_s, u"-"_s,
                     medianOf(growIngest, u"bytes_per_line"_s), 400, u" B"_s});
        rows.append({u"disk log, %1 lines"_s.arg(o.growthLines), millisecondsText(medianOf(growLog, u"total_s"_s)),
                     u"no log "_s + millisecondsText(medianOf(growNoLog, u"total_s"_s)),
                     pairwise(growLog, growNoLog, u"total_s"_s), 1.1});
        rows.append({u"flood %1, Log Lines %2"_s.arg(o.floodLines).arg(o.floodCap),
                     u"peak %1 MB"_s.arg(flood.value(u"peak_mb"_s), 0, 'f', 0),
                     u"at cap %1 MB"_s.arg(flood.value(u"at_cap_mb"_s), 0, 'f', 0), flood.value(u"peak_ratio"_s), 1.2});
        rows.append({u"channel of %1: enter, all leave"_s.arg(o.channelMembers),
                     millisecondsText(medianOf(channel, u"total_s"_s)),
                     u"list "_s + millisecondsText(medianOf(listFloor, u"total_s"_s)),
                     pairwise(channel, listFloor, u"total_s"_s), 2});
        rows.append({u"ingest, 10% name the user"_s, millisecondsText(medianOf(mentions, u"total_s"_s)),
                     u"no name "_s + millisecondsText(medianOf(mentionsUnnamed, u"total_s"_s)),
                     pairwise(mentions, mentionsUnnamed, u"total_s"_s), 1.1});
        rows.append({u"ingest with telnet mirror"_s, millisecondsText(medianOf(telnet, u"total_s"_s)),
                     u"ingest "_s + millisecondsText(medianOf(ingest, u"total_s"_s)),
                     pairwise(telnet, ingest, u"total_s"_s), 1.3});
        // On a real X server both: the offscreen platform has no accessibility.
        rows.append({u"ingest on X, AT-SPI client"_s, millisecondsText(medianOf(ingestA11y, u"total_s"_s)),
                     u"X alone "_s + millisecondsText(medianOf(ingestX, u"total_s"_s)),
                     pairwise(ingestA11y, ingestX, u"total_s"_s), 1.3, u"x"_s, noX});
        rows.append({u"growth on X, AT-SPI client, last %1"_s.arg(tail),
                     millisecondsText(medianOf(growA11y, u"tail_s"_s)),
                     u"X alone "_s + millisecondsText(medianOf(growX, u"tail_s"_s)),
                     pairwise(growA11y, growX, u"tail_s"_s), 1.3, u"x"_s, noX});
        const double decode = parse.value(u"decode_ns_per_line"_s), split = parse.value(u"floor_ns_per_line"_s);
        rows.append({u"framing + decoding"_s, QString::number(decode, 'f', 0) + u" ns/line"_s,
                     u"split "_s + QString::number(split, 'f', 1) + u" ns/line"_s, split > 0 ? decode / split : 0, 10});
        rows.append({u"one name x %1 joins"_s.arg(o.joinRows), millisecondsText(medianOf(oneName, u"total_s"_s)),
                     u"names "_s + millisecondsText(medianOf(members, u"total_s"_s)),
                     pairwise(oneName, members, u"total_s"_s), 2});
        const double fitMs = caption.value(u"fit_s"_s) * 1000;
        rows.append({u"caption, %1-character name"_s.arg(captionLength), QString::number(fitMs, 'f', 3) + u" ms"_s,
                     u"-"_s, fitMs, 5, u" ms"_s});
        const double firstMs = medianOf(finds, u"first_s"_s) * 1000;
        rows.append({u"find in %1 lines, first match"_s.arg(o.findLines), QString::number(firstMs, 'f', 1) + u" ms"_s,
                     u"-"_s, firstMs, 50, u" ms"_s});
        const double countMs = medianOf(finds, u"count_s"_s) * 1000;
        rows.append({u"find in %1 lines, count all"_s.arg(o.findLines), QString::number(countMs, 'f', 1) + u" ms"_s,
                     u"%1 matches"_s.arg(medianOf(finds, u"matches"_s), 0, 'f', 0), countMs, 300, u" ms"_s});
        const double perHour = guessing.value(u"rejections_per_hour"_s);
        rows.append({u"wrong passwords per hour (1/1000 time)"_s, QString::number(perHour, 'f', 0) + u" /h"_s,
                     u"no delay "_s + QString::number(guessingFloor.value(u"rejections_per_hour"_s), 'g', 3) + u" /h"_s,
                     perHour, 100, u" /h"_s});
        const double typoMs = std::round(guessing.value(u"typo_closed_s"_s) * 1000);
        rows.append({u"one typo: console closed for"_s, QString::number(typoMs, 'f', 0) + u" ms"_s, u"-"_s, typoMs,
                     1000, u" ms"_s});
    }
    for (const auto &[label, r] :
         {std::pair{u"start-up, store answers"_s, startAnswering}, std::pair{u"start-up, no store"_s, startAbsent},
          std::pair{u"start-up, store silent"_s, startSilent}}) {
        const double f = r.value(u"floor_s"_s), t = r.value(u"tervon_s"_s);
        rows.append({label, millisecondsText(t), u"bare "_s + millisecondsText(f), f > 0 ? t / f : 0, 1.5});
    }

    std::printf("\nTervon benchmark%s (%s build, offscreen, window at its design size)\n",
                o.shortRun ? ", short run: sizes too small for the goals" : "",
                OptimisedBuild ? "optimised" : "UNOPTIMISED (figures not meaningful)");
    std::printf("%-38s %-26s %-20s %9s %7s %s\n", "figure", "measured", "floor", "ratio", "goal", "");
    for (const Row &row : std::as_const(rows)) {
        if (!row.skipped.isEmpty()) {
            std::printf("%-38s not measured: %s\n", qPrintable(row.figure), qPrintable(row.skipped));
            continue;
        }
        const bool met = row.ratio > 0 && row.ratio <= row.goal;
        const QString ratio = row.unit == u"x"_s ? QString::number(row.ratio, 'f', 2) + u"x"_s : u"-"_s;
        const QString goal = row.unit == u"x"_s ? QString::number(row.goal, 'g', 3) + u"x"_s
                                                : QString::number(row.goal, 'f', 0) + row.unit;
        std::printf("%-38s %-26s %-20s %9s %7s %s\n", qPrintable(row.figure), qPrintable(row.measured),
                    qPrintable(row.floor), qPrintable(ratio), qPrintable(u"<= "_s + goal),
                    o.shortRun ? "" : (met ? "met" : "NOT MET"));
    }
    if (!o.startupOnly)
        std::printf("mean arrival %.0f bytes; telnet client received %.0f lines\n",
                    medianOf(ingest, u"mean_arrival_bytes"_s), medianOf(telnet, u"telnet_lines"_s));
    if (!ingestA11y.isEmpty())
        std::printf("AT-SPI client heard %.0f insertions of %.0f characters for %lld lines\n",
                    medianOf(ingestA11y, u"atspi_insert_events"_s), medianOf(ingestA11y, u"atspi_inserted_chars"_s),
                    qlonglong(o.ingestLines));
    std::fflush(stdout);
    return broken ? 1 : 0;
}

qsizetype argValue(const QStringList &args, const QString &name, qsizetype fallback)
{
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toLongLong() : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    const bool onX = std::any_of(argv, argv + argc, [](const char *arg) { return std::strcmp(arg, "--xcb") == 0; });
    qputenv("QT_QPA_PLATFORM", onX ? "xcb" : "offscreen");
    QApplication::setApplicationName(u"Tervon"_s);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();

    if (const qsizetype at = args.indexOf(u"--startup-series"_s); at >= 0 && at + 2 < args.size())
        return runStartupSeries(args.at(at + 1), args.at(at + 2).toInt());

    if (const qsizetype at = args.indexOf(u"--case"_s); at >= 0 && at + 1 < args.size()) {
        const QString name = args.at(at + 1);
        const qsizetype lines = argValue(args, u"--lines"_s, 1000);
        Result result;
        if (name == u"store"_s)
            result = runStoreFloor(lines);
        else if (name == u"ingest"_s)
            result = runWindowFeed(Workload::Kind::Mixed, lines, args.contains(u"--telnet"_s),
                                   args.contains(u"--memory"_s), !args.contains(u"--nolog"_s));
        else if (name == u"flood"_s)
            result = runFlood(lines, argValue(args, u"--cap"_s, 500000));
        else if (name == u"mentions"_s)
            result = runWindowFeed(Workload::Kind::Mixed, lines, false, false, true,
                                   args.contains(u"--unnamed"_s) ? u"unnamed"_s : u"named"_s);
        else if (name == u"ingest-multilingual"_s)
            result = runWindowFeed(Workload::Kind::Multilingual, lines, false, false);
        else if (name == u"channel"_s)
            result = runWindowFeed(Workload::Kind::Channel, lines, false, false);
        else if (name == u"listfloor"_s)
            result = runListFloor(lines);
        else if (name == u"parse"_s)
            result = runParse(lines);
        else if (name == u"members"_s)
            result = runWindowFeed(Workload::Kind::Members, lines, false, false);
        else if (name == u"onename"_s)
            result = runWindowFeed(Workload::Kind::OneName, lines, false, false);
        else if (name == u"caption"_s)
            result = runCaption(lines, 21);
        else if (name == u"find"_s)
            result = runFind(lines);
        else if (name == u"guessing"_s)
            result = runGuessing(args.value(args.indexOf(u"--scale"_s) + 1).toDouble(), lines);
        else
            fail("unknown case");
        printResult(result);
        return 0;
    }

    Options o;
    if (args.contains(u"--short"_s)) {
        o.shortRun = true;
        o.reps = 1;
        o.ingestLines = 3000;
        o.growthLines = 6000;
        o.channelMembers = 300;
        o.parseLines = 5000;
        o.joinRows = 300;
        o.findLines = 20000;
        o.guessingMs = 200;
        o.startupRuns = 1;
        o.floodLines = 30000;
        o.floodCap = 3000;
    }
    o.reps = int(argValue(args, u"--reps"_s, o.reps));
    o.startupOnly = args.contains(u"--startup-only"_s);
    o.startupRuns = int(argValue(args, u"--startup-runs"_s, o.startupRuns));
    return runAll(o);
}
