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
//   ends each line, nor a byte from 0x80 to 0x9F, nor a byte 255 that is not
//   doubled, whatever the relayed text held.

#include "console/TelnetConsole.h"
#include "console/TelnetLineEditor.h"
#include "core/TextCodec.h"
#include "platform/AsyncSocket.h"
#include "support/ConsoleRig.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QString Password = u"pw"_s;

// The console as the session runs it (its relayed lines echoed too), and a
// client on loopback.
struct Rig
{
    int argc = 1;
    char name[16] = "fuzz_console";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    ConsoleRig console{Password, u"Me"_s};
    QTcpSocket client;
    QByteArray received;
    qint64 arrived = 0;

    Rig()
    {
        console.echoRelayed = true;
        // Each input is one client: none waits for the one before it to be forgiven.
        console.console.setRetryDelays(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        // However slowly the chunks come, an ESC is never taken for the key
        // alone: the stream means what it means in one piece.
        console.console.setLoneEscapeTimeout(std::chrono::minutes(10));
        QObject::connect(&client, &QTcpSocket::readyRead, [this] { received += client.readAll(); });
        // Each chunk its own segment, at once.
        client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // After the console's own handlers: sees each client it takes, and the
        // editor after each chunk.
        QObject::connect(&console.socket, &AsyncSocket::newConnection, [this] {
            AsyncSocket *taken = console.console.client();
            if (!taken)
                return;
            QObject::connect(taken, &AsyncSocket::dataArrived, [this](qint64 bytes) {
                arrived += bytes;
                if (console.console.pendingLineBytes() > TelnetLineEditor::MaxLineBytes)
                    std::abort();
            });
        });
        console.console.startListening();
        if (console.socket.state() != AsyncSocket::State::Listening)
            std::abort();
    }

    QStringList logTexts() const
    {
        QStringList texts;
        for (const ChatLine &line : console.log) {
            // Every line the console writes has a segment.
            if (line.isEmpty())
                std::abort();
            QString text;
            for (const ChatSegment &segment : line)
                text += segment.text;
            texts.append(text);
        }
        return texts;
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
        stream = TextCodec::toWire(Password) + "\r\n";
    const qsizetype loginBytes = stream.size();
    stream.append(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);

    r.console.log.clear();
    r.console.relayed.clear();
    r.received.clear();
    r.arrived = 0;
    r.client.connectToHost(QHostAddress::LocalHost, r.console.socket.localPort());
    r.waitFor([&] { return r.received.endsWith("Passowrd: "); });

    if (loginBytes > 0) {
        r.client.write(stream.first(loginBytes));
        r.client.flush();
    }
    for (qsizetype pos = loginBytes; pos < stream.size(); pos += chunk) {
        r.client.write(stream.sliced(pos, qMin(chunk, stream.size() - pos)));
        r.client.flush();
    }
    r.waitFor([&] { return r.arrived >= stream.size() || !r.console.console.isClientConnected(); });

    TelnetLineEditor whole;
    const QList<QByteArray> lines = whole.feed(stream);
    // The rig's console encoding is UTF-8, and a CHARSET request can only
    // confirm it: typed lines are read as UTF-8 where they are, else 1252.
    const auto typed = [](const QByteArray &bytes) { return TextCodec::decodeLine(bytes, Encoding::Utf8); };
    // Before the password, a line longer than the bound drops the client,
    // and so do more bytes than the bound, though how many of them were read
    // with the password line depends on how the reads cut the stream.
    bool tooLong = false;
    TelnetLineEditor first;
    for (qsizetype i = 0; i < stream.size() && !tooLong; ++i) {
        const QList<QByteArray> done = first.feed(stream.sliced(i, 1));
        if (!done.isEmpty()) {
            tooLong = done.first().size() > TelnetConsole::MaxLineBeforeLogin;
            break;
        }
        tooLong = first.pending().size() > TelnetConsole::MaxLineBeforeLogin;
    }
    const bool byteBoundApplies = stream.size() > TelnetConsole::MaxBytesBeforeLogin;
    const QStringList log = r.logTexts();
    const bool accepted = log.count(u"Password accepted."_s) == 1;
    if (accepted != (!tooLong && !lines.isEmpty() && typed(lines.first()) == Password)
        && !(byteBoundApplies && !accepted))
        std::abort();
    const qsizetype rejections = log.count(u"Error: Password rejected from 127.0.0.1."_s)
        + log.count(u"Error: More than 16 KiB from 127.0.0.1 before the password."_s)
        + log.count(u"Error: A line of more than 1 KiB from 127.0.0.1 before the password."_s);
    const bool expectRejection = !accepted && (!lines.isEmpty() || tooLong || byteBoundApplies);
    if (log.count(u"Password accepted."_s) > 1 || rejections != (expectRejection ? 1 : 0))
        std::abort();
    if (!byteBoundApplies
        && tooLong != (log.count(u"Error: A line of more than 1 KiB from 127.0.0.1 before the password."_s) == 1))
        std::abort();
    if (!accepted && !r.console.relayed.isEmpty())
        std::abort();
    if (accepted) {
        if (r.console.relayed.size() != lines.size() - 1)
            std::abort();
        for (qsizetype i = 0; i < r.console.relayed.size(); ++i) {
            const QString &line = r.console.relayed.at(i);
            if (line != typed(lines.at(i + 1)) || line.size() > TelnetLineEditor::MaxLineBytes)
                std::abort();
            for (const QChar c : line) {
                if (c.unicode() < 32 || c.unicode() == 127)
                    std::abort();
            }
        }
    }

    // Everything mirrored so far, then the client goes.
    if (accepted)
        r.waitFor([&] {
            // The last thing sent may be an answer to a CHARSET offer or request.
            return r.received.endsWith("\r\n") || r.received.endsWith("\xff\xf0") || r.received.endsWith("\xff\xfd*")
                || r.received.endsWith("\xff\xfb*") || !r.console.console.isClientConnected();
        });
    // What the terminal gets: the console's own option negotiation, and text
    // that is well-formed UTF-8 with no control but CR LF, no C1 control
    // (C2 80..C2 9F) and so no byte 255 a telnet could take for IAC.
    QByteArray text;
    for (qsizetype i = 0; i < r.received.size(); ++i) {
        const auto at = [&](qsizetype k) { return k < r.received.size() ? uchar(r.received.at(k)) : 0; };
        // Option offers and answers: CHARSET's, and the echo the password needs.
        if (at(i) == 0xFF && at(i + 1) >= 0xFB && at(i + 1) <= 0xFE) {
            i += 2;
            continue;
        }
        if (at(i) == 0xFF && at(i + 1) == 0xFA && at(i + 2) == 42) {
            const qsizetype end = r.received.indexOf("\xff\xf0", i + 3);
            if (end < 0)
                std::abort();
            i = end + 1;
            continue;
        }
        text += r.received.at(i);
    }
    if (!TextCodec::isUtf8(text) || text.contains('\xff'))
        std::abort();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar byte = uchar(text.at(i));
        // A CR last may be a line end whose LF is still on its way.
        const bool lineEnd = (byte == '\r' && (i + 1 == text.size() || text.at(i + 1) == '\n'))
            || (byte == '\n' && i > 0 && text.at(i - 1) == '\r');
        if ((byte < 32 && !lineEnd) || byte == 127
            || (byte == 0xC2 && i + 1 < text.size() && uchar(text.at(i + 1)) < 0xA0))
            std::abort();
    }
    r.client.abort();
    // Gone, and the place free for the next input's client.
    r.waitFor([&] { return !r.console.console.client() && r.console.socket.state() == AsyncSocket::State::Listening; });
    return 0;
}
