#include "ui/RepaintPacer.h"

#include "support/TestHelpers.h"

#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

// The window's repaints under a stream of data: at most one a frame while
// blocks keep coming, the last state shown as soon as they stop, and the
// hook run before every repaint that goes out.
class TestRepaintPacer : public QObject
{
    Q_OBJECT

private slots:
    void streamPaintsOncePerFrameAndItsEndAtOnce();
    void quietUpdateGoesOutAtOnce();
};

namespace {

using TestHelpers::PaintCounter;

struct PacedWindow
{
    PacedWindow()
    {
        window.resize(200, 100);
        window.show();
        window.installEventFilter(&counter);
    }

    QWidget window;
    int hookRuns = 0;
    RepaintPacer *pacer = new RepaintPacer(&window, [this] { ++hookRuns; });
    PaintCounter counter;
};

// Lets the loop run until the window has painted `count` times or `ms`
// passed. Checked after every event, not every 10 ms as QTRY does: the
// tests time how soon a paint comes.
bool waitForPaints(const PaintCounter &counter, int count, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (counter.paints < count && waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    return counter.paints >= count;
}

} // namespace

void TestRepaintPacer::streamPaintsOncePerFrameAndItsEndAtOnce()
{
    PacedWindow paced;
    QVERIFY(QTest::qWaitForWindowExposed(&paced.window));
    QVERIFY(waitForPaints(paced.counter, 1, 1000));

    // A machine under load may stall a pass of the loop now and then; one
    // prompt end out of a few tries shows the rule.
    bool promptEnd = false;
    for (int attempt = 0; attempt < 4 && !promptEnd; ++attempt) {
        QTRY_VERIFY(paced.pacer->isIdle());
        const int before = paced.counter.paints;
        const int hooksBefore = paced.hookRuns;
        QElapsedTimer clock;
        clock.start();
        // A pass longer than the quiet time is a pause in the stream, after
        // which a paint may go out at once: such pauses are allowed one each.
        int pauses = 0;
        qint64 lastActivity = 0;
        while (clock.elapsed() < 150) {
            paced.window.update();
            const qint64 now = clock.elapsed();
            if (now - lastActivity > RepaintPacer::QuietMs)
                ++pauses;
            lastActivity = now;
            paced.pacer->noteActivity();
            QCoreApplication::processEvents();
        }
        const int during = paced.counter.paints - before;
        QVERIFY2(
            during <= clock.elapsed() / RepaintPacer::FrameMs + 2 + pauses,
            qPrintable(QStringLiteral("%1 paints in %2 ms, %3 pauses").arg(during).arg(clock.elapsed()).arg(pauses)));

        // The stream stops with a change not yet painted.
        paced.window.update();
        paced.pacer->noteActivity();
        QElapsedTimer end;
        end.start();
        QVERIFY(waitForPaints(paced.counter, paced.counter.paints + 1, 1000));
        promptEnd = end.elapsed() < RepaintPacer::FrameMs;
        QVERIFY(paced.hookRuns - hooksBefore >= paced.counter.paints - before);
    }
    QVERIFY(promptEnd);
}

void TestRepaintPacer::quietUpdateGoesOutAtOnce()
{
    PacedWindow paced;
    QVERIFY(QTest::qWaitForWindowExposed(&paced.window));
    QVERIFY(waitForPaints(paced.counter, 1, 1000));
    QTRY_VERIFY(paced.pacer->isIdle());

    // No stream and no recent paint: nothing holds it back.
    const int before = paced.counter.paints;
    paced.window.update();
    QCoreApplication::processEvents();
    QCOMPARE(paced.counter.paints, before + 1);
}

QTEST_MAIN(TestRepaintPacer)
#include "tst_repaintpacer.moc"
