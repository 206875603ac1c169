#pragma once

#include "core/Encodings.h"

#include <QString>

// The bytes `line` takes on the gateway's wire when sent with `encoding`
// chosen (UTF-8 where the code page lacks a character), its CR LF not
// counted: what the line limit ("Line Limit" in the settings) is measured in.
qsizetype wireByteCount(QStringView line, Encoding encoding);

// The red line for a line over the limit, also what a console client is told:
// "Error: The line is too long to send (312 bytes; the most is 200)."
QString lineTooLongText(qsizetype bytes, int limit);
