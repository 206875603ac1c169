/*
 * Puts off making the two tool bar extension icons until something asks about them. standardIcon
 * returns a QIcon whose engine holds a function; the first question to the engine runs it, and the
 * resulting icon answers that and later ones. Other icons come straight from QProxyStyle.
 */
#include "ui/AppStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>

namespace {

// Stands for an icon that is made on first use and then used as it is.
class DeferredIconEngine : public QIconEngine
{
public:
    explicit DeferredIconEngine(std::function<QIcon()> make) : m_make(std::move(make)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return icon().name(); }
    // Even this makes the icon, since only the real one can tell.
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    // A copy made before first use takes the function along and makes its own icon; a later one
    // gets the finished icon and an empty function.
    QIconEngine *clone() const override
    {
        auto *copy = new DeferredIconEngine(m_make);
        copy->m_icon = m_icon;
        return copy;
    }

private:
    // exchange empties m_make before the call, so the function runs at most once per engine, and a
    // null icon is kept too.
    const QIcon &icon()
    {
        if (m_make)
            m_icon = std::exchange(m_make, nullptr)();
        return m_icon;
    }

    std::function<QIcon()> m_make;
    QIcon m_icon;
};

} // namespace

QIcon AppStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    // Asked for with an option, the picture may depend on it: made at once.
    if (option
        || (standardIcon != SP_ToolBarHorizontalExtensionButton && standardIcon != SP_ToolBarVerticalExtensionButton))
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // The icon may outlive both, so neither is held by a plain pointer: with the style gone the
    // icon is null, with the widget gone the style gets a null widget.
    const QPointer<QStyle> base = baseStyle();
    const QPointer<QWidget> owner = const_cast<QWidget *>(widget);
    return QIcon(new DeferredIconEngine(
        [base, owner, standardIcon] { return base ? base->standardIcon(standardIcon, nullptr, owner) : QIcon(); }));
}

void installAppStyle()
{
    // Once: setting a style again would polish every widget anew.
    static bool installed = false;
    if (std::exchange(installed, true))
        return;
    // The application owns it from here.
    QApplication::setStyle(new AppStyle);
}
