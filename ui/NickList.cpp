#include "ui/NickList.h"

#include "gateway/Protocol.h"

#include <QHash>
#include <QPalette>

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

} // namespace

// Rows are looked up by key and by name part, so joins and leaves in a
// channel of thousands stay cheap. Each name's rows are kept in list order:
// rows are only ever appended, so appending to the name's list keeps it so.
struct NickList::Private
{
    const ImageList *images = nullptr;
    QHash<QString, QTreeWidgetItem *> byKey;
    QHash<QString, QList<QTreeWidgetItem *>> byName;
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
    });
}

NickList::~NickList()
{
    // The rows go with QTreeWidget's destructor; nothing must look them up then.
    disconnect(model(), nullptr, this, nullptr);
}

void NickList::SetImageList(const ImageList *list)
{
    d->images = list;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = topLevelItem(i);
        setRowIcon(item, item->data(0, IconRole).toInt());
    }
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
    addTopLevelItem(item);
    d->byKey.insert(key, item);
    d->byName[namePart(key)].append(item);
}

void NickList::forgetRows(int first, int last)
{
    for (int i = first; i <= last; ++i) {
        QTreeWidgetItem *item = topLevelItem(i);
        if (!item)
            continue;
        const QString key = item->data(0, KeyRole).toString();
        d->byKey.remove(key);
        const auto rows = d->byName.find(namePart(key));
        if (rows == d->byName.end())
            continue;
        rows->removeOne(item);
        if (rows->isEmpty())
            d->byName.erase(rows);
    }
}

void NickList::RemoveNick(const QString &name)
{
    const auto rows = d->byName.constFind(name);
    if (rows == d->byName.constEnd() || rows->isEmpty())
        return;
    // Searching from the front is cheap for the usual case, members leaving
    // in the order they came.
    const int index = indexOfTopLevelItem(rows->first());
    delete takeTopLevelItem(index);   // forgetRows updates the lookups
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
    clear();
    d->byKey.clear();
    d->byName.clear();
}

int NickList::Count() const
{
    return topLevelItemCount();
}

QString NickList::ItemKey(int position) const
{
    const QTreeWidgetItem *item = topLevelItem(position - 1);
    return item ? item->data(0, KeyRole).toString() : QString();
}

QString NickList::ItemText(int position) const
{
    const QTreeWidgetItem *item = topLevelItem(position - 1);
    return item ? item->text(0) : QString();
}

int NickList::ItemIcon(int position) const
{
    const QTreeWidgetItem *item = topLevelItem(position - 1);
    return item ? item->data(0, IconRole).toInt() : 0;
}
