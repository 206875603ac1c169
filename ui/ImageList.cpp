#include "ui/ImageList.h"

#include "gateway/Protocol.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace {

QPixmap renderPicture(QSvgRenderer &svg, QSize size, int scale)
{
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

// A null icon when the file is missing or not SVG.
QIcon renderSvg(const QString &fileName, QSize size)
{
    QSvgRenderer svg(fileName);
    QIcon picture;
    if (svg.isValid()) {
        // 1x and 2x, so high-density screens get sharp rows too.
        picture.addPixmap(renderPicture(svg, size, 1));
        picture.addPixmap(renderPicture(svg, size, 2));
    }
    return picture;
}

} // namespace

void ImageList::SetImageSize(QSize size)
{
    m_size = size;
}

QSize ImageList::ImageSize() const
{
    return m_size;
}

void ImageList::Add(const QString &key, const QIcon &picture)
{
    m_entries.append({key, QString(), picture});
}

void ImageList::AddSvg(const QString &key, const QString &fileName)
{
    m_entries.append({key, fileName, QIcon()});
}

int ImageList::Count() const
{
    return int(m_entries.size());
}

QIcon ImageList::Picture(int index) const
{
    if (index < 1 || index > Count())
        return {};
    Entry &entry = m_entries[index - 1];
    if (!entry.svgFile.isEmpty()) {
        // Drawn once, even when it fails: a broken file stays a null icon.
        entry.picture = renderSvg(entry.svgFile, m_size);
        entry.svgFile.clear();
    }
    return entry.picture;
}

QString ImageList::Key(int index) const
{
    if (index < 1 || index > Count())
        return {};
    return m_entries.at(index - 1).key;
}

int ImageList::IndexOf(const QString &key) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).key == key)
            return int(i) + 1;
    }
    return 0;
}

void LoadNickPictures(ImageList &list)
{
    list.SetImageSize(QSize(28, 14));
    for (int index = 1; index <= Protocol::PictureCount; ++index)
        list.AddSvg(Protocol::PictureKey(index), u":/nick-%1.svg"_s.arg(100 + index));
}
