#pragma once

#include <QList>
#include <QStringView>
#include <QUrl>

// A web address in a chat line: where it is in the text, and the URL it opens.
struct TextLink
{
    qsizetype start = 0;
    qsizetype length = 0;
    QUrl url;
};

// The http://, https:// and www. addresses in `text`, in order. An address
// is a run of plain ASCII, so what opens is what is shown, letter for letter
// and in that order: any other character (a space, a control or
// bidirectional character, a mark the log draws) ends it, and trailing
// punctuation is left out. One inside a longer word ("xhttp://", "awww.")
// is none; www. addresses open as http://. Only http and https URLs with a
// host are returned.
QList<TextLink> findTextLinks(QStringView text);
