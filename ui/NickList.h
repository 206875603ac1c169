#pragma once

#include "ui/ImageList.h"

#include <QIcon>
#include <QRect>
#include <QString>
#include <QTreeView>


class NickModel;

// lvwNickList: one row per member, picture then name; keys "name&PROD".
// A key is listed at most once. The name part of a key is the text before
// its first "&", the product part the text after it.
//
// The rows live in a model of our own (NickModel) rather than in
// QTreeWidgetItems: a channel of thousands fills and empties in bulk, and
// per-item objects, their variants and the view's item bookkeeping cost more
// than the members.
class NickList : public QTreeView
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
    // by position included), but the view takes the changes later, the new
    // rows in one insertion and the leaving ones in one pass: under a stream
    // of joins the view's per-row bookkeeping costs more than the members.
    // While the view has a current row or a selection, changes go to it at
    // once as outside a batch, because those move with every removal.
    void BeginBatch();
    void EndBatch();

    // The view lays all rows out again after every change it takes, so under
    // a stream of blocks its window may have it take them once a frame: with
    // this on, a shown list keeps a batch's changes past EndBatch until
    // ApplyHeld, which the window calls just before it paints. The list's own
    // paint, input to it, hiding it, a change outside a batch and the view's
    // side below take them too. Count and the rows by position reflect every
    // change at once either way.
    void SetHoldUntilPaint(bool hold);
    void ApplyHeld();

    // Rows by 1-based position, for the window and for tests; empty/0 outside.
    QString ItemKey(int position) const;
    QString ItemText(int position) const;
    int ItemIcon(int position) const;

    // The view's side, by the same positions (0 for none), held changes taken first.
    int CurrentPosition() const;
    int SelectedPosition() const;                 // the first selected row
    void SetCurrentPosition(int position);        // current and selected
    QRect ItemRect(int position) const;           // in viewport coordinates
    QIcon ItemPicture(int position) const;        // what the row shows

Q_SIGNALS:
    void ItemClick(int position);
    // The row double-clicked, or 0 for the list's empty space.
    void DblClick(int position);

protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    // A double-click on the empty space below the rows is the list's too.
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void takeHeld() const;

    NickModel *m_model;   // a child of the view
    bool m_inBatch = false;
    bool m_deferInBatch = false;
    bool m_holdUntilPaint = false;
};
