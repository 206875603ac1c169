// Gateway bytes -> LineFramer -> handleEventLine into a light sink.
//
// Input: byte 0 picks the block size (1..128) the rest is fed in; when its
// high bit is set, a run of byte 1 longer than the framer's bound is fed first
// (in blocks 257 times larger) so the overlong-line path is reached with
// short inputs. Checked besides
// memory safety: the kept tail stays bounded, the lines do not depend on how
// the stream is split, and every picture is one the list can show.

#include "core/ChatTypes.h"
#include "core/SessionState.h"
#include "gateway/GatewayEvents.h"
#include "gateway/Protocol.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

class LightSink final : public ChatSink
{
public:
    void addChatLine(const ChatLine &line) override
    {
        if (line.isEmpty() || line.size() > 2)
            std::abort();
    }
    void addNick(const QString &, const QString &, int icon) override
    {
        if (icon < 1 || icon > 18)
            std::abort();
        ++m_rows;
    }
    void removeNick(const QString &) override {}
    void updateNickIcon(const QString &, int icon) override
    {
        if (icon != 0 && icon != 2 && icon != 5)
            std::abort();
    }
    void clearNicks() override { m_rows = 0; }
    void setChannelCaption(const QString &) override {}

private:
    qsizetype m_rows = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool overlong = data[0] & 0x80;
    // Larger blocks with the long run keep each run short; the byte-by-byte
    // drip of a long line is a unit test's job.
    const qsizetype block = ((data[0] & 0x7f) + 1) * (overlong ? 257 : 1);
    QByteArray stream;
    if (overlong) {
        // One long line, never 64 Ki empty ones.
        const char filler = data[1] == '\r' ? 'x' : char(data[1]);
        stream.fill(filler, Protocol::LineFramer::MaxPendingBytes + 1 + data[1]);
    }
    stream.append(reinterpret_cast<const char *>(data) + 2, qsizetype(size) - 2);

    Protocol::LineFramer whole;
    const QStringList expected = whole.feed(stream);

    Protocol::LineFramer framer;
    QStringList lines;
    for (qsizetype pos = 0; pos < stream.size(); pos += block) {
        lines += framer.feed(QByteArrayView(stream).sliced(pos, qMin(block, stream.size() - pos)));
        if (framer.pendingBytes() > Protocol::LineFramer::MaxPendingBytes)
            std::abort();
    }
    if (lines != expected)
        std::abort();

    SessionState state;
    LightSink sink;
    for (const QString &line : lines)
        handleEventLine(line, sink, state);
    return 0;
}
