// Settings file bytes -> readIniValue / writeIniValue / removeIniValue.
//
// Input: byte 0 picks the key the write and the removal act on (of the
// program's four, or one taken from the input); bytes up to the first 0xFF
// (at most 300) are the value to write, the rest is the file; without
// such a byte the value is empty and all of it is the file. Checked besides
// memory safety:
// - every value read is at most 254 characters and "On Top" reads as a number
//   without failing;
// - a write that succeeds reads back as the value (blanks at its ends trimmed,
//   cut to 254), and leaves every other key reading as before;
// - a write that is refused leaves the file byte for byte as it was;
// - after a removal the key reads as empty and the other keys as before.

#include "core/Settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString Section = u"Setup"_s;

QString path()
{
    // On tmpfs when there is one: every input writes the file a few times.
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        const QString shm = u"/dev/shm"_s;
        auto d = std::make_unique<QTemporaryDir>(QDir(shm).exists() ? shm + u"/tervon-fuzz-XXXXXX"_s
                                                                    : QDir::tempPath() + u"/tervon-fuzz-XXXXXX"_s);
        if (!d->isValid())
            std::abort();
        return d;
    }();
    static const QString file = dir->filePath(u"tervon.ini"_s);
    return file;
}

void writeFile(const QByteArray &bytes)
{
    QFile f(path());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
}

QByteArray readFile()
{
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// What the reader strips from both ends of a value.
QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(begin, end - begin);
}

bool readsAsWritten(const QString &read, const QString &written)
{
    const QString expected = trimBlanks(written);
    if (expected.size() <= 254)
        return read == expected;
    // Cut to 254, one less where that would split a surrogate pair.
    return (read.size() == 254 || read.size() == 253) && expected.startsWith(read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    qsizetype split = input.indexOf('\xff');
    if (split < 0 || split > 300)
        split = 0;
    const QString value = QString::fromUtf8(input.first(split));
    const QByteArray file = input.sliced(qMin(split + 1, input.size()));

    std::array<QString, 5> keys = {u"Username"_s, u"Server"_s, u"On Top"_s, u"Password"_s, QString()};
    // The fifth key: the name of the first entry-looking line, so odd names
    // (other case, blanks, non-ASCII) get written and removed too.
    const qsizetype eq = file.indexOf('=');
    if (eq > 0) {
        const qsizetype start = file.lastIndexOf('\n', eq - 1) + 1;
        keys[4] = QString::fromUtf8(file.sliced(start, eq - start)).trimmed();
    }
    const QString &target = keys[data[0] % keys.size()];

    writeFile(file);
    std::array<QString, 5> before;
    for (size_t i = 0; i < keys.size(); ++i) {
        before[i] = readIniValue(Section, keys[i], path());
        if (before[i].size() > 254)
            std::abort();
    }
    (void)iniValueIsOn(before[2]);

    const bool written = writeIniValue(Section, target, value, path());
    if (written) {
        if (!readsAsWritten(readIniValue(Section, target, path()), value))
            std::abort();
    } else if (readFile() != file) {
        std::abort();
    }
    // Writing or removing one key never changes what the others read.
    const auto othersUnchanged = [&] {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].compare(target, Qt::CaseInsensitive) == 0)
                continue;
            if (readIniValue(Section, keys[i], path()) != before[i])
                std::abort();
        }
    };
    othersUnchanged();

    const QByteArray beforeRemoval = readFile();
    if (removeIniValue(Section, target, path())) {
        if (!readIniValue(Section, target, path()).isEmpty())
            std::abort();
    } else if (readFile() != beforeRemoval) {
        std::abort();
    }
    othersUnchanged();
    return 0;
}
