#pragma once

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

// memberPictures: pictures addressed by a 1-based index and by key.
class ImageList
{
public:
    void setImageSize(QSize size);
    QSize imageSize() const;
    void add(const QString &key, const QIcon &picture);
    // A PNG picture, with its "@2x" sibling for high-density screens when
    // there is one, read the first time picture() asks for it, so that
    // start-up does not pay for pictures no row shows yet.
    void addPicture(const QString &key, const QString &fileName);
    int count() const;
    QIcon picture(int index) const;        // null icon outside 1..count()
    QString key(int index) const;          // empty outside 1..count()
    int indexOf(const QString &key) const; // 0 when not there

private:
    struct Entry
    {
        QString key;
        QString file; // read on first use; empty once read or for a ready picture
        QIcon picture;
    };

    QSize m_size;
    mutable QList<Entry> m_entries; // pictures are drawn from const picture()
};

class QImageReader;

// Sets `reader` to take `fileName` as PNG outright: a reader left to guess
// the format tries every image-format plugin on disk first.
void openAsPng(QImageReader &reader, const QString &fileName);
// The picture in a PNG file at the given device pixel ratio; null when the
// file is missing or not PNG.
QPixmap readPng(const QString &fileName, qreal devicePixelRatio = 1);

// The 18 member pictures, index order, from the program's resources, sized
// to 28 x 14.
void loadNickPictures(ImageList &list);
