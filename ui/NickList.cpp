#include "ui/NickList.h"

#include "gateway/Protocol.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHash>
#include <QItemSelectionModel>
#include <QList>
#include <QPainter>
#include <QPalette>
#include <QStaticText>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString productPart(const QString &key)
{
    const qsizetype amp = key.indexOf(u'&');
    return amp < 0 ? QString() : key.mid(amp + 1);
}

// Paints rows as the standard delegate does, but draws each name from a
// QStaticText prepared once: shaping the text anew for every row at every
// repaint costs far more than the rest of the list's painting. Names too wide
// for the row are left to the standard delegate, which shortens them.
class RowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        // The focus frame goes round the text, so that one row is left to the style.
        if (opt.text.isEmpty() || (opt.features & QStyleOptionViewItem::WrapText)
                || (opt.state & (QStyle::State_Editing | QStyle::State_HasFocus))) {
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
            return;
        }
        // The text's place in a row does not depend on the text; measuring it
        // without the text spares shaping it once more.
        QStyleOptionViewItem bare = opt;
        bare.text.clear();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &bare, widget)
                                   .adjusted(margin, 0, -margin, 0);
        const QStaticText &text = staticText(opt.text, opt.font);
        const QSizeF size = text.size();
        if (size.width() > textRect.width()) {
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
            return;
        }

        // Background and picture as the style draws them.
        style->drawControl(QStyle::CE_ItemViewItem, &bare, painter, widget);

        QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
            group = QPalette::Inactive;
        const QPalette::ColorRole role = (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
        const QRect at = QStyle::alignedRect(opt.direction, opt.displayAlignment,
                                             QSize(textRect.width(), int(size.height())), textRect);
        painter->save();
        painter->setClipRect(opt.rect);
        painter->setPen(opt.palette.color(group, role));
        painter->setFont(opt.font);
        painter->drawStaticText(QPointF(textRect.x(), at.top()), text);
        painter->restore();
    }

private:
    const QStaticText &staticText(const QString &text, const QFont &font) const
    {
        if (font != m_font || m_texts.size() >= MaxCached) {
            m_texts.clear();
            m_font = font;
        }
        auto it = m_texts.find(text);
        if (it == m_texts.end()) {
            QStaticText prepared(text);
            prepared.setTextFormat(Qt::PlainText);
            prepared.prepare(QTransform(), font);
            it = m_texts.insert(text, prepared);
        }
        return *it;
    }

    static constexpr qsizetype MaxCached = 4096;
    mutable QFont m_font;
    mutable QHash<QString, QStaticText> m_texts;
};

} // namespace

// ---- the rows ---------------------------------------------------------------

// Rows are looked up by name part, and keys among a name's rows, so joins
// and leaves in a channel of thousands stay cheap. Rows are only ever
// appended, so a name's rows, chained by appending, are in list order, and
// so are the rows' sequence numbers, which find a row's place in the view by
// bisection.
struct NickRow
{
    QString key;
    QString text;
    QString name;                  // the key's name part
    NickRow *sameName = nullptr;   // the next row, in list order, with this name
    int icon = 0;
    quint64 order = 0;
    bool shown = false;   // the view has it
    bool listed = true;   // false: left, and the view has not been told yet
};

class NickModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;
    ~NickModel() override
    {
        qDeleteAll(shown);
        qDeleteAll(appended);
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(shown.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const NickRow *row = rowOf(index);
        if (!row)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return row->text;
        case Qt::DecorationRole:
            return images ? images->Picture(row->icon) : QIcon();
        default:
            return {};
        }
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return rowOf(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                            : Qt::NoItemFlags;
    }

    void setImages(const ImageList *list)
    {
        images = list;
        if (!shown.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(shown.size()) - 1), {Qt::DecorationRole});
    }

    void add(const QString &key, const QString &text, int icon)
    {
        // Usually the text is the name: share it rather than copy it.
        const QStringView namePart = QStringView(key).left(key.indexOf(u'&'));
        const QString name = text == namePart ? text : namePart.toString();
        // A key is listed once: it can only be among its name's rows.
        NickRow **link = &byName[name];
        for (; *link; link = &(*link)->sameName) {
            if (NickRow *listed = *link; listed->key == key) {
                listed->text = text;
                listed->icon = icon;
                changed(listed, {Qt::DisplayRole, Qt::DecorationRole});
                return;
            }
        }
        auto *row = new NickRow;
        row->key = key;
        row->text = text;
        row->name = name;
        row->icon = icon;
        row->order = nextOrder++;
        *link = row;
        if (deferring) {
            appended.append(row);
            return;
        }
        const int at = int(shown.size());
        beginInsertRows({}, at, at);
        row->shown = true;
        shown.append(row);
        endInsertRows();
    }

    void remove(const QString &name)
    {
        const auto first = byName.find(name);
        if (first == byName.end())
            return;
        NickRow *row = *first;
        if (row->sameName)
            *first = row->sameName;
        else
            byName.erase(first);

        if (!row->shown) {
            // Came and went while deferred: the view never sees it.
            appended.removeOne(row);
            delete row;
        } else if (deferring) {
            row->listed = false;
            ++leaving;
        } else {
            const int at = shownRow(row);
            beginRemoveRows({}, at, at);
            shown.remove(at);
            endRemoveRows();
            delete row;
        }
    }

    void updateIcon(const QString &name, int icon)
    {
        const auto first = byName.constFind(name);
        if (first == byName.constEnd())
            return;
        for (NickRow *row = *first; row; row = row->sameName) {
            if (icon == 0)
                icon = Protocol::LookupProduct(productPart(row->key)).picture;
            row->icon = icon;
            changed(row, {Qt::DecorationRole});
        }
    }

    void clear()
    {
        beginResetModel();
        qDeleteAll(std::exchange(shown, {}));
        qDeleteAll(std::exchange(appended, {}));
        leaving = 0;
        byName.clear();
        endResetModel();
    }

    int count() const { return int(shown.size() - leaving + appended.size()); }
    bool pending() const { return leaving > 0 || !appended.isEmpty(); }

    // Hands the deferred changes to the view: the leaving rows a run of
    // neighbours at a time, from the end so the places before stay valid,
    // then the new rows in one insertion.
    void flush()
    {
        for (qsizetype end = shown.size(); leaving > 0 && end > 0;) {
            if (shown.at(end - 1)->listed) {
                --end;
                continue;
            }
            qsizetype first = end - 1;
            while (first > 0 && !shown.at(first - 1)->listed)
                --first;
            beginRemoveRows({}, int(first), int(end - 1));
            const QList<NickRow *> gone = shown.mid(first, end - first);
            shown.remove(first, end - first);
            endRemoveRows();
            qDeleteAll(gone);
            leaving -= int(gone.size());
            end = first;
        }
        if (!appended.isEmpty()) {
            const int first = int(shown.size());
            beginInsertRows({}, first, first + int(appended.size()) - 1);
            for (NickRow *row : std::as_const(appended))
                row->shown = true;
            shown.append(std::exchange(appended, {}));
            endInsertRows();
        }
    }

    // By 1-based position in the list as callers see it, changes not yet
    // handed to the view included.
    const NickRow *rowAt(int position) const
    {
        if (position < 1 || position > count())
            return nullptr;
        const qsizetype index = position - 1;
        if (leaving == 0)
            return index < shown.size() ? shown.at(index) : appended.at(index - shown.size());
        qsizetype seen = 0;
        for (const NickRow *row : shown) {
            if (row->listed && seen++ == index)
                return row;
        }
        return appended.at(index - seen);
    }

    const ImageList *images = nullptr;
    bool deferring = false;   // changes wait for flush()

private:
    const NickRow *rowOf(const QModelIndex &index) const
    {
        if (!index.isValid() || index.parent().isValid() || index.column() != 0 || index.row() >= shown.size())
            return nullptr;
        return shown.at(index.row());
    }

    // The row's place in the view, or -1 while it is deferred.
    int shownRow(const NickRow *row) const
    {
        if (!row->shown)
            return -1;
        const auto at = std::lower_bound(shown.cbegin(), shown.cend(), row->order,
                                         [](const NickRow *r, quint64 order) { return r->order < order; });
        return at != shown.cend() && *at == row ? int(at - shown.cbegin()) : -1;
    }

    void changed(const NickRow *row, const QList<int> &roles)
    {
        if (const int at = shownRow(row); at >= 0)
            Q_EMIT dataChanged(index(at), index(at), roles);
    }

    QList<NickRow *> shown;      // the view's rows, in list order
    QList<NickRow *> appended;   // listed, not yet shown, in list order
    int leaving = 0;             // rows of `shown` no longer listed
    QHash<QString, NickRow *> byName;   // the first row of each name
    quint64 nextOrder = 0;
};

// ---- NickList -------------------------------------------------------------

NickList::NickList(QWidget *parent)
    : QTreeView(parent)
    , m_model(new NickModel(this))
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
    setItemDelegate(new RowDelegate(this));

    QPalette colors = palette();
    for (auto role : {QPalette::Base, QPalette::Window, QPalette::AlternateBase})
        colors.setColor(role, Qt::black);
    for (auto role : {QPalette::Text, QPalette::WindowText})
        colors.setColor(role, Qt::white);
    setPalette(colors);

    connect(this, &QAbstractItemView::clicked, this,
            [this](const QModelIndex &index) { Q_EMIT ItemClick(index.row() + 1); });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { Q_EMIT DblClick(index.row() + 1); });
}

NickList::~NickList() = default;

void NickList::SetImageList(const ImageList *list)
{
    m_model->setImages(list);
}

// Outside a batch a change goes to the view at once, after what it holds,
// so the view's rows keep the list's order.
void NickList::AddNick(const QString &key, const QString &text, int icon)
{
    if (!m_inBatch)
        ApplyHeld();
    m_model->add(key, text, icon);
}

void NickList::RemoveNick(const QString &name)
{
    if (!m_inBatch)
        ApplyHeld();
    m_model->remove(name);
}

void NickList::UpdateNickIcon(const QString &name, int icon)
{
    if (!m_inBatch)
        ApplyHeld();
    m_model->updateIcon(name, icon);
}

void NickList::Clear()
{
    m_model->clear();   // drops what is held as well
    if (!m_inBatch)
        m_model->deferring = false;
}

int NickList::Count() const
{
    return m_model->count();
}

void NickList::BeginBatch()
{
    const QItemSelectionModel *selection = selectionModel();
    m_inBatch = true;
    m_deferInBatch = !selection->currentIndex().isValid() && !selection->hasSelection();
    if (!m_deferInBatch)
        ApplyHeld();
    m_model->deferring = m_deferInBatch;
}

void NickList::EndBatch()
{
    m_inBatch = false;
    if (m_holdUntilPaint && m_model->pending() && isVisible() && updatesEnabled()) {
        viewport()->update();   // brings the paint that takes them
        return;
    }
    ApplyHeld();
}

void NickList::SetHoldUntilPaint(bool hold)
{
    m_holdUntilPaint = hold;
    if (!hold && !m_inBatch)
        ApplyHeld();
}

void NickList::ApplyHeld()
{
    const bool pending = m_model->pending();
    m_model->flush();
    m_model->deferring = m_inBatch && m_deferInBatch;
    // Laid out now, so that a paint that follows shows the rows and the
    // scroll bar as they are, and does not bring one more.
    if (pending && isVisible())
        executeDelayedItemsLayout();
}

void NickList::takeHeld() const
{
    const_cast<NickList *>(this)->ApplyHeld();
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
        ApplyHeld();
    return QTreeView::event(event);
}

bool NickList::viewportEvent(QEvent *event)
{
    // Only when the window did not call ApplyHeld before its paint; the
    // changes then bring one more.
    if (actsOnRows(event) || event->type() == QEvent::Paint)
        ApplyHeld();
    return QTreeView::viewportEvent(event);
}

QString NickList::ItemKey(int position) const
{
    const NickRow *row = m_model->rowAt(position);
    return row ? row->key : QString();
}

QString NickList::ItemText(int position) const
{
    const NickRow *row = m_model->rowAt(position);
    return row ? row->text : QString();
}

int NickList::ItemIcon(int position) const
{
    const NickRow *row = m_model->rowAt(position);
    return row ? row->icon : 0;
}

int NickList::CurrentPosition() const
{
    takeHeld();
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() + 1 : 0;
}

int NickList::SelectedPosition() const
{
    takeHeld();
    int first = 0;
    for (const QModelIndex &index : selectionModel()->selectedRows()) {
        if (first == 0 || index.row() + 1 < first)
            first = index.row() + 1;
    }
    return first;
}

void NickList::SetCurrentPosition(int position)
{
    ApplyHeld();
    setCurrentIndex(m_model->index(position - 1));
}

QRect NickList::ItemRect(int position) const
{
    takeHeld();
    return visualRect(m_model->index(position - 1));
}

QIcon NickList::ItemPicture(int position) const
{
    takeHeld();
    return m_model->index(position - 1).data(Qt::DecorationRole).value<QIcon>();
}
