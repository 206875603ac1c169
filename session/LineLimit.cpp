#include "session/LineLimit.h"

#include "gateway/Protocol.h"

using namespace Qt::StringLiterals;

qsizetype wireByteCount(const QString &line)
{
    return Protocol::chatLineBytes(line).size() - 2;
}

QString lineTooLongText(qsizetype bytes, int limit)
{
    return u"Error: The line is too long to send (%1 bytes; the most is %2)."_s.arg(bytes).arg(limit);
}
