/*
 * Keeps an ordered list of keyed pictures, numbered from 1, and reads those given as files when
 * they are first asked for. addPicture() stores just the file name; picture() loads it through
 * readPng(), keeps the icon and forgets the name. Index 0 stands for no picture: indexOf() returns
 * it for an unknown key, and picture() answers it with a null icon.
 */
#include "ui/ImageList.h"

#include "ui/MemberPictures.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>

using namespace Qt::StringLiterals;

namespace {

// The picture at 1x, and at 2x when its "@2x" sibling reads.
QIcon readPicture(const QString &fileName)
{
    QIcon picture;
    const QPixmap single = readPng(fileName);
    if (single.isNull())
        return picture;
    picture.addPixmap(single);
    if (fileName.endsWith(u".png"_s)) {
        QString doubled = fileName;
        doubled.insert(doubled.size() - 4, u"@2x"_s);
        if (const QPixmap sharp = readPng(doubled, 2); !sharp.isNull())
            picture.addPixmap(sharp);
    }
    return picture;
}

} // namespace

void openAsPng(QImageReader &reader, const QString &fileName)
{
    reader.setFileName(fileName);
    reader.setFormat("png");
    // With detection off, a file that is not a PNG fails to read, whatever its name says.
    reader.setAutoDetectImageFormat(false);
}

QPixmap readPng(const QString &fileName, qreal devicePixelRatio)
{
    QImageReader reader;
    openAsPng(reader, fileName);
    QPixmap pixmap = QPixmap::fromImage(reader.read());
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

void ImageList::setImageSize(QSize size)
{
    m_size = size;
}

QSize ImageList::imageSize() const
{
    return m_size;
}

void ImageList::add(const QString &key, const QIcon &picture)
{
    m_entries.append({key, QString(), picture});
}

void ImageList::addPicture(const QString &key, const QString &fileName)
{
    m_entries.append({key, fileName, QIcon()});
}

int ImageList::count() const
{
    return int(m_entries.size());
}

QIcon ImageList::picture(int index) const
{
    if (index < 1 || index > count())
        return {};
    // picture() is const yet changes the entry, so m_entries has to be mutable. An empty file name
    // means there is nothing left to read.
    Entry &entry = m_entries[index - 1];
    if (!entry.file.isEmpty()) {
        // Read once, even when it fails: a broken file stays a null icon.
        entry.picture = readPicture(entry.file);
        entry.file.clear();
    }
    return entry.picture;
}

QString ImageList::key(int index) const
{
    if (index < 1 || index > count())
        return {};
    return m_entries.at(index - 1).key;
}

int ImageList::indexOf(const QString &key) const
{
    // Of several entries with the same key, the first one added is found.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).key == key)
            return int(i) + 1;
    }
    return 0;
}

void loadNickPictures(ImageList &list)
{
    list.setImageSize(QSize(28, 14));
    for (int index = 1; index <= MemberPictures::PictureCount; ++index)
        list.addPicture(MemberPictures::pictureKey(index), u":/nick-%1.png"_s.arg(100 + index));
}
