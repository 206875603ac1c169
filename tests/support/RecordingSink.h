#pragma once

#include "core/ChatTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

// A stand-in for the session's sink that records every call and keeps a
// member list with the real list's rules:
// - addNick appends a row, or updates text and picture of the row with that key;
// - removeNick removes the first row whose name part (before the first "&") matches;
// - updateNickIcon re-marks every matching row; 0 asks for the product's
//   picture, derived at the first match and reused for the later ones;
// - clearNicks empties it.
class RecordingSink : public ChatSink
{
public:
    struct Row
    {
        QString key;
        QString text;
        int icon = 0;

        friend bool operator==(const Row &, const Row &) = default;
    };

    void addChatLine(const ChatLine &line) override;
    void addNick(const QString &key, const QString &text, int icon) override;
    void removeNick(const QString &name) override;
    void updateNickIcon(const QString &name, int icon) override;
    void clearNicks() override;
    void setChannelCaption(const QString &channel) override;

    // Forgets everything recorded, the member list included.
    void clear();

    // "[green]Zed has left the channel." -- one [colour] per segment.
    static QString describe(const ChatLine &line);
    static QString colorName(Rgb color);
    // The segment texts of a line joined, as the telnet mirror would show it.
    static QString plainText(const ChatLine &line);

    QStringList chat() const;      // describe() of every line, in order
    QStringList chatTexts() const; // plainText() of every line, in order
    QStringList nickRows() const;  // "key|text|icon" per row, in list order

    // Everything below is public so tests can read and prime it directly.
    QList<ChatLine> lines;
    QList<Row> nicks;
    QStringList captions; // every setChannelCaption argument
    // Every call in order, e.g. "addChatLine [yellow]<Zed> [white]hi",
    // "addNick Zed&STAR|Zed|10", "removeNick Zed", "updateNickIcon Zed|0",
    // "clearNicks", "setChannelCaption Op Zed".
    QStringList log;
};
