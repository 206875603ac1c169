/*
 * Builds the refusal text from two byte counts, checking neither.
 */
#include "session/LineLimit.h"

using namespace Qt::StringLiterals;

QString lineTooLongText(qsizetype bytes, int limit)
{
    return u"Error: The line is too long to send (%1 bytes; the most is %2)."_s.arg(bytes).arg(limit);
}
