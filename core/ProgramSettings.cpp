#include "core/ProgramSettings.h"

#include "core/SessionState.h"
#include "core/Settings.h"
#include "core/TextCodec.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "version.h"

using namespace Qt::StringLiterals;

namespace {
QString g_programFolderOverride;
const QString SettingsFileName = u"tervon.ini"_s;
const QString SetupSection = u"Setup"_s;
} // namespace

void readStartupSettingsFromFile(SessionState &state)
{
    const QString path = settingsFilePath();
    state.username = readIniValue(SetupSection, u"Username"_s, path);
    // An old file's clear-text key serves only while the store has nothing;
    // it is not moved into the store here (that happens when Setup saves).
    state.password = readIniValue(SetupSection, u"Password"_s, path);
    state.server = readIniValue(SetupSection, u"Server"_s, path);
    state.flood = readFloodRule(path);
    readLogAndReconnectSettings(state, path);
    state.encoding = readEncoding(path);
    state.consoleEncoding = readConsoleEncoding(path);
    state.alwaysOnTop = false;
    readSendingAndAlerts(state, path);
}

void readSendingAndAlerts(SessionState &state, const QString &path)
{
    // "1" or "0"; anything else keeps notifications on.
    const QString notify = readIniValue(SetupSection, u"Notify"_s, path).trimmed();
    state.notify = notify != u"0"_s;
    bool ok = false;
    const int limit = readIniValue(SetupSection, u"Line Limit"_s, path).trimmed().toInt(&ok, 10);
    state.lineLimit = ok && limit >= 1 && limit <= SessionState::MaxLineLimit ? limit : SessionState::DefaultLineLimit;
}

void readLogAndReconnectSettings(SessionState &state, const QString &path)
{
    // A switch that is missing keeps its default; any number but 0 is on.
    const auto readSwitch = [&path](const QString &key) {
        const QString value = readIniValue(SetupSection, key, path).trimmed();
        return value.isEmpty() || iniValueIsOn(value);
    };
    state.reconnect = readSwitch(u"Reconnect"_s);
    state.logToDisk = readSwitch(u"Log"_s);
    const QString folder = readIniValue(SetupSection, u"Log Folder"_s, path).trimmed();
    state.logFolder = folder.isEmpty() ? defaultLogFolder() : folder;
    bool ok = false;
    const qlonglong lines = readIniValue(SetupSection, u"Log Lines"_s, path).trimmed().toLongLong(&ok, 10);
    state.logLines = ok && lines >= SessionState::LeastLogLines ? qsizetype(lines) : SessionState::DefaultLogLines;
}

QString defaultLogFolder()
{
    const QString settings = programFolder();
    if (QDir(settings) != QDir(perUserSettingsFolder()))
        return withTrailingSlash(settings) + u"logs"_s;
    // Qt's data location on Windows is the machine's own profile; the
    // settings folder there is already the roaming one.
    const bool windows = QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows;
    const QString data = windows ? settings : QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return withTrailingSlash(data) + u"logs"_s;
}

FloodRule readFloodRule(const QString &path)
{
    // A whole number from `least` to `most`, else the default.
    const auto read = [&path](const QString &key, int fallback, int least, int most) {
        bool ok = false;
        const int value = readIniValue(SetupSection, key, path).trimmed().toInt(&ok, 10);
        return ok && value >= least && value <= most ? value : fallback;
    };
    const FloodRule defaults;
    FloodRule rule;
    rule.windowSeconds = read(u"Flood Window"_s, defaults.windowSeconds, 0, 3600);
    rule.unitBytes = read(u"Flood Unit Size"_s, defaults.unitBytes, 1, 4096);
    rule.units = read(u"Flood Units"_s, defaults.units, 0, 1000);
    return rule;
}

namespace {
Encoding readEncodingKey(const QString &path, const QString &key, Encoding fallback)
{
    return TextCodec::encodingFromName(readIniValue(SetupSection, key, path)).value_or(fallback);
}
} // namespace

Encoding readEncoding(const QString &path)
{
    return readEncodingKey(path, u"Encoding"_s, Encoding::Windows1252);
}

Encoding readConsoleEncoding(const QString &path)
{
    return readEncodingKey(path, u"Console Encoding"_s, Encoding::Utf8);
}

bool saveEncoding(Encoding encoding)
{
    return writeIniValue(SetupSection, u"Encoding"_s, TextCodec::encodingName(encoding), settingsFilePath());
}

void readStartupSettings(SessionState &state)
{
    readStartupSettingsFromFile(state);
    applyStoredPassword(state, state.password, loadStoredPassword());
}

bool applyStoredPassword(SessionState &state, const QString &asked, const std::optional<QString> &stored)
{
    if (!stored || state.password != asked)
        return false;
    state.password = *stored;
    return true;
}

QString chooseProgramFolder(const QString &executableFolder, const QString &configFolder)
{
    if (!executableFolder.isEmpty()) {
        if (QFileInfo::exists(withTrailingSlash(executableFolder) + SettingsFileName))
            return executableFolder;
        // The permission bits first, then a file made and removed at once:
        // on Windows Qt reads only the read-only attribute, which says
        // nothing of a folder under Program Files that the user may not write.
        const QFileInfo folder(executableFolder);
        if (folder.isDir() && folder.isWritable()
            && QTemporaryFile(withTrailingSlash(executableFolder) + u"tervon-XXXXXX.tmp"_s).open())
            return executableFolder;
    }
    // Installed into a system folder: keep the settings per user instead.
    if (!configFolder.isEmpty())
        return configFolder;
    return executableFolder.isEmpty() ? QDir::currentPath() : executableFolder;
}

QString perUserSettingsFolder()
{
    // Qt's config location on Windows is the machine's own profile
    // (%LOCALAPPDATA%); settings follow the user in the roaming one.
    const bool windows = QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows;
    return QStandardPaths::writableLocation(windows ? QStandardPaths::AppDataLocation
                                                    : QStandardPaths::AppConfigLocation);
}

QString programFolder()
{
    if (!g_programFolderOverride.isEmpty())
        return g_programFolderOverride;
    return chooseProgramFolder(QCoreApplication::applicationDirPath(), perUserSettingsFolder());
}

void setProgramFolderForTesting(const QString &folder)
{
    g_programFolderOverride = folder;
}

QString settingsFilePath()
{
    return withTrailingSlash(programFolder()) + SettingsFileName;
}

QString appTitle()
{
    return QString::fromUtf8(Version::Title);
}

PasswordSaveResult storePassword(const QString &password)
{
    PasswordSaveResult result = saveStoredPassword(password);
    if (result.ok)
        removeIniValue(SetupSection, u"Password"_s, settingsFilePath());
    return result;
}
