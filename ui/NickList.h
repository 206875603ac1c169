#pragma once

#include <QIcon>
#include <QList>
#include <QSize>
#include <QString>
#include <QTreeWidget>

#include <memory>

// imlNickList: pictures addressed by a 1-based index and by key.
class ImageList
{
public:
    void SetImageSize(QSize size);
    QSize ImageSize() const;
    void Add(const QString &key, const QIcon &picture);
    int Count() const;
    QIcon Picture(int index) const;           // null icon outside 1..Count()
    QString Key(int index) const;             // empty outside 1..Count()
    int IndexOf(const QString &key) const;    // 0 when not there

private:
    QSize m_size;
    QList<QString> m_keys;
    QList<QIcon> m_pictures;
};

// The 18 member pictures, index order, from the program's resources, sized
// to 28 x 14. Rendered here rather than left to the SVG icon plugin, so a
// missing plugin cannot leave the rows silently without pictures.
void LoadNickPictures(ImageList &list);

// lvwNickList: one row per member, picture then name; keys "name&PROD".
// A key is listed at most once. The name part of a key is the text before
// its first "&", the product part the text after it.
class NickList : public QTreeWidget
{
    Q_OBJECT

public:
    explicit NickList(QWidget *parent = nullptr);
    ~NickList() override;

    // The list is not owned and must outlive the rows' use of it.
    void SetImageList(const ImageList *list);

    // Appends a row; a key already listed has its row's text and picture
    // replaced instead. An icon outside the image list shows no picture
    // (the index is still kept and reported by ItemIcon).
    void AddNick(const QString &key, const QString &text, int icon);
    // Removes the first row, in list order, whose name part is `name`.
    void RemoveNick(const QString &name);
    // Re-marks every row whose name part is `name`; icon 0 takes the first
    // match's product picture and gives it to all matches.
    void UpdateNickIcon(const QString &name, int icon);
    void Clear();
    int Count() const;

    // Rows by 1-based position, for the window and for tests; empty/0 outside.
    QString ItemKey(int position) const;
    QString ItemText(int position) const;
    int ItemIcon(int position) const;

private:
    void forgetRows(int first, int last);
    void setRowIcon(QTreeWidgetItem *item, int icon);

    struct Private;
    std::unique_ptr<Private> d;
};
