// Telnet client bytes -> the real console on a loopback connection: line
// editor, password step, relay, and the mirror back to the client.
//
// Input: byte 0 picks the chunk size (1..64) the rest is written in; when its
// high bit is set the right password and CR LF go first, so the relay is
// reached with short inputs. Every input gets a fresh connection. Checked
// besides memory safety:
// - the line being typed never outgrows the editor's bound;
// - the first complete line decides: the password accepts once, anything else
//   rejects, and then nothing at all is relayed;
// - after the password, exactly the stream's further lines are relayed, in
//   order, whatever the chunking, each within the bound and free of control
//   characters;
// - the client never receives a C0 control byte or DEL except the CR LF that
//   ends each line, whatever the relayed text held.

#include "app/ChatTypes.h"
#include "app/TextUtils.h"
#include "app/basMain.h"
#include "console/TelnetConsole.h"
#include "console/TelnetLineEditor.h"
#include "gateway/Protocol.h"
#include "platform/Winsock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString Password = u"pw"_s;

// Only what the console reaches of the window: the log (mirrored like the
// real one), the relayed lines and their echo.
class Window final : public ChatWindow
{
public:
    TelnetConsole *console = nullptr;
    QStringList log;
    QStringList relayed;

    void AddChat(const ChatLine &line) override
    {
        if (line.isEmpty())
            std::abort();
        QString text;
        for (const ChatSegment &segment : line)
            text += segment.text;
        log.append(text);
        console->Mirror(Timestamp(), line);
    }
    void AddNick(const QString &, const QString &, int) override {}
    void RemoveNick(const QString &) override {}
    void UpdateNickIcon(const QString &, int) override {}
    void ClearNicks() override {}
    void SetChannelCaption(const QString &) override {}
    void ShowWinsockError(int, const QString &) override {}
    void RelayLine(const QString &line) override
    {
        relayed.append(line);
        if (!line.startsWith(u'/'))
            AddChat({{ChatColor::Cyan, u"<"_s + strUniqueName + u"> "_s}, {ChatColor::White, line}});
    }
};

struct Rig
{
    int argc = 1;
    char name[16] = "fuzz_console";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    Winsock wskTelnet;
    Window window;
    TelnetConsole console{wskTelnet, window};
    QTcpSocket client;
    QByteArray received;
    qint64 arrived = 0;

    Rig()
    {
        window.console = &console;
        strPassword = Password;
        strUniqueName = u"Me"_s;
        TelnetConsole::Port = 0;
        QObject::connect(&client, &QTcpSocket::readyRead, [this] { received += client.readAll(); });
        // Each chunk its own segment, at once.
        client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // After the console's own handler: sees the editor after each chunk.
        QObject::connect(&wskTelnet, &Winsock::dataArrival, [this](qint64 bytes) {
            arrived += bytes;
            if (console.PendingLineBytes() > TelnetLineEditor::MaxLineBytes)
                std::abort();
        });
        console.StartListener();
        if (wskTelnet.State() != Winsock::sckListening)
            std::abort();
    }

    // The harness's own bounded wait; a hang here is a finding too.
    void waitFor(const std::function<bool()> &done)
    {
        QTimer wake;
        wake.start(5);
        const QDeadlineTimer deadline(10000);
        while (!done()) {
            if (deadline.hasExpired()) {
                std::fprintf(stderr, "fuzz_console: the console stopped answering\n");
                std::abort();
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
};

Rig &rig()
{
    static Rig *r = new Rig;
    return *r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Rig &r = rig();
    const qsizetype chunk = (data[0] & 0x3f) + 1;
    QByteArray stream;
    if (data[0] & 0x80)
        stream = Protocol::ToWire(Password) + "\r\n";
    const qsizetype loginBytes = stream.size();
    stream.append(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);

    r.window.log.clear();
    r.window.relayed.clear();
    r.received.clear();
    r.arrived = 0;
    r.client.connectToHost(QHostAddress::LocalHost, r.wskTelnet.LocalPort());
    r.waitFor([&] { return r.received.endsWith("Passowrd: "); });

    if (loginBytes > 0) {
        r.client.write(stream.first(loginBytes));
        r.client.flush();
    }
    for (qsizetype pos = loginBytes; pos < stream.size(); pos += chunk) {
        r.client.write(stream.sliced(pos, qMin(chunk, stream.size() - pos)));
        r.client.flush();
    }
    r.waitFor([&] { return r.arrived >= stream.size() || r.wskTelnet.State() != Winsock::sckConnected; });

    TelnetLineEditor whole;
    const QList<QByteArray> lines = whole.Feed(stream);
    const bool accepted = !lines.isEmpty() && Protocol::FromWire(lines.first()) == Password;
    if (r.window.log.count(u"Password accepted."_s) != (accepted ? 1 : 0))
        std::abort();
    if (r.window.log.count(u"Error: Password rejected."_s) != (!lines.isEmpty() && !accepted ? 1 : 0))
        std::abort();
    if (!accepted && !r.window.relayed.isEmpty())
        std::abort();
    if (accepted) {
        if (r.window.relayed.size() != lines.size() - 1)
            std::abort();
        for (qsizetype i = 0; i < r.window.relayed.size(); ++i) {
            const QString &line = r.window.relayed.at(i);
            if (line != Protocol::FromWire(lines.at(i + 1)) || line.size() > TelnetLineEditor::MaxLineBytes)
                std::abort();
            for (const QChar c : line) {
                if (c.unicode() < 32 || c.unicode() == 127)
                    std::abort();
            }
        }
    }

    // Everything mirrored so far, then the client goes.
    if (accepted)
        r.waitFor([&] { return r.received.endsWith("\r\n") || r.wskTelnet.State() != Winsock::sckConnected; });
    for (qsizetype i = 0; i < r.received.size(); ++i) {
        const uchar byte = uchar(r.received.at(i));
        // A CR last may be a line end whose LF is still on its way.
        const bool lineEnd = (byte == '\r' && (i + 1 == r.received.size() || r.received.at(i + 1) == '\n'))
                             || (byte == '\n' && i > 0 && r.received.at(i - 1) == '\r');
        if ((byte < 32 && !lineEnd) || byte == 127)
            std::abort();
    }
    r.client.abort();
    r.waitFor([&] { return r.wskTelnet.State() == Winsock::sckListening; });
    return 0;
}
