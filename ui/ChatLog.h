#pragma once

#include "app/ChatTypes.h"

#include <QAbstractScrollArea>

// rtfChat: the read-only chat log on a black background. Lines are only
// appended, never trimmed. Positions count characters of Text(), in which
// every line is "timestamp + segment texts + CR LF".
class ChatLog : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit ChatLog(QWidget *parent = nullptr);
    ~ChatLog() override;

    // Appends one line: the timestamp in grey, each segment in its colour,
    // CR LF. Cancels the user's selection (the insertion point goes to the
    // end) and brings the newest line into view.
    void AppendLine(const QString &timestamp, const ChatLine &segments);

    QString Text() const;
    qsizetype TextLength() const;
    qsizetype LineCount() const;

    // Setting the start empties the selection, as a rich-text box does.
    qsizetype SelStart() const;
    void SetSelStart(qsizetype start);
    qsizetype SelLength() const;
    void SetSelLength(qsizetype length);
    void SelectAll();
    // The selected characters of Text() (CR LF line ends).
    QString SelectedText() const;

    // Read-back for tests: the colour of the character at `position`, and
    // line `index` as [grey timestamp, segments...] without its CR LF.
    QRgb ColorAt(qsizetype position) const;
    ChatLine LineSegments(qsizetype index) const;

signals:
    void MouseUp(Qt::MouseButton button, const QPoint &globalPos);

private:
    struct Private;
    Private *d;
};
