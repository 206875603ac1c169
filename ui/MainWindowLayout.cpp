#include "ui/MainWindowLayout.h"

#include "toolkit/Twips.h"

#include <QWidget>

namespace {

// The design sizes, in twips.
constexpr int ClientWidthTwips = 9480;
constexpr int ClientHeightTwips = 6795;
constexpr int LabelHeightTwips = 195;

constexpr int LabelTop = 3;
constexpr int LabelPadding = 3; // the label is this much taller than its line
constexpr int ListGap = 3;      // between the list and the input line

int labelLineHeight()
{
    return twipsToPixelsY(LabelHeightTwips);
}

} // namespace

MainWindowLayout::MainWindowLayout(QWidget *client, const Parts &parts, int columnWidth, int inputHeight)
    : QLayout(client), m_columnWidth(columnWidth), m_inputHeight(inputHeight)
{
    m_log = parts.log;
    m_label = parts.label;
    m_list = parts.list;
    m_input = parts.input;
    // Every pixel is the parts': no margins, and no minimum for the window.
    setContentsMargins(0, 0, 0, 0);
    setSizeConstraint(QLayout::SetNoConstraint);
    for (QWidget *part : {parts.log, parts.label, parts.list, parts.input}) {
        addChildWidget(part);
        m_items.append(new QWidgetItem(part));
    }
    place(designPlaces(columnWidth, inputHeight));
}

MainWindowLayout::~MainWindowLayout()
{
    qDeleteAll(m_items);
}

MainWindowLayout::Places MainWindowLayout::designPlaces(int columnWidth, int inputHeight)
{
    const int width = twipsToPixelsX(ClientWidthTwips);
    const int height = twipsToPixelsY(ClientHeightTwips);
    const int labelHeight = labelLineHeight() + LabelPadding;
    const int logWidth = qMax(0, width - columnWidth);
    const int logHeight = qMax(0, height - inputHeight);
    Places places;
    places.log = QRect(0, 0, logWidth, logHeight);
    places.label = QRect(logWidth, LabelTop, columnWidth, labelHeight);
    places.list =
        QRect(logWidth, LabelTop + labelHeight, columnWidth, qMax(0, height - (labelHeight + inputHeight + ListGap)));
    places.input = QRect(0, logHeight, width, inputHeight);
    return places;
}

MainWindowLayout::Places MainWindowLayout::placesFor(const Places &current, QSize size, int columnWidth,
                                                     int inputHeight)
{
    Places places = current;
    if (size.width() - columnWidth >= 0)
        places.log.setWidth(size.width() - columnWidth);
    if (size.height() - inputHeight >= 0)
        places.log.setHeight(size.height() - inputHeight);
    places.label.moveLeft(places.log.width());
    places.label.setWidth(columnWidth);
    places.list.moveLeft(places.log.width());
    const int listHeight = size.height() - (places.label.height() + inputHeight + ListGap);
    if (listHeight >= 0)
        places.list.setHeight(listHeight);
    places.input.moveTop(places.log.height());
    places.input.setWidth(size.width());
    return places;
}

MainWindowLayout::Places MainWindowLayout::places() const
{
    const auto geometryOf = [](const QWidget *part) { return part ? part->geometry() : QRect(); };
    return {geometryOf(m_log), geometryOf(m_label), geometryOf(m_list), geometryOf(m_input)};
}

QSize MainWindowLayout::sizeHint() const
{
    return {twipsToPixelsX(ClientWidthTwips), twipsToPixelsY(ClientHeightTwips)};
}

QSize MainWindowLayout::minimumSize() const
{
    return {0, 0};
}

void MainWindowLayout::setGeometry(const QRect &rect)
{
    // Only a new size of the client area moves the parts; the layout run
    // again for the same size (a part's size hint changed) leaves them be.
    // (QLayout forgets its rectangle when it is invalidated.)
    QLayout::setGeometry(rect);
    if (rect.size() == m_placedSize)
        return;
    m_placedSize = rect.size();
    // From the parts' own places: a size a part could not take stays its last.
    place(placesFor(places(), rect.size(), m_columnWidth, m_inputHeight));
}

void MainWindowLayout::place(const Places &places)
{
    const auto put = [](QWidget *part, const QRect &rect) {
        if (part)
            part->setGeometry(rect);
    };
    put(m_log, places.log);
    put(m_label, places.label);
    put(m_list, places.list);
    put(m_input, places.input);
}

void MainWindowLayout::addItem(QLayoutItem *item)
{
    // The four parts are the whole layout; nothing else is placed.
    delete item;
}

QLayoutItem *MainWindowLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem *MainWindowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int MainWindowLayout::count() const
{
    return int(m_items.size());
}
