#pragma once

#include "ui/ImageList.h"

#include <QIcon>
#include <QRect>
#include <QString>
#include <QTreeView>

class NickModel;

// memberList: one row per member, picture then name; keys "name&PROD".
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
    void setImageList(const ImageList *list);
    const ImageList *imageList() const;

    // Appends a row; a key already listed has its row's text and picture
    // replaced instead. An icon outside the image list shows no picture
    // (the index is still kept and reported by itemIcon).
    void addNick(const QString &key, const QString &text, int icon);
    // Removes the first row, in list order, whose name part is `name`.
    void removeNick(const QString &name);
    // Re-marks every row whose name part is `name`; icon 0 takes the first
    // match's product picture and gives it to all matches.
    void updateNickIcon(const QString &name, int icon);
    void clear();
    int count() const;

    // Between these the calls above keep their meaning (Count and the rows
    // by position included), but the view takes the changes later, the new
    // rows in one insertion and the leaving ones in one pass: under a stream
    // of joins the view's per-row bookkeeping costs more than the members.
    // While the view has a current row or a selection, changes go to it at
    // once as outside a batch, because those move with every removal.
    void beginBatch();
    void endBatch();

    // The view lays all rows out again after every change it takes, so under
    // a stream of blocks its window may have it take them once a frame: with
    // this on, a shown list keeps a batch's changes past endBatch until
    // applyHeld, which the window calls just before it paints. The list's own
    // paint, input to it, hiding it, a change outside a batch and the view's
    // side below take them too. Count and the rows by position reflect every
    // change at once either way.
    void setHoldUntilPaint(bool hold);
    void applyHeld();

    // Greyed: the rows are the last channel of a connection that has ended,
    // drawn as disabled and described as "Disconnected", so that nobody reads
    // them as live. The list still answers to the mouse and the keys.
    void setGreyed(bool greyed);
    bool isGreyed() const { return m_greyed; }

    // Rows by 1-based position, for the window and for tests; empty/0 outside.
    QString itemKey(int position) const;
    QString itemText(int position) const;
    int itemIcon(int position) const;

    // The view's side, by the same positions (0 for none), held changes taken first.
    int currentPosition() const;
    int selectedPosition() const;          // the first selected row
    void setCurrentPosition(int position); // current and selected
    QRect itemRect(int position) const;    // in viewport coordinates
    QIcon itemPicture(int position) const; // what the row shows

Q_SIGNALS:
    void memberClicked(int position);
    // The row double-clicked, or 0 for the list's empty space.
    void memberDoubleClicked(int position);
    // A right-click on a row, or the menu key (the selected or current row),
    // asks for that member's menu at `globalPos`.
    void memberMenuRequested(int position, const QPoint &globalPos);

protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    // A double-click on the empty space below the rows is the list's too.
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void takeHeld() const;

    NickModel *m_model; // a child of the view
    bool m_inBatch = false;
    bool m_deferInBatch = false;
    bool m_holdUntilPaint = false;
    bool m_greyed = false;
};
