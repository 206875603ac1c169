#pragma once

#include <QLayout>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

// The main window's client area: the chat log at the top left, the channel
// label over the member list in a column of fixed width to its right, and
// the input line under both, across the whole width. The client area starts
// at its design size; afterwards each place follows the size on its own, and
// a place that would need a negative size keeps its last one (a window
// narrower than the column keeps the log's width, one shorter than the input
// line keeps the heights).
class MainWindowLayout : public QLayout
{
public:
    struct Parts
    {
        QWidget *log = nullptr;
        QWidget *label = nullptr;
        QWidget *list = nullptr;
        QWidget *input = nullptr;
    };
    struct Places
    {
        QRect log, label, list, input;
        friend bool operator==(const Places &, const Places &) = default;
    };

    // Installs itself on `client` and puts the parts at their places for the
    // design size. `columnWidth` is the label's and the list's width,
    // `inputHeight` the input line's height.
    MainWindowLayout(QWidget *client, const Parts &parts, int columnWidth, int inputHeight);
    ~MainWindowLayout() override;

    // The places for the client area's design size.
    static Places designPlaces(int columnWidth, int inputHeight);
    // The places for a client area of `size`, from the places now held.
    static Places placesFor(const Places &current, QSize size, int columnWidth, int inputHeight);

    // Where the parts are now.
    Places places() const;

    // The design size; any smaller size is taken too.
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    // `rect` is the client area's own rectangle.
    void setGeometry(const QRect &rect) override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;

private:
    void place(const Places &places);

    // A part deleted before the layout is left out.
    QPointer<QWidget> m_log, m_label, m_list, m_input;
    int m_columnWidth;
    int m_inputHeight;
    QList<QLayoutItem *> m_items;
    QSize m_placedSize; // the client area's size the parts were last placed for
};
