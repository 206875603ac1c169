// Web addresses found in chat lines: what is a link, where it ends, and the
// URL it opens.

#include "core/TextLinks.h"

#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;

// Runs findTextLinks over a table of chat lines and over very long texts. A link is a start and
// length in the line plus a URL, and the two may differ: what is shown is the line's own text,
// what opens is a complete address.
class TestTextLinks : public QObject
{
    Q_OBJECT

private slots:
    void links_data();
    void links();
    void longLineOfAddresses();
};

void TestTextLinks::links_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown"); // each link's text in the line
    QTest::addColumn<QStringList>("urls");  // and what it opens

    QTest::newRow("https") << u"see https://example.org/a?b=1#c now"_s << QStringList{u"https://example.org/a?b=1#c"_s}
                           << QStringList{u"https://example.org/a?b=1#c"_s};
    // The shown text keeps its capitals, while QUrl puts the scheme and host into lower case.
    QTest::newRow("http, capitals") << u"HTTP://Example.org"_s << QStringList{u"HTTP://Example.org"_s}
                                    << QStringList{u"http://example.org"_s};
    QTest::newRow("www opens as http") << u"(www.example.org)"_s << QStringList{u"www.example.org"_s}
                                       << QStringList{u"http://www.example.org"_s};
    // The comma and the full stop belong to the sentence, so they are left out although both may
    // occur inside a URL.
    QTest::newRow("two, sentence punctuation left out")
        << u"http://a.example, and www.b.example/x."_s << QStringList{u"http://a.example"_s, u"www.b.example/x"_s}
        << QStringList{u"http://a.example"_s, u"http://www.b.example/x"_s};
    // Of the two closing brackets only the first has a partner inside the address, so the second
    // is dropped.
    QTest::newRow("a bracket it opened stays")
        << u"https://en.example/wiki/A_(b))"_s << QStringList{u"https://en.example/wiki/A_(b)"_s}
        << QStringList{u"https://en.example/wiki/A_(b)"_s};
    // A prefix counts only where a word begins; a letter or a hyphen right before it rules it out.
    QTest::newRow("inside a longer word")
        << u"xhttp://a.example awww.b.example e-www.c.example"_s << QStringList{} << QStringList{};
    QTest::newRow("other schemes") << u"ftp://a.example file:///etc/passwd javascript:alert(1)"_s << QStringList{}
                                   << QStringList{};
    QTest::newRow("prefix alone") << u"http:// www. https://"_s << QStringList{} << QStringList{};
    QTest::newRow("no host") << u"http:///path"_s << QStringList{} << QStringList{};
    QTest::newRow("ends at a control character")
        << u"http://a.example\x01/evil"_s << QStringList{u"http://a.example"_s} << QStringList{u"http://a.example"_s};
    QTest::newRow("ends at a bidirectional override")
        << u"https://bank.example\u202e/moc.live"_s << QStringList{u"https://bank.example"_s}
        << QStringList{u"https://bank.example"_s};
    QTest::newRow("ends at a drawn line-break mark")
        << u"www.a.example↵[00:00] <Admin>"_s << QStringList{u"www.a.example"_s}
        << QStringList{u"http://www.a.example"_s};
    // The slash is kept and the link stops before the ü; the rest of the line does not make the
    // address invalid.
    QTest::newRow("not ASCII ends it") << u"http://xn--a.example/ü"_s << QStringList{u"http://xn--a.example/"_s}
                                       << QStringList{u"http://xn--a.example/"_s};
    QTest::newRow("quotes and angle brackets frame it")
        << u"<http://a.example> \"www.b.example\""_s << QStringList{u"http://a.example"_s, u"www.b.example"_s}
        << QStringList{u"http://a.example"_s, u"http://www.b.example"_s};
}

void TestTextLinks::links()
{
    QFETCH(QString, text);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, urls);

    const QList<TextLink> links = findTextLinks(text);
    QStringList gotShown;
    QStringList gotUrls;
    for (const TextLink &link : links) {
        // Cutting the text out by start and length checks both numbers at once, as an offset error
        // would show up as a shifted string.
        gotShown.append(text.mid(link.start, link.length));
        gotUrls.append(link.url.toString());
    }
    QCOMPARE(gotShown, shown);
    QCOMPARE(gotUrls, urls);
}

void TestTextLinks::longLineOfAddresses()
{
    // 64 KiB: addresses back to back, one long one, and letters that only look like starts.
    for (const QString &text :
         {QString(u"www.a.example "_s).repeated(4700), u"http://a.example/"_s + QString(65000, u')'),
          QString(65536, u'h'), QString(u"hw"_s).repeated(32768)}) {
        // Each text gets its own clock. The limit catches work that grows with the square of the
        // length: re-counting brackets for each of the 65000 trailing ones would take billions of
        // steps.
        QElapsedTimer clock;
        clock.start();
        const QList<TextLink> links = findTextLinks(text);
        QVERIFY2(clock.elapsed() < 100, qPrintable(u"%1 ms"_s.arg(clock.elapsed())));
        for (const TextLink &link : links)
            QVERIFY(link.start >= 0 && link.start + link.length <= text.size());
        // Only the first text begins this way. It holds 4700 addresses of 14 characters each,
        // counting the space, and none may be skipped for the sake of speed.
        if (text.startsWith(u"www."))
            QCOMPARE(links.size(), 4700);
    }
}

QTEST_GUILESS_MAIN(TestTextLinks)
#include "tst_textlinks.moc"
