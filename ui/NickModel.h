#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <memory>
#include <vector>

class ImageList;

// The member list's rows: key "name&PROD", text, picture index. A key is
// listed at most once. Rows are found by name part (the text before the
// first "&"), so joins and leaves in a channel of thousands stay cheap.
//
// While deferring, changes are kept from the view (the rows by position
// below reflect them at once) until flush() hands them over: the new rows in
// one insertion and the leaving ones a run of neighbours at a time.
class NickModel : public QAbstractListModel
{
public:
    explicit NickModel(QObject *parent = nullptr);
    ~NickModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The pictures rows show; not owned. An icon outside it shows none.
    void setImages(const ImageList *images);
    const ImageList *images() const { return m_images; }

    // Appends a row, or replaces text and picture of the row with that key.
    void add(const QString &key, const QString &text, int icon);
    // Removes the first row, in list order, whose name part is `name`.
    void remove(const QString &name);
    // Re-marks every row whose name part is `name`; icon 0 takes the first
    // match's product picture and gives it to all matches.
    void updateIcon(const QString &name, int icon);
    void clear();

    // Turning it off hands what is deferred over first.
    void setDeferring(bool deferring);
    bool hasDeferred() const { return m_leaving > 0 || !m_appended.empty(); }
    void flush();

    // By 1-based position, deferred changes included; 0 / empty outside.
    int count() const;
    QString keyAt(int position) const;
    QString textAt(int position) const;
    int iconAt(int position) const;

private:
    struct Row;

    const Row *rowAt(int position) const;
    const Row *rowOf(const QModelIndex &index) const;
    int shownRow(const Row *row) const;
    void changed(const Row *row, const QList<int> &roles);

    // The view's rows, in list order; and the rows listed since, not yet shown.
    std::vector<std::unique_ptr<Row>> m_shown;
    std::vector<std::unique_ptr<Row>> m_appended;
    int m_leaving = 0;      // rows of m_shown no longer listed
    int m_appendedLeft = 0; // rows of m_appended no longer listed
    // Each name's rows, first and last; and every row by key, so that a
    // name listed with thousands of products costs no more than thousands
    // of names.
    struct Chain
    {
        Row *first = nullptr;
        Row *last = nullptr;
    };
    QHash<QString, Chain> m_byName;
    QHash<QString, Row *> m_byKey;
    quint64 m_nextOrder = 0;
    const ImageList *m_images = nullptr;
    bool m_deferring = false;
};
