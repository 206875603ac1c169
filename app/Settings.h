#pragma once

#include <QString>

// Appends the platform's directory separator unless `path` already ends with it.
QString AddBackslash(const QString &path);

// Value of `key` in `section` of the INI file `file`: empty when the file, the
// section or the key is missing; at most 254 characters. Names match without
// regard to letter case.
QString ReadIniValue(const QString &section, const QString &key, const QString &file);

// Stores `value` under `key` in `section`, creating what is missing and keeping
// the file's other lines. Atomic: the file is replaced, never half-written.
// Returns false when the file could not be written (callers ignore it).
bool WriteIniValue(const QString &section, const QString &key, const QString &value, const QString &file);

// Removes `key` from `section`; returns true when the file holds no such key afterwards.
bool RemoveIniValue(const QString &section, const QString &key, const QString &file);
