#pragma once

#include "ui/ImageList.h"

#include <QIcon>
#include <QList>
#include <QSize>
#include <QString>
#include <QTreeWidget>

#include <memory>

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

    // Between these the calls above keep their meaning (Count and the rows
    // by position included), but the view only takes the changes at
    // EndBatch, the new rows in one insertion: under a stream of joins the
    // view's per-row bookkeeping costs more than the members themselves.
    // Nothing else may touch the view in between. While the view has a
    // current row or a selection, changes go to it at once as outside a batch.
    void BeginBatch();
    void EndBatch();

    // Rows by 1-based position, for the window and for tests; empty/0 outside.
    QString ItemKey(int position) const;
    QString ItemText(int position) const;
    int ItemIcon(int position) const;

private:
    void forgetRows(int first, int last);
    void forget(QTreeWidgetItem *item);
    void setRowIcon(QTreeWidgetItem *item, int icon);
    const QTreeWidgetItem *rowAt(int position) const;

    struct Private;
    std::unique_ptr<Private> d;
};
