#include "session/LineLimit.h"

#include "core/TextCodec.h"

using namespace Qt::StringLiterals;

qsizetype wireByteCount(QStringView line, Encoding encoding)
{
    return TextCodec::wireSize(line, encoding);
}

QString lineTooLongText(qsizetype bytes, int limit)
{
    return u"Error: The line is too long to send (%1 bytes; the most is %2)."_s.arg(bytes).arg(limit);
}
