#include "ui/NickList.h"

#include "gateway/Protocol.h"

#include <QApplication>
#include <QHash>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPalette>
#include <QScopedValueRollback>
#include <QSet>
#include <QStaticText>
#include <QStyle>
#include <QStyledItemDelegate>

using namespace Qt::StringLiterals;

// ---- NickList -------------------------------------------------------------

namespace {

constexpr int KeyRole = Qt::UserRole;
constexpr int IconRole = Qt::UserRole + 1;

QString namePart(const QString &key)
{
    const qsizetype amp = key.indexOf(u'&');
    return amp < 0 ? key : key.left(amp);
}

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

// Rows are looked up by key and by name part, so joins and leaves in a
// channel of thousands stay cheap. Each name's rows are kept in list order:
// rows are only ever appended, so appending to the name's list keeps it so.
// The lookups hold only the rows that are listed, also inside a batch.
struct NickList::Private
{
    const ImageList *images = nullptr;
    QHash<QString, QTreeWidgetItem *> byKey;
    QHash<QString, QList<QTreeWidgetItem *>> byName;

    // Inside a batch: new rows not yet in the view, in list order; those of
    // them that left again; rows of the view that left, in the order they did.
    bool batching = false;
    QList<QTreeWidgetItem *> appended;
    QSet<QTreeWidgetItem *> dropped;
    QList<QTreeWidgetItem *> leaving;
    // Set while we remove rows ourselves, with the lookups already updated.
    bool ownRemoval = false;

    bool pending() const { return !appended.isEmpty() || !leaving.isEmpty(); }
};

NickList::NickList(QWidget *parent)
    : QTreeWidget(parent)
    , d(std::make_unique<Private>())
{
    setColumnCount(1);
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

    // Rows can also go through QTreeWidget's own clear() or take/delete;
    // the lookups must never keep a pointer to a row that is gone.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &parentIndex, int first, int last) {
                if (!parentIndex.isValid())
                    forgetRows(first, last);
            });
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        d->byKey.clear();
        d->byName.clear();
        d->leaving.clear();
        d->dropped.clear();
        qDeleteAll(std::exchange(d->appended, {}));
    });
}

NickList::~NickList()
{
    // The rows go with QTreeWidget's destructor; nothing must look them up then.
    disconnect(model(), nullptr, this, nullptr);
    qDeleteAll(d->appended);
}

void NickList::SetImageList(const ImageList *list)
{
    d->images = list;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = topLevelItem(i);
        setRowIcon(item, item->data(0, IconRole).toInt());
    }
    for (QTreeWidgetItem *item : std::as_const(d->appended))
        setRowIcon(item, item->data(0, IconRole).toInt());
}

void NickList::setRowIcon(QTreeWidgetItem *item, int icon)
{
    item->setData(0, IconRole, icon);
    item->setIcon(0, d->images ? d->images->Picture(icon) : QIcon());
}

void NickList::AddNick(const QString &key, const QString &text, int icon)
{
    if (QTreeWidgetItem *listed = d->byKey.value(key)) {
        listed->setText(0, text);
        setRowIcon(listed, icon);
        return;
    }
    auto *item = new QTreeWidgetItem;
    item->setText(0, text);
    item->setData(0, KeyRole, key);
    setRowIcon(item, icon);
    if (d->batching)
        d->appended.append(item);
    else
        addTopLevelItem(item);
    d->byKey.insert(key, item);
    d->byName[namePart(key)].append(item);
}

void NickList::forgetRows(int first, int last)
{
    if (d->ownRemoval)
        return;
    for (int i = first; i <= last; ++i) {
        if (QTreeWidgetItem *item = topLevelItem(i)) {
            d->leaving.removeOne(item);
            forget(item);
        }
    }
}

void NickList::forget(QTreeWidgetItem *item)
{
    const QString key = item->data(0, KeyRole).toString();
    // A row that left may share its key with one listed since.
    if (const auto listed = d->byKey.constFind(key); listed != d->byKey.constEnd() && *listed == item)
        d->byKey.erase(listed);
    const auto rows = d->byName.find(namePart(key));
    if (rows == d->byName.end())
        return;
    rows->removeOne(item);
    if (rows->isEmpty())
        d->byName.erase(rows);
}

void NickList::RemoveNick(const QString &name)
{
    const auto rows = d->byName.constFind(name);
    if (rows == d->byName.constEnd() || rows->isEmpty())
        return;
    QTreeWidgetItem *item = rows->first();
    forget(item);
    if (!d->batching) {
        const QScopedValueRollback guard(d->ownRemoval, true);
        delete item;
    } else if (item->treeWidget()) {
        d->leaving.append(item);
    } else {
        d->dropped.insert(item);
    }
}

void NickList::UpdateNickIcon(const QString &name, int icon)
{
    const auto rows = d->byName.constFind(name);
    if (rows == d->byName.constEnd())
        return;
    for (QTreeWidgetItem *item : *rows) {
        if (icon == 0)
            icon = Protocol::LookupProduct(productPart(item->data(0, KeyRole).toString())).picture;
        setRowIcon(item, icon);
    }
}

void NickList::Clear()
{
    clear();   // the reset handler drops what a batch holds
    d->byKey.clear();
    d->byName.clear();
}

int NickList::Count() const
{
    return topLevelItemCount() + int(d->appended.size() - d->dropped.size() - d->leaving.size());
}

void NickList::BeginBatch()
{
    // The current row and the selection move with each removal in a way that
    // depends on what is listed at that moment: while the view has either,
    // every change goes to it at once, as outside a batch.
    const QItemSelectionModel *selection = selectionModel();
    d->batching = !selection->currentIndex().isValid() && !selection->hasSelection();
}

void NickList::EndBatch()
{
    d->batching = false;
    QList<QTreeWidgetItem *> added = std::exchange(d->appended, {});
    if (!d->dropped.isEmpty()) {
        // They came and went within the batch: the view never sees them.
        const QSet<QTreeWidgetItem *> dropped = std::exchange(d->dropped, {});
        added.removeIf([&dropped](QTreeWidgetItem *item) { return dropped.contains(item); });
        qDeleteAll(dropped);
    }
    if (!d->leaving.isEmpty()) {
        const QScopedValueRollback guard(d->ownRemoval, true);
        qDeleteAll(std::exchange(d->leaving, {}));
    }
    // All of the block's new rows in one insertion.
    if (!added.isEmpty())
        addTopLevelItems(added);
}

const QTreeWidgetItem *NickList::rowAt(int position) const
{
    if (position < 1)
        return nullptr;
    if (!d->pending())
        return topLevelItem(position - 1);
    // Inside a batch: the view's rows that stay, then the new ones.
    int seen = 0;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = topLevelItem(i);
        if (!d->leaving.contains(const_cast<QTreeWidgetItem *>(item)) && ++seen == position)
            return item;
    }
    for (const QTreeWidgetItem *item : std::as_const(d->appended)) {
        if (!d->dropped.contains(const_cast<QTreeWidgetItem *>(item)) && ++seen == position)
            return item;
    }
    return nullptr;
}

QString NickList::ItemKey(int position) const
{
    const QTreeWidgetItem *item = rowAt(position);
    return item ? item->data(0, KeyRole).toString() : QString();
}

QString NickList::ItemText(int position) const
{
    const QTreeWidgetItem *item = rowAt(position);
    return item ? item->text(0) : QString();
}

int NickList::ItemIcon(int position) const
{
    const QTreeWidgetItem *item = rowAt(position);
    return item ? item->data(0, IconRole).toInt() : 0;
}
