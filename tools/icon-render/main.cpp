#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>

#include <cstdio>

using namespace Qt::StringLiterals;

// Renders the application icon's SVG into the square PNG sizes an icon theme
// wants: tervon-icon-render input.svg SIZE output.png [SIZE output.png ...]
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 3 || args.size() % 2 != 1) {
        std::fprintf(stderr, "usage: tervon-icon-render input.svg SIZE output.png [SIZE output.png ...]\n");
        return 2;
    }

    QSvgRenderer renderer(args.at(0));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "tervon-icon-render: cannot read %s\n", qUtf8Printable(args.at(0)));
        return 1;
    }
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        bool ok = false;
        const int size = args.at(i).toInt(&ok);
        if (!ok || size < 1 || size > 4096) {
            std::fprintf(stderr, "tervon-icon-render: invalid size %s\n", qUtf8Printable(args.at(i)));
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        if (!image.save(args.at(i + 1), "PNG")) {
            std::fprintf(stderr, "tervon-icon-render: cannot write %s\n", qUtf8Printable(args.at(i + 1)));
            return 1;
        }
    }
    return 0;
}
