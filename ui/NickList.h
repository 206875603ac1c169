#pragma once

#include <QIcon>
#include <QList>
#include <QSize>
#include <QString>
#include <QTreeWidget>

// imlNickList: pictures addressed by a 1-based index and by key.
class ImageList
{
public:
    void SetImageSize(QSize size);
    QSize ImageSize() const;
    void Add(const QString &key, const QIcon &picture);
    int Count() const;
    QIcon Picture(int index) const;           // null icon outside 1..Count()
    QString Key(int index) const;
    int IndexOf(const QString &key) const;    // 0 when not there

private:
    QSize m_size;
    QList<QString> m_keys;
    QList<QIcon> m_pictures;
};

// The 18 member pictures, index order, from the program's resources.
void LoadNickPictures(ImageList &list);

// lvwNickList: one row per member, picture then name; keys "name&PROD".
class NickList : public QTreeWidget
{
    Q_OBJECT

public:
    explicit NickList(QWidget *parent = nullptr);

    void SetImageList(const ImageList *list);

    void AddNick(const QString &key, const QString &text, int icon);
    void RemoveNick(const QString &name);
    void UpdateNickIcon(const QString &name, int icon);
    void Clear();
    int Count() const;

    // Rows by 1-based position, for the window and for tests.
    QString ItemKey(int position) const;
    QString ItemText(int position) const;
    int ItemIcon(int position) const;

private:
    struct Private;
    Private *d;
};
