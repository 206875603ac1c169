#pragma once

#include "core/Encodings.h"
#include <QDateTime>

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

// Cuts the token before the first `delimiter` off the front of `text`.
// No delimiter: returns empty text and leaves `text` unchanged.
QString takeToken(QString &text, QStringView delimiter);

// Cuts `text` at `delimiter` into at most `limit` tokens plus the remainder
// (no limit when `limit` is -1). Always at least two elements; see the .cpp
// for the exact rules at the edges, which the gateway parsing relies on.
// Neither function limits the length of a piece or the number of tokens.
QStringList splitText(QString text, QStringView delimiter, int limit);

// Room for the longest event layout without touching the heap; more pieces
// still fit, on the heap.
using TextPieces = QVarLengthArray<QStringView, 8>;

// The same pieces as splitText(text, delimiter, limit), as views into `text`
// (which must outlive them) instead of copies. Replaces what `pieces` held.
void splitTextViews(QStringView text, QChar delimiter, int limit, TextPieces &pieces);

// Reads `text` as a hexadecimal number, first character most significant.
// A character that is not a hexadecimal digit counts as the digit 0; a value
// above FFFFFFFF keeps its low 32 bits, which are then read as signed
// (80000000 gives -2147483648, FFFFFFFF gives -1).
qint32 hexToLong(QStringView text);

// Whether `text` holds `name` as a whole word, letter case ignored: the
// characters around it are not letters, digits or "_". An empty name is in
// no text. The name is plain text, never a pattern.
bool mentionsName(QStringView text, QStringView name);

// "[DD.MM.YY HH:MM:SS] " in local time: the chat log's and the console's timestamp.
QString chatTimestamp(const QDateTime &when = QDateTime::currentDateTime());

// The input line's text after an edit put something into it, made what Enter
// may send: CR LF, CR, LF, TAB and every other control character (and the
// Unicode line and paragraph separators) become one space each. Then, when the
// text is longer than `limit` and longer than it was before the edit
// (`previousLength`), what the edit put in is cut from its end (the
// characters just before `cursor`) until it is neither; a surrogate pair is
// never split. `cursor` follows the text.
struct CleanedLine
{
    QString text;
    qsizetype cursor = 0;
    bool cut = false;
};
CleanedLine cleanInputLine(QStringView text, qsizetype cursor, qsizetype previousLength, qsizetype limit);
// The same with `previousBytes` and `limit` counted in the bytes the line
// takes on the wire in `encoding` (TextCodec::wireSize). A paste that makes
// a code-page line go in UTF-8 is measured so.
CleanedLine cleanInputLine(QStringView text, qsizetype cursor, qsizetype previousBytes, qsizetype limit,
                           Encoding encoding);
