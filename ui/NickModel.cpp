#include "ui/NickModel.h"

#include "gateway/Protocol.h"
#include "ui/ImageList.h"

#include <QIcon>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// What a row's picture stands for, in words: the rank a flag gives, else the
// product of the key's "&" part.
QString pictureMeaning(const QString &key, int icon)
{
    switch (icon) {
    case 1:
        return u"Blizzard representative"_s;
    case 2:
        return u"Channel operator"_s;
    case 3:
        return u"Speaker"_s;
    case 4:
        return u"Battle.net administrator"_s;
    case 5:
        return u"Squelched: you do not see what they say"_s;
    case 6:
        return u"Spectator"_s;
    default:
        break;
    }
    const qsizetype amp = key.indexOf(u'&');
    const QStringView product = amp < 0 ? QStringView() : QStringView(key).mid(amp + 1);
    return u"Using "_s + QLatin1String(Protocol::lookupProduct(product).joinName);
}

} // namespace

// Rows are only ever appended, so a name's rows, chained by appending, are in
// list order, and so are the rows' sequence numbers, which find a row's place
// in the view by bisection.
struct NickModel::Row
{
    QString key;
    QString text;
    Row *sameName = nullptr; // the next row, in list order, with this name
    int icon = 0;
    quint64 order = 0;
    bool shown = false; // the view has it
    bool listed = true; // false: left, and not yet dropped (that waits for the flush)
};

namespace {

QString productPart(const QString &key)
{
    const qsizetype amp = key.indexOf(u'&');
    return amp < 0 ? QString() : key.mid(amp + 1);
}

} // namespace

NickModel::NickModel(QObject *parent) : QAbstractListModel(parent) {}

NickModel::~NickModel() = default;

int NickModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant NickModel::data(const QModelIndex &index, int role) const
{
    const Row *row = rowOf(index);
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return row->text;
    case Qt::DecorationRole:
        return m_images ? m_images->picture(row->icon) : QIcon();
    case Qt::ToolTipRole:
        return pictureMeaning(row->key, row->icon);
    default:
        return {};
    }
}

Qt::ItemFlags NickModel::flags(const QModelIndex &index) const
{
    return rowOf(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void NickModel::setImages(const ImageList *images)
{
    m_images = images;
    if (!m_shown.empty())
        emit dataChanged(index(0), index(int(m_shown.size()) - 1), {Qt::DecorationRole});
}

void NickModel::add(const QString &key, const QString &text, int icon)
{
    // A key is listed once.
    if (const auto listed = m_byKey.constFind(key); listed != m_byKey.constEnd()) {
        Row *row = *listed;
        row->text = text;
        row->icon = icon;
        changed(row, {Qt::DisplayRole, Qt::DecorationRole});
        return;
    }
    // Usually the text is the name: share it rather than copy it.
    const QStringView namePart = QStringView(key).left(key.indexOf(u'&'));
    const QString name = text == namePart ? text : namePart.toString();
    auto row = std::make_unique<Row>();
    row->key = key;
    row->text = text;
    row->icon = icon;
    row->order = m_nextOrder++;
    m_byKey.insert(key, row.get());
    Chain &chain = m_byName[name];
    if (chain.last)
        chain.last->sameName = row.get();
    else
        chain.first = row.get();
    chain.last = row.get();
    if (m_deferring) {
        m_appended.push_back(std::move(row));
        return;
    }
    const int at = int(m_shown.size());
    beginInsertRows({}, at, at);
    row->shown = true;
    m_shown.push_back(std::move(row));
    endInsertRows();
}

void NickModel::remove(const QString &name)
{
    const auto chain = m_byName.find(name);
    if (chain == m_byName.end())
        return;
    Row *row = chain->first;
    if (row->sameName)
        chain->first = row->sameName;
    else
        m_byName.erase(chain);
    m_byKey.remove(row->key);

    if (!row->shown) {
        // Came and went while deferred: the view never sees it. Dropped at
        // the flush, all at once: one by one, a block of thousands of joins
        // and leaves would take the held rows' scan thousands of times.
        row->listed = false;
        ++m_appendedLeft;
    } else if (m_deferring) {
        row->listed = false;
        ++m_leaving;
    } else {
        const int at = shownRow(row);
        beginRemoveRows({}, at, at);
        m_shown.erase(m_shown.begin() + at);
        endRemoveRows();
    }
}

void NickModel::updateIcon(const QString &name, int icon)
{
    const auto chain = m_byName.constFind(name);
    if (chain == m_byName.constEnd())
        return;
    for (Row *row = chain->first; row; row = row->sameName) {
        if (icon == 0)
            icon = Protocol::lookupProduct(productPart(row->key)).picture;
        row->icon = icon;
        changed(row, {Qt::DecorationRole});
    }
}

void NickModel::clear()
{
    beginResetModel();
    m_shown.clear();
    m_appended.clear();
    m_leaving = 0;
    m_appendedLeft = 0;
    m_byName.clear();
    m_byKey.clear();
    endResetModel();
}

void NickModel::setDeferring(bool deferring)
{
    if (!deferring)
        flush();
    m_deferring = deferring;
}

void NickModel::flush()
{
    // The leaving rows from the end, so the places before stay valid.
    for (qsizetype end = qsizetype(m_shown.size()); m_leaving > 0 && end > 0;) {
        if (m_shown[end - 1]->listed) {
            --end;
            continue;
        }
        qsizetype first = end - 1;
        while (first > 0 && !m_shown[first - 1]->listed)
            --first;
        beginRemoveRows({}, int(first), int(end - 1));
        m_shown.erase(m_shown.begin() + first, m_shown.begin() + end);
        endRemoveRows();
        m_leaving -= int(end - first);
        end = first;
    }
    if (m_appendedLeft > 0) {
        std::erase_if(m_appended, [](const std::unique_ptr<Row> &r) { return !r->listed; });
        m_appendedLeft = 0;
    }
    if (!m_appended.empty()) {
        const int first = int(m_shown.size());
        beginInsertRows({}, first, first + int(m_appended.size()) - 1);
        for (std::unique_ptr<Row> &row : m_appended) {
            row->shown = true;
            m_shown.push_back(std::move(row));
        }
        m_appended.clear();
        endInsertRows();
    }
}

int NickModel::count() const
{
    return int(m_shown.size()) - m_leaving + int(m_appended.size()) - m_appendedLeft;
}

QString NickModel::keyAt(int position) const
{
    const Row *row = rowAt(position);
    return row ? row->key : QString();
}

QString NickModel::textAt(int position) const
{
    const Row *row = rowAt(position);
    return row ? row->text : QString();
}

int NickModel::iconAt(int position) const
{
    const Row *row = rowAt(position);
    return row ? row->icon : 0;
}

const NickModel::Row *NickModel::rowAt(int position) const
{
    if (position < 1 || position > count())
        return nullptr;
    const qsizetype index = position - 1;
    const qsizetype shown = qsizetype(m_shown.size());
    if (m_leaving == 0 && m_appendedLeft == 0)
        return index < shown ? m_shown[index].get() : m_appended[index - shown].get();
    // Rows that have left are still held until the flush: count the others.
    qsizetype seen = 0;
    for (const auto *rows : {&m_shown, &m_appended}) {
        for (const std::unique_ptr<Row> &row : *rows) {
            if (row->listed && seen++ == index)
                return row.get();
        }
    }
    return nullptr;
}

const NickModel::Row *NickModel::rowOf(const QModelIndex &index) const
{
    if (!index.isValid() || index.parent().isValid() || index.column() != 0 || index.row() >= int(m_shown.size()))
        return nullptr;
    return m_shown[index.row()].get();
}

int NickModel::shownRow(const Row *row) const
{
    if (!row->shown)
        return -1;
    const auto at = std::lower_bound(m_shown.cbegin(), m_shown.cend(), row->order,
                                     [](const std::unique_ptr<Row> &r, quint64 order) { return r->order < order; });
    return at != m_shown.cend() && at->get() == row ? int(at - m_shown.cbegin()) : -1;
}

void NickModel::changed(const Row *row, const QList<int> &roles)
{
    if (const int at = shownRow(row); at >= 0)
        emit dataChanged(index(at), index(at), roles);
}
