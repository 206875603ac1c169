#include "toolkit/FormUtils.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

int centerOffset(int screenSize, int windowSize)
{
    // C++ division truncates toward zero, which is the rule wanted here.
    return (screenSize - windowSize) / 2;
}

void centerWindow(QWidget *window)
{
    Q_ASSERT(window);
    if (!window)
        return;
    QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Whole-window sizes: a top-level widget's position includes its frame.
    const QRect area = screen->geometry();
    const QRect frame = window->frameGeometry();
    const int left = area.left() + centerOffset(area.width(), frame.width());
    const int top = area.top() + centerOffset(area.height(), frame.height());
    window->move(left, top);
}

void selectAllText(QLineEdit *field)
{
    Q_ASSERT(field);
    if (!field)
        return;
    field->setSelection(0, int(field->text().size()));
}

void setClipboardText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
#ifdef Q_OS_WIN
    clipboard->setText(text);
#else
    QString withLineFeeds = text;
    withLineFeeds.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    clipboard->setText(withLineFeeds);
#endif
}
