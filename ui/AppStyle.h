#pragma once

#include <QProxyStyle>

// The platform's own style, with one change: the picture of the menu bar's
// overflow button (and the tool bars') is read only when it is first drawn.
// Reading it at once, as the style does, makes the image reader try every
// image-format plugin on disk before the main window can appear, for a
// button that shows only in a window too narrow for its menus.
class AppStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

// Makes it the application's style; before the first widget is made.
void installAppStyle();
