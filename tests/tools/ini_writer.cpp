// Writes tervon.ini in a folder, as fast as it can, for the tests that run
// several writers at once or kill one in the middle of a write.
//
//   ini_writer <folder> <first number>
//     Rewrites the file for ever. Each round writes "Username" and then
//     "Server", both carrying the round's number padded to a fixed length,
//     so that a value cut short shows. After the first round it prints
//     "ready" on stdout.
//   ini_writer <folder> --keys <prefix> <count>
//     Writes the keys <prefix>0 .. <prefix><count - 1>, each once, then ends.

#include "core/Settings.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

QString value(const char *kind, qint64 round)
{
    return QString::fromLatin1(kind) + u"%1-"_s.arg(qlonglong(round), 10, 10, QChar(u'0')) + QString(200, u'x')
        + u"-end"_s;
}

int cannotWrite(const QString &file)
{
    std::fprintf(stderr, "ini_writer: cannot write %s\n", qPrintable(file));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 5 && std::strcmp(argv[2], "--keys") == 0) {
        const QString file = withTrailingSlash(QString::fromLocal8Bit(argv[1])) + u"tervon.ini"_s;
        const QString prefix = QString::fromLocal8Bit(argv[3]);
        for (int i = 0, count = std::atoi(argv[4]); i < count; ++i) {
            if (!writeIniValue(u"Setup"_s, prefix + QString::number(i), u"v%1"_s.arg(i), file))
                return cannotWrite(file);
        }
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: ini_writer <folder> <first number>\n"
                     "       ini_writer <folder> --keys <prefix> <count>\n");
        return 2;
    }
    const QString file = withTrailingSlash(QString::fromLocal8Bit(argv[1])) + u"tervon.ini"_s;
    for (qint64 round = std::atoll(argv[2]);; ++round) {
        if (!writeIniValue(u"Setup"_s, u"Username"_s, value("user", round), file)
            || !writeIniValue(u"Setup"_s, u"Server"_s, value("server", round), file))
            return cannotWrite(file);
        if (round == std::atoll(argv[2])) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}
