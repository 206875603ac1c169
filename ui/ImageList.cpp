#include "ui/ImageList.h"

#include "gateway/Protocol.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

// ---- ImageList ------------------------------------------------------------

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
    m_keys.append(key);
    m_pictures.append(picture);
}

int ImageList::Count() const
{
    return int(m_pictures.size());
}

QIcon ImageList::Picture(int index) const
{
    if (index < 1 || index > Count())
        return {};
    return m_pictures.at(index - 1);
}

QString ImageList::Key(int index) const
{
    if (index < 1 || index > Count())
        return {};
    return m_keys.at(index - 1);
}

int ImageList::IndexOf(const QString &key) const
{
    return int(m_keys.indexOf(key)) + 1;
}

// ---- the member pictures --------------------------------------------------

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

} // namespace

void LoadNickPictures(ImageList &list)
{
    const QSize size(28, 14);
    list.SetImageSize(size);
    for (int index = 1; index <= Protocol::PictureCount; ++index) {
        QSvgRenderer svg(u":/nick-%1.svg"_s.arg(100 + index));
        QIcon picture;
        if (svg.isValid()) {
            // 1x and 2x, so high-density screens get sharp rows too.
            picture.addPixmap(renderPicture(svg, size, 1));
            picture.addPixmap(renderPicture(svg, size, 2));
        }
        list.Add(Protocol::PictureKey(index), picture);
    }
}
