/*
 * Reads the port and password from the command line, starts the gateway and runs Qt's event loop.
 * A stray argument or a bad port ends with status 2, a port that cannot be opened with 1.
 */
#include "DemoGateway.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// A port a developer is unlikely to have taken; 0 asks for a free one.
constexpr quint16 DefaultPort = 16112;

void printError(const QString &text)
{
    std::fprintf(stderr, "tervon-demo-gateway: %s\n", qUtf8Printable(text));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"tervon-demo-gateway"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"A scripted chat gateway on 127.0.0.1 for trying Tervon. A trial peer, not a server for real use."_s);
    parser.addHelpOption();
    const QCommandLineOption portOption(
        u"port"_s, u"Port to listen on (default %1; 0 picks a free port and prints it)."_s.arg(DefaultPort), u"N"_s,
        QString::number(DefaultPort));
    const QCommandLineOption passwordOption(u"password"_s, u"Password every account logs in with (default \"demo\")."_s,
                                            u"P"_s, u"demo"_s);
    parser.addOption(portOption);
    parser.addOption(passwordOption);
    // Prints and exits by itself for --help or an unknown option, so the checks below see only
    // what it lets through.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        printError(u"unexpected argument \"%1\""_s.arg(parser.positionalArguments().constFirst()));
        return 2;
    }

    // toUInt gives 0 for text that is no number, and 0 is a valid port here, so only ok tells
    // "abc" from "0". The range check comes before the cast to quint16, which would turn 65537
    // into 1.
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        printError(u"invalid port \"%1\""_s.arg(parser.value(portOption)));
        return 2;
    }

    Demo::DemoGateway::Options options;
    options.password = parser.value(passwordOption);
    Demo::DemoGateway gateway(options);
    if (!gateway.listen(quint16(port))) {
        printError(u"cannot listen on 127.0.0.1:%1: %2"_s.arg(port).arg(gateway.errorString()));
        return 1;
    }
    // Output to a pipe is held back until flushed, and a caller waiting for the port would not see
    // it.
    if (port == 0) {
        std::printf("listening on %u\n", unsigned(gateway.serverPort()));
        std::fflush(stdout);
    }
    return app.exec();
}
