#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>

#include <cstdio>

using namespace Qt::StringLiterals;

// Renders an SVG into PNGs: the square sizes an icon theme wants for the
// application icon, or the member pictures at 1x and 2x.
// tervon-icon-render input.svg SIZE output.png [SIZE output.png ...], where
// SIZE is N (N x N) or WxH.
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
        const QStringList parts = args.at(i).split(u'x');
        bool okWidth = false, okHeight = false;
        const int width = parts.at(0).toInt(&okWidth);
        const int height = parts.size() == 2 ? parts.at(1).toInt(&okHeight) : width;
        okHeight = parts.size() == 1 ? okWidth : okHeight;
        if (parts.size() > 2 || !okWidth || !okHeight || width < 1 || width > 4096 || height < 1 || height > 4096) {
            std::fprintf(stderr, "tervon-icon-render: invalid size %s\n", qUtf8Printable(args.at(i)));
            return 2;
        }
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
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
