#pragma once

#include "core/Encodings.h"
#include "core/FloodRule.h"
#include "core/PasswordStore.h"

#include <QString>
#include <optional>

struct SessionState;

// Start-up's reading of the settings: username, password (the credential
// store, else the file's old "Password" key), server and the flood rule into
// `state`, and alwaysOnTop reset to false.
void readStartupSettings(SessionState &state);

// The same without waiting for the credential store: the password is the
// file's old "Password" key (or empty) until applyStoredPassword brings the
// store's answer.
void readStartupSettingsFromFile(SessionState &state);

// The flood rule's keys of section "Setup" ("Flood Window" seconds, "Flood
// Unit Size" bytes, "Flood Units"); a key that is missing or not a whole
// number in its range keeps its default. "Flood Units" 0 turns pacing off.
FloodRule readFloodRule(const QString &path);

// "Reconnect" (1, the default, or 0), "Log" (1, the default, or 0), "Log
// Folder" (empty: logFolder's choice) and "Log Lines" (a whole number of at
// least 1000, else the default) of section "Setup", into `state`.
void readLogAndReconnectSettings(SessionState &state, const QString &path);

// Where the chat log's files go unless "Log Folder" says otherwise: logs/
// beside tervon.ini when the program keeps its settings in its own folder
// (portable use), else "logs" in the per-user data folder
// (~/.local/share/Tervon, %APPDATA%\Tervon).
QString defaultLogFolder();
// "Notify" (1 or 0; on unless 0) and "Line Limit" (bytes, 1 to 254; a bad
// value keeps the default of 200) of section "Setup" into `state`.
void readSendingAndAlerts(SessionState &state, const QString &path);

// "Encoding" and "Console Encoding" of section "Setup" by name (UTF-8,
// Windows-1251, ...); a key that is missing or names no encoding we have
// keeps its default (Windows-1252 and UTF-8).
Encoding readEncoding(const QString &path);
Encoding readConsoleEncoding(const QString &path);
// Writes "Encoding" (the View menu's choice); false when the file could not be written.
bool saveEncoding(Encoding encoding);

// The credential store's late answer to start-up's request, made when the
// password was `asked`: taken unless the password has changed since (the
// user set one through Setup). Returns whether it was taken.
bool applyStoredPassword(SessionState &state, const QString &asked, const std::optional<QString> &stored);

// The folder that holds tervon.ini (see the .cpp for the fallback when the
// executable's folder is not writable). Tests point it at a scratch folder;
// an empty folder restores the normal choice.
QString programFolder();
void setProgramFolderForTesting(const QString &folder);

// The choice programFolder makes: `executableFolder` when it holds a
// tervon.ini or can be written to, otherwise `configFolder`.
QString chooseProgramFolder(const QString &executableFolder, const QString &configFolder);

// The per-user folder programFolder falls back on: ~/.config/Tervon, and on
// Windows %APPDATA%\Tervon (the roaming profile).
QString perUserSettingsFolder();

// withTrailingSlash(programFolder()) + "tervon.ini", built anew at every call.
QString settingsFilePath();

// The application title, "Tervon": window captions and message-box titles.
QString appTitle();

// The Setup dialog's way to keep the password: into the credential store and,
// once it is safely there, out of the settings file (an old clear-text
// "Password" key is removed). On failure the file is left as it was.
PasswordSaveResult storePassword(const QString &password);
