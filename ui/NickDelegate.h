#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

// Paints member rows as the standard delegate does, but draws each name from
// a QStaticText prepared once: shaping the text anew for every row at every
// repaint costs far more than the rest of the list's painting. Names too wide
// for the row are left to the standard delegate, which shortens them.
class NickDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const QStaticText &staticText(const QString &text, const QFont &font) const;

    static constexpr qsizetype MaxCached = 4096;
    mutable QFont m_font;
    mutable QHash<QString, QStaticText> m_texts;
};
