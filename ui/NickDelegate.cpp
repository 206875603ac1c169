#include "ui/NickDelegate.h"

#include "ui/NickList.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QStyle>

void NickDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget *widget = opt.widget;
    // A list of a connection that has ended: text and pictures as disabled.
    if (const auto *list = qobject_cast<const NickList *>(widget); list && list->isGreyed())
        opt.state &= ~QStyle::State_Enabled;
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
    const QRect textRect =
        style->subElementRect(QStyle::SE_ItemViewItemText, &bare, widget).adjusted(margin, 0, -margin, 0);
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
    const QRect at =
        QStyle::alignedRect(opt.direction, opt.displayAlignment, QSize(textRect.width(), int(size.height())), textRect);
    painter->save();
    painter->setClipRect(opt.rect);
    painter->setPen(opt.palette.color(group, role));
    painter->setFont(opt.font);
    painter->drawStaticText(QPointF(textRect.x(), at.top()), text);
    painter->restore();
}

const QStaticText &NickDelegate::staticText(const QString &text, const QFont &font) const
{
    // Layouts belong to the font they were prepared with, so a new font empties the cache, as does
    // reaching the limit. This comes before the lookup because clearing later would leave the
    // returned reference dangling; callers must finish with it before the next call.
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
