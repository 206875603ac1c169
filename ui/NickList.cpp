#include "ui/NickList.h"

#include "ui/NickDelegate.h"
#include "ui/NickModel.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPalette>

using namespace Qt::StringLiterals;

NickList::NickList(QWidget *parent) : QTreeView(parent), m_model(new NickModel(this))
{
    setModel(m_model);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setUniformRowHeights(true);
    setIconSize(QSize(28, 14));
    setAccessibleName(u"Members"_s);
    setItemDelegate(new NickDelegate(this));

    QPalette colors = palette();
    for (auto role : {QPalette::Base, QPalette::Window, QPalette::AlternateBase})
        colors.setColor(role, Qt::black);
    for (auto role : {QPalette::Text, QPalette::WindowText})
        colors.setColor(role, Qt::white);
    setPalette(colors);

    connect(this, &QAbstractItemView::clicked, this,
            [this](const QModelIndex &index) { Q_EMIT memberClicked(index.row() + 1); });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { Q_EMIT memberDoubleClicked(index.row() + 1); });
}

NickList::~NickList() = default;

void NickList::setImageList(const ImageList *list)
{
    m_model->setImages(list);
}

const ImageList *NickList::imageList() const
{
    return m_model->images();
}

// Outside a batch a change goes to the view at once, after what it holds,
// so the view's rows keep the list's order.
void NickList::addNick(const QString &key, const QString &text, int icon)
{
    if (!m_inBatch)
        applyHeld();
    m_model->add(key, text, icon);
}

void NickList::removeNick(const QString &name)
{
    if (!m_inBatch)
        applyHeld();
    m_model->remove(name);
}

void NickList::updateNickIcon(const QString &name, int icon)
{
    if (!m_inBatch)
        applyHeld();
    m_model->updateIcon(name, icon);
}

void NickList::clear()
{
    m_model->clear(); // drops what is held as well
    if (!m_inBatch)
        m_model->setDeferring(false);
}

int NickList::count() const
{
    return m_model->count();
}

void NickList::beginBatch()
{
    const QItemSelectionModel *selection = selectionModel();
    m_inBatch = true;
    m_deferInBatch = !selection->currentIndex().isValid() && !selection->hasSelection();
    if (!m_deferInBatch)
        applyHeld();
    m_model->setDeferring(m_deferInBatch);
}

void NickList::endBatch()
{
    m_inBatch = false;
    if (m_holdUntilPaint && m_model->hasDeferred() && isVisible() && updatesEnabled()) {
        viewport()->update(); // brings the paint that takes them
        return;
    }
    applyHeld();
}

void NickList::setHoldUntilPaint(bool hold)
{
    m_holdUntilPaint = hold;
    if (!hold && !m_inBatch)
        applyHeld();
}

void NickList::applyHeld()
{
    const bool pending = m_model->hasDeferred();
    m_model->flush();
    m_model->setDeferring(m_inBatch && m_deferInBatch);
    // Laid out now, so that a paint that follows shows the rows and the
    // scroll bar as they are, and does not bring one more.
    if (pending && isVisible())
        executeDelayedItemsLayout();
}

void NickList::takeHeld() const
{
    const_cast<NickList *>(this)->applyHeld();
}

namespace {

// Input acts on the rows as they are: the current row and the selection it
// makes must not be moved by changes the view has not taken yet.
bool actsOnRows(const QEvent *event)
{
    return event->isInputEvent() || event->type() == QEvent::FocusIn || event->type() == QEvent::ToolTip;
}

} // namespace

bool NickList::event(QEvent *event)
{
    // A hidden list is not painted, so nothing else would take them.
    if (actsOnRows(event) || event->type() == QEvent::Hide)
        applyHeld();
    return QTreeView::event(event);
}

bool NickList::viewportEvent(QEvent *event)
{
    // Only when the window did not call applyHeld before its paint; the
    // changes then bring one more.
    if (actsOnRows(event) || event->type() == QEvent::Paint)
        applyHeld();
    return QTreeView::viewportEvent(event);
}

void NickList::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A row's own double-click comes as doubleClicked.
    const bool onRow = indexAt(event->position().toPoint()).isValid();
    QTreeView::mouseDoubleClickEvent(event);
    if (!onRow && event->button() == Qt::LeftButton)
        Q_EMIT memberDoubleClicked(0);
}

void NickList::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    if (event->reason() == QContextMenuEvent::Mouse) {
        // In the viewport's coordinates, as the scroll area hands it on.
        const QModelIndex index = indexAt(event->pos());
        if (index.isValid())
            Q_EMIT memberMenuRequested(index.row() + 1, event->globalPos());
        return;
    }
    int position = selectedPosition();
    if (position == 0)
        position = currentPosition();
    if (position > 0)
        Q_EMIT memberMenuRequested(position, viewport()->mapToGlobal(itemRect(position).center()));
}

QString NickList::itemKey(int position) const
{
    return m_model->keyAt(position);
}

QString NickList::itemText(int position) const
{
    return m_model->textAt(position);
}

int NickList::itemIcon(int position) const
{
    return m_model->iconAt(position);
}

int NickList::currentPosition() const
{
    takeHeld();
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() + 1 : 0;
}

int NickList::selectedPosition() const
{
    takeHeld();
    int first = 0;
    for (const QModelIndex &index : selectionModel()->selectedRows()) {
        if (first == 0 || index.row() + 1 < first)
            first = index.row() + 1;
    }
    return first;
}

void NickList::setCurrentPosition(int position)
{
    applyHeld();
    setCurrentIndex(m_model->index(position - 1));
}

QRect NickList::itemRect(int position) const
{
    takeHeld();
    return visualRect(m_model->index(position - 1));
}

QIcon NickList::itemPicture(int position) const
{
    takeHeld();
    return m_model->index(position - 1).data(Qt::DecorationRole).value<QIcon>();
}

void NickList::setGreyed(bool greyed)
{
    if (greyed == m_greyed)
        return;
    m_greyed = greyed;
    setAccessibleDescription(greyed ? u"Disconnected"_s : QString());
    viewport()->update();
}
