#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

// Cuts the token before the first `delimiter` off the front of `text`.
// No delimiter: returns empty text and leaves `text` unchanged.
QString TakeToken(QString &text, QStringView delimiter);

// Cuts `text` at `delimiter` into at most `limit` tokens plus the remainder
// (no limit when `limit` is -1). Always at least two elements; see the .cpp
// for the exact rules at the edges, which the gateway parsing relies on.
QStringList SplitText(QString text, QStringView delimiter, int limit);

// Reads `text` as a hexadecimal number, first character most significant.
qint32 HexToLong(QStringView text);

// "[DD.MM.YY HH:MM:SS] " in local time: the chat log's and the console's timestamp.
QString Timestamp(const QDateTime &when = QDateTime::currentDateTime());
