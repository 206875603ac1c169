#include "core/Settings.h"

#include "platform/FileLock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <vector>

using namespace Qt::StringLiterals;

// The settings file, read and written here rather than through a library so
// that the edge results (case, the 254-character cut, garbage files) are ours.
//
//   file    := line*                       lines end in LF; a CR before it is dropped
//   line    := section | entry | other
//   section := blanks "[" name "]" rest    name compared trimmed, without regard to case
//   entry   := blanks key "=" value        key and value trimmed of blanks
//   other   := blank line | ";" or "#" comment | any other text
//
// Entries before the first section belong to none and are never matched. When
// a key occurs more than once, the first in file order counts. Names and
// values are UTF-8; one that is not valid UTF-8 is read as Latin-1 (an older
// file's 8-bit text). Lines that a write does not touch are copied back byte
// for byte, whatever they hold.

namespace {

constexpr qsizetype MaxValueLength = 254;
// Writes read the file, change it and replace it. Another program using the
// same file (a second Tervon) does the same; a lock file beside it keeps the
// two from losing each other's updates. One not had in this long fails the write.
constexpr int LockWaitMs = 2000;

enum class LineKind { Other, Section, Entry };

struct IniLine
{
    QByteArrayView content; // without its line ending
    QByteArrayView eol;     // "\n", "\r\n" or empty on an unterminated last line
    LineKind kind = LineKind::Other;
    QByteArrayView name; // section name or key
    QByteArrayView value;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

std::vector<IniLine> parseLines(QByteArrayView data)
{
    std::vector<IniLine> lines;
    qsizetype pos = 0;
    while (pos < data.size()) {
        IniLine line;
        const qsizetype lf = data.indexOf('\n', pos);
        const qsizetype end = lf < 0 ? data.size() : lf;
        qsizetype contentEnd = end;
        if (lf >= 0 && contentEnd > pos && data[contentEnd - 1] == '\r')
            --contentEnd;
        line.content = data.sliced(pos, contentEnd - pos);
        line.eol = lf < 0 ? QByteArrayView() : data.sliced(contentEnd, lf + 1 - contentEnd);
        pos = lf < 0 ? data.size() : lf + 1;

        const QByteArrayView text = trimmed(line.content);
        if (text.startsWith('[')) {
            const qsizetype close = text.indexOf(']');
            if (close > 0) {
                line.kind = LineKind::Section;
                line.name = trimmed(text.sliced(1, close - 1));
            }
        } else if (!text.isEmpty() && text[0] != ';' && text[0] != '#') {
            const qsizetype eq = text.indexOf('=');
            if (eq >= 0) {
                line.kind = LineKind::Entry;
                line.name = trimmed(text.first(eq));
                line.value = trimmed(text.sliced(eq + 1));
            }
        }
        lines.push_back(line);
    }
    return lines;
}

QString decode(QByteArrayView bytes)
{
    return bytes.isValidUtf8() ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

bool sameName(QByteArrayView stored, const QString &wanted)
{
    return decode(stored).compare(wanted, Qt::CaseInsensitive) == 0;
}

enum class FileState { Missing, Usable, Unusable };

struct LoadedFile
{
    FileState state = FileState::Missing;
    QByteArray data;
};

// Only a regular file of sensible size is a settings file. Anything else (a
// directory, a pipe that would block, a huge or unreadable file) is unusable:
// it reads as empty and is never replaced, so nothing of it is lost.
LoadedFile loadFile(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return {FileState::Missing, {}};
    if (!info.isFile() || info.size() > MaxSettingsFileSize)
        return {FileState::Unusable, {}};
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {FileState::Unusable, {}};
    // Read what the size said (plus one byte, to notice a file that grew past
    // the bound); reserving the whole bound for every read would be wasteful.
    QByteArray data = f.read(qMin<qint64>(info.size(), MaxSettingsFileSize) + 1);
    if (data.size() > MaxSettingsFileSize || f.error() != QFileDevice::NoError)
        return {FileState::Unusable, {}};
    return {FileState::Usable, data};
}

// Index of the first entry `key` inside a section `section`, or -1.
qsizetype findEntry(const std::vector<IniLine> &lines, const QString &section, const QString &key)
{
    bool inSection = false;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const IniLine &line = lines[i];
        if (line.kind == LineKind::Section)
            inSection = sameName(line.name, section);
        else if (inSection && line.kind == LineKind::Entry && sameName(line.name, key))
            return i;
    }
    return -1;
}

QByteArrayView defaultEol(const std::vector<IniLine> &lines)
{
    for (const IniLine &line : lines) {
        if (!line.eol.isEmpty())
            return line.eol;
    }
    return "\n";
}

bool hasLineBreakOrNul(const QString &text)
{
    return text.contains(u'\n') || text.contains(u'\r') || text.contains(QChar(0));
}

// Names and values the format can hold such that they read back the same way.
bool representable(const QString &section, const QString &key, const QString &value)
{
    if (section.isEmpty() || key.isEmpty())
        return false;
    if (hasLineBreakOrNul(section) || hasLineBreakOrNul(key) || hasLineBreakOrNul(value))
        return false;
    if (section.contains(u']') || section.trimmed() != section)
        return false;
    if (key.contains(u'=') || key.trimmed() != key || key.startsWith(u'[') || key.startsWith(u';')
        || key.startsWith(u'#'))
        return false;
    return true;
}

bool makeFolder(const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    return QFileInfo::exists(folder) || QDir().mkpath(folder);
}

// Held while a write reads, changes and replaces the file. The lock sits
// beside a symlink's target, which is what is written, so that every way of
// naming the file shares it.
FileLock lockFor(const QString &file)
{
    const QFileInfo info(file);
    return FileLock((info.isSymLink() ? info.symLinkTarget() : info.absoluteFilePath()) + u".lock"_s, LockWaitMs);
}

// Its folder is there: writeIniValue made it, removeIniValue found the file in it.
bool saveFile(const QString &file, const QByteArray &data)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(data) != data.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace

QString withTrailingSlash(const QString &path)
{
    if (path.endsWith(u'/'))
        return path;
    return path + u'/';
}

QString readIniValue(const QString &section, const QString &key, const QString &file)
{
    const LoadedFile loaded = loadFile(file);
    if (loaded.state != FileState::Usable)
        return {};
    const std::vector<IniLine> lines = parseLines(loaded.data);
    const qsizetype index = findEntry(lines, section, key);
    if (index < 0)
        return {};
    QString value = decode(lines[index].value);
    if (value.size() > MaxValueLength) {
        // Never leave half of a surrogate pair at the end.
        const qsizetype keep = value.at(MaxValueLength - 1).isHighSurrogate() ? MaxValueLength - 1 : MaxValueLength;
        value.truncate(keep);
    }
    return value;
}

namespace {

// Where a new entry of `section` goes: after the last non-blank line of the
// first section of that name; -1 when there is none.
qsizetype lastLineOfSection(const std::vector<IniLine> &lines, const QString &section)
{
    qsizetype insertAfter = -1;
    bool inSection = false;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const IniLine &line = lines[i];
        if (line.kind == LineKind::Section) {
            if (inSection)
                break;
            inSection = sameName(line.name, section);
            if (inSection)
                insertAfter = i;
        } else if (inSection && !trimmed(line.content).isEmpty()) {
            insertAfter = i;
        }
    }
    return insertAfter;
}

} // namespace

bool writeIniValue(const QString &section, const QString &key, const QString &value, const QString &file)
{
    if (!representable(section, key, value) || !makeFolder(file))
        return false;
    const FileLock lock = lockFor(file);
    if (!lock.isHeld())
        return false;
    const LoadedFile loaded = loadFile(file);
    if (loaded.state == FileState::Unusable)
        return false;

    const std::vector<IniLine> lines = parseLines(loaded.data);
    const QByteArrayView eol = defaultEol(lines);
    const QByteArray entry = key.toUtf8() + '=' + value.toUtf8();

    const qsizetype replace = findEntry(lines, section, key);
    const qsizetype insertAfter = replace < 0 ? lastLineOfSection(lines, section) : -1;

    QByteArray out;
    out.reserve(loaded.data.size() + entry.size() + section.size() + 8);
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const IniLine &line = lines[i];
        const QByteArrayView lineEol = line.eol.isEmpty() ? eol : line.eol;
        if (i == replace) {
            out += entry;
            out.append(lineEol);
            continue;
        }
        out.append(line.content);
        if (i == insertAfter) {
            out.append(lineEol);
            out += entry;
            out.append(eol);
        } else {
            out.append(line.eol);
        }
    }
    if (replace < 0 && insertAfter < 0) {
        if (!out.isEmpty() && !out.endsWith('\n'))
            out.append(eol);
        out += '[' + section.toUtf8() + ']';
        out.append(eol);
        out += entry;
        out.append(eol);
    }
    return saveFile(file, out);
}

bool removeIniValue(const QString &section, const QString &key, const QString &file)
{
    if (!QFileInfo::exists(file))
        return true;
    const FileLock lock = lockFor(file);
    if (!lock.isHeld())
        return false;
    const LoadedFile loaded = loadFile(file);
    if (loaded.state == FileState::Missing)
        return true;
    if (loaded.state == FileState::Unusable)
        return false;

    const std::vector<IniLine> lines = parseLines(loaded.data);
    std::vector<bool> drop(lines.size(), false);
    bool found = false;
    bool inSection = false;
    // Every copy goes, not just the first: this removes secrets.
    for (size_t i = 0; i < lines.size(); ++i) {
        const IniLine &line = lines[i];
        if (line.kind == LineKind::Section) {
            inSection = sameName(line.name, section);
        } else if (inSection && line.kind == LineKind::Entry && sameName(line.name, key)) {
            drop[i] = true;
            found = true;
        }
    }
    if (!found)
        return true;

    QByteArray out;
    out.reserve(loaded.data.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!drop[i]) {
            out.append(lines[i].content);
            out.append(lines[i].eol);
        }
    }
    return saveFile(file, out);
}

bool iniValueIsOn(QStringView value)
{
    qsizetype i = 0;
    while (i < value.size() && (value[i] == u' ' || value[i] == u'\t'))
        ++i;
    if (i < value.size() && (value[i] == u'+' || value[i] == u'-'))
        ++i;
    bool pastPoint = false;
    for (; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'.' && !pastPoint) {
            pastPoint = true;
        } else if (c >= u'0' && c <= u'9') {
            if (c != u'0')
                return true;
        } else {
            break;
        }
    }
    return false;
}
