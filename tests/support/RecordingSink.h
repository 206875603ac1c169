#pragma once

#include "core/ChatTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

// A stand-in for the session's sink that records every call and keeps a
// member list with the real list's rules:
// - AddNick appends a row, or updates text and picture of the row with that key;
// - RemoveNick removes the first row whose name part (before the first "&") matches;
// - UpdateNickIcon re-marks every matching row; 0 asks for the product's
//   picture, derived at the first match and reused for the later ones;
// - ClearNicks empties it.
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

    void AddChat(const ChatLine &line) override;
    void AddNick(const QString &key, const QString &text, int icon) override;
    void RemoveNick(const QString &name) override;
    void UpdateNickIcon(const QString &name, int icon) override;
    void ClearNicks() override;
    void SetChannelCaption(const QString &channel) override;

    // Forgets everything recorded, the member list included.
    void Clear();

    // "[green]Zed has left the channel." -- one [colour] per segment.
    static QString Describe(const ChatLine &line);
    static QString ColorName(Rgb color);
    // The segment texts of a line joined, as the telnet mirror would show it.
    static QString PlainText(const ChatLine &line);

    QStringList Chat() const;        // Describe() of every line, in order
    QStringList ChatTexts() const;   // PlainText() of every line, in order
    QStringList NickRows() const;    // "key|text|icon" per row, in list order

    // Everything below is public so tests can read and prime it directly.
    QList<ChatLine> lines;
    QList<Row> nicks;
    QStringList captions;             // every SetChannelCaption argument
    // Every call in order, e.g. "AddChat [yellow]<Zed> [white]hi",
    // "AddNick Zed&STAR|Zed|10", "RemoveNick Zed", "UpdateNickIcon Zed|0",
    // "ClearNicks", "SetChannelCaption Op Zed".
    QStringList log;
};
