// Rewrites tervon.ini in a folder for ever, as fast as it can, so that a test
// can kill it at any moment of a write.
//
//   ini_writer <folder> <first number>
//
// Each round writes "Username" and then "Server", both carrying the round's
// number padded to a fixed length, so that a value cut short shows. After the
// first round it prints "ready" on stdout.

#include "core/Settings.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

QString value(const char *kind, qint64 round)
{
    return QString::fromLatin1(kind) + u"%1-"_s.arg(qlonglong(round), 10, 10, QChar(u'0')) + QString(200, u'x') + u"-end"_s;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ini_writer <folder> <first number>\n");
        return 2;
    }
    const QString file = AddBackslash(QString::fromLocal8Bit(argv[1])) + u"tervon.ini"_s;
    for (qint64 round = std::atoll(argv[2]);; ++round) {
        if (!WriteIniValue(u"Setup"_s, u"Username"_s, value("user", round), file)
            || !WriteIniValue(u"Setup"_s, u"Server"_s, value("server", round), file)) {
            std::fprintf(stderr, "ini_writer: cannot write %s\n", qPrintable(file));
            return 1;
        }
        if (round == std::atoll(argv[2])) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}
