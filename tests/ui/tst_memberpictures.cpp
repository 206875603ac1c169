/*
 * Checks pictureKey() against a fixed table: the numbers 1 to 18 have a text key each, and numbers
 * on either side of that range give an empty string.
 */
#include "ui/MemberPictures.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace MemberPictures;

// The image list's keys, by the picture numbers of the gateway's events.
class TestMemberPictures : public QObject
{
    Q_OBJECT

private slots:
    void pictureKeys_data();
    void pictureKeys();
};

void TestMemberPictures::pictureKeys_data()
{
    QTest::addColumn<int>("picture");
    QTest::addColumn<QString>("key");

    QTest::newRow("1") << 1 << u"Blizzard Employee"_s;
    QTest::newRow("2") << 2 << u"Channel Operator"_s;
    QTest::newRow("3") << 3 << u"Speaker"_s;
    QTest::newRow("4") << 4 << u"Battle.net System Administrator"_s;
    QTest::newRow("5") << 5 << u"Squelched"_s;
    QTest::newRow("6") << 6 << u"Spectator"_s;
    // From here to 17 the rows are named by product code. The member list tests rely on the same
    // numbers: a key ending in &SEXP gets picture 13.
    QTest::newRow("CHAT") << 7 << u"Battle.net Chat Participant"_s;
    QTest::newRow("DRTL") << 8 << u"Diablo"_s;
    QTest::newRow("DSHR") << 9 << u"Diablo: Shareware"_s;
    QTest::newRow("STAR") << 10 << u"StarCraft"_s;
    QTest::newRow("SSHR") << 11 << u"StarCraft: Shareware"_s;
    QTest::newRow("JSTR") << 12 << u"Japanese StarCraft"_s;
    QTest::newRow("SEXP") << 13 << u"StarCraft: Brood War"_s;
    QTest::newRow("W2BN") << 14 << u"Warcraft II Battle.net Edition"_s;
    QTest::newRow("D2DV") << 15 << u"Diablo II"_s;
    QTest::newRow("D2XP") << 16 << u"Diablo II Lord of Destruction"_s;
    QTest::newRow("WAR3") << 17 << u"Warcraft III: Reign of Chaos"_s;
    QTest::newRow("unknown") << 18 << u"Unknown"_s;
    // QCOMPARE treats a null and an empty QString as equal, so either one passes for a number out
    // of range.
    QTest::newRow("0") << 0 << QString();
    QTest::newRow("19") << 19 << QString();
    QTest::newRow("-1") << -1 << QString();
}

void TestMemberPictures::pictureKeys()
{
    QFETCH(int, picture);
    QFETCH(QString, key);
    QCOMPARE(pictureKey(picture), key);
}

// Runs without a GUI application, so pictureKey() has to work without pixmaps or widgets.
QTEST_GUILESS_MAIN(TestMemberPictures)
#include "tst_memberpictures.moc"
