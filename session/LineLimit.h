#pragma once

#include <QString>

// The line limit ("Line Limit" in the settings) is counted in
// TextCodec::wireSize, the bytes a line takes on the wire.

// The red line for a line over the limit, also what a console client is told:
// "Error: The line is too long to send (312 bytes; the most is 200)."
QString lineTooLongText(qsizetype bytes, int limit);
