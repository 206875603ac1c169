#include "ui/MainWindowLayout.h"

#include <QTest>
#include <QWidget>

using Places = MainWindowLayout::Places;
Q_DECLARE_METATYPE(Places)

namespace {

constexpr int ColumnWidth = 200;
constexpr int InputHeight = 24;

// The client area with four plain parts under the layout.
struct Client
{
    QWidget area;
    QWidget *log = new QWidget(&area);
    QWidget *label = new QWidget(&area);
    QWidget *list = new QWidget(&area);
    QWidget *input = new QWidget(&area);
    MainWindowLayout *layout = new MainWindowLayout(&area, {log, label, list, input}, ColumnWidth, InputHeight);

    Places places() const { return {log->geometry(), label->geometry(), list->geometry(), input->geometry()}; }
};

} // namespace

namespace QTest {
template <>
char *toString(const Places &places)
{
    const auto text = [](const QRect &r) {
        return QByteArray::number(r.x()) + ',' + QByteArray::number(r.y()) + ' ' + QByteArray::number(r.width()) + 'x'
            + QByteArray::number(r.height());
    };
    const QByteArray all = "log " + text(places.log) + ", label " + text(places.label) + ", list " + text(places.list)
        + ", input " + text(places.input);
    return qstrdup(all.constData());
}
} // namespace QTest

class TestMainWindowLayout : public QObject
{
    Q_OBJECT

private slots:
    void placesForEachSize_data();
    void placesForEachSize();
    void designSizeAndNoMinimum();
    void sameSizeAgainLeavesThePartsBe();
};

// Design size 632 x 453 (9480 x 6795 twips), label line 13 (195 twips).
void TestMainWindowLayout::placesForEachSize_data()
{
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<Places>("expected");

    QTest::newRow("at load") << QList<QSize>{}
                             << Places{{0, 0, 432, 429}, {432, 3, 200, 16}, {432, 19, 200, 410}, {0, 429, 632, 24}};
    QTest::newRow("design size") << QList<QSize>{{632, 453}}
                                 << Places{{0, 0, 432, 429}, {432, 3, 200, 16}, {432, 19, 200, 410}, {0, 429, 632, 24}};
    QTest::newRow("larger") << QList<QSize>{{800, 700}}
                            << Places{{0, 0, 600, 676}, {600, 3, 200, 16}, {600, 19, 200, 657}, {0, 676, 800, 24}};
    QTest::newRow("log of width 0") << QList<QSize>{{200, 300}}
                                    << Places{{0, 0, 0, 276}, {0, 3, 200, 16}, {0, 19, 200, 257}, {0, 276, 200, 24}};
    QTest::newRow("narrower than the column")
        << QList<QSize>{{800, 400}, {120, 400}}
        << Places{{0, 0, 600, 376}, {600, 3, 200, 16}, {600, 19, 200, 357}, {0, 376, 120, 24}};
    QTest::newRow("shorter than the input line")
        << QList<QSize>{{800, 400}, {700, 10}}
        << Places{{0, 0, 500, 376}, {500, 3, 200, 16}, {500, 19, 200, 357}, {0, 376, 700, 24}};
    QTest::newRow("too short for the list only")
        << QList<QSize>{{800, 400}, {700, 30}}
        << Places{{0, 0, 500, 6}, {500, 3, 200, 16}, {500, 19, 200, 357}, {0, 6, 700, 24}};
    QTest::newRow("empty") << QList<QSize>{{800, 400}, {0, 0}}
                           << Places{{0, 0, 600, 376}, {600, 3, 200, 16}, {600, 19, 200, 357}, {0, 376, 0, 24}};
    QTest::newRow("back from empty") << QList<QSize>{
        {800, 400},
        {0, 0},
        {640, 480}} << Places{{0, 0, 440, 456}, {440, 3, 200, 16}, {440, 19, 200, 437}, {0, 456, 640, 24}};
}

void TestMainWindowLayout::placesForEachSize()
{
    QFETCH(QList<QSize>, sizes);
    QFETCH(Places, expected);
    Client client;
    for (const QSize &size : sizes)
        client.layout->setGeometry(QRect(QPoint(0, 0), size));
    QCOMPARE(client.places(), expected);
    QCOMPARE(client.layout->places(), expected);
}

void TestMainWindowLayout::designSizeAndNoMinimum()
{
    Client client;
    QCOMPARE(client.layout->sizeHint(), QSize(632, 453));
    // The window may be made as small as the user likes.
    QCOMPARE(client.layout->minimumSize(), QSize(0, 0));
    QCOMPARE(client.area.minimumSizeHint(), QSize(0, 0));
    QCOMPARE(client.layout->contentsMargins(), QMargins());
}

// A part's size hint changing runs the layout again for the same size: the
// parts stay where they are until the client area's size changes.
void TestMainWindowLayout::sameSizeAgainLeavesThePartsBe()
{
    Client client;
    client.layout->setGeometry(QRect(0, 0, 800, 400));
    client.label->resize(50, 16);
    client.layout->invalidate();
    client.layout->setGeometry(QRect(0, 0, 800, 400));
    QCOMPARE(client.label->geometry(), QRect(600, 3, 50, 16));

    client.layout->setGeometry(QRect(0, 0, 801, 400));
    QCOMPARE(client.label->geometry(), QRect(601, 3, 200, 16));
}

QTEST_MAIN(TestMainWindowLayout)
#include "tst_mainwindowlayout.moc"
