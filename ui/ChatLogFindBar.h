#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;

// The chat log's find bar (findBar), shown under the log's lines: the text
// is searched as it is typed, from the newest line back; Enter and F3 find
// the next older match, Shift with them the next newer one (both wrap
// around), Escape closes the bar. The match is selected, which holds the
// view on it while lines keep arriving.
class ChatLogFindBar : public QWidget
{
    Q_OBJECT

public:
    // What the bar searches: `find` selects the next match of a text (older
    // or newer, from the end or from the current match) and says whether
    // there was one; `highlight` marks every match of a text (none for an
    // empty one). The bar is the log's child and gives it the focus back.
    struct Target
    {
        std::function<bool(const QString &text, bool older, bool fromEnd, Qt::CaseSensitivity cs)> find;
        std::function<void(const QString &text, Qt::CaseSensitivity cs)> highlight;
    };
    ChatLogFindBar(QWidget *log, Target target);

    // Shows the bar with its text selected and the focus in it.
    void open();
    void close();
    // The next older match (`older`), or the next newer one.
    void findAgain(bool older);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void search(bool older, bool fromEnd);
    void updateHighlight();
    Qt::CaseSensitivity caseSensitivity() const;

    Target m_target;
    QLineEdit *m_field;
    QCheckBox *m_matchCase;
    QCheckBox *m_highlightAll;
    QLabel *m_status;
};
