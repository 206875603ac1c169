#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QSvgRenderer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Packs square PNGs of at most 256 pixels into one Windows icon file, each
// kept as PNG (as Windows reads them since Vista).
int writeIco(const QString &output, const QStringList &pngs)
{
    QList<QByteArray> images;
    QList<int> sizes;
    for (const QString &png : pngs) {
        QFile file(png);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const QImage image = QImage::fromData(bytes, "PNG");
        if (image.isNull() || image.width() != image.height() || image.width() > 256) {
            std::fprintf(stderr, "tervon-icon-render: %s is no square PNG of at most 256 pixels\n",
                         qUtf8Printable(png));
            return 1;
        }
        images.append(bytes);
        sizes.append(image.width());
    }
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "tervon-icon-render: cannot write %s\n", qUtf8Printable(output));
        return 1;
    }
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size()); // reserved, icon, count
    quint32 offset = 6 + 16 * quint32(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const quint8 side = sizes.at(i) == 256 ? 0 : quint8(sizes.at(i)); // 0 stands for 256
        out << side << side << quint8(0) << quint8(0)                     // no palette
            << quint16(1) << quint16(32) << quint32(images.at(i).size()) << offset;
        offset += quint32(images.at(i).size());
    }
    for (const QByteArray &bytes : images)
        out.writeRawData(bytes.constData(), int(bytes.size()));
    return out.status() == QDataStream::Ok && file.flush() ? 0 : 1;
}

} // namespace

// Renders an SVG into PNGs: the square sizes an icon theme wants for the
// application icon, or the member pictures at 1x and 2x.
// tervon-icon-render input.svg SIZE output.png [SIZE output.png ...], where
// SIZE is N (N x N) or WxH.
// tervon-icon-render --ico output.ico input.png [input.png ...] packs PNGs
// into the Windows program's icon.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() >= 3 && args.at(0) == u"--ico")
        return writeIco(args.at(1), args.mid(2));
    if (args.size() < 3 || args.size() % 2 != 1) {
        std::fprintf(stderr,
                     "usage: tervon-icon-render input.svg SIZE output.png [SIZE output.png ...]\n"
                     "       tervon-icon-render --ico output.ico input.png [input.png ...]\n");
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
