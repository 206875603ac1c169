#pragma once

#include <QString>
#include <QStringView>

// Appends the platform's directory separator ("/") unless `path` already ends with it.
QString withTrailingSlash(const QString &path);

// Value of `key` in `section` of the INI file `file`: empty when the file, the
// section or the key is missing, and when the file is not a readable settings
// file at all; at most 254 characters. Names match without regard to letter case.
QString readIniValue(const QString &section, const QString &key, const QString &file);

// Stores `value` under `key` in `section`, creating what is missing and keeping
// the file's other lines byte for byte. Atomic: the file is replaced, never
// half-written; and locked (a lock on "tervon.ini.lock" beside it, there
// while a write runs), so that programs writing the same file lose none of
// each other's updates.
// Returns false when the file could not be written, the lock could not be
// had within 2 s, or the names or the value cannot be represented in the
// format (callers ignore it).
bool writeIniValue(const QString &section, const QString &key, const QString &value, const QString &file);

// Removes every `key` entry of `section`, under the same lock; returns true
// when the file holds no such key afterwards (a missing file holds none).
bool removeIniValue(const QString &section, const QString &key, const QString &file);

// A settings value read as a number ("On Top"): its leading numeric part, after
// leading blanks; no number counts as 0. True for anything other than 0.
bool iniValueIsOn(QStringView value);

// Files larger than this are not settings files: they read as empty and are
// never rewritten.
inline constexpr qint64 MaxSettingsFileSize = 1024 * 1024;
