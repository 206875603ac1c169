#pragma once

#include <QDialog>

struct SessionState;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The About box. Constructing it runs loadWindow; it is destroyed when it closes.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    // Start-up makes the box long before anyone can open it. There the
    // comments and the layout (most of its cost) wait until finishLoad or the
    // first showing.
    enum class LoadTime { Now, Deferred };

    // The state (always on top) must outlive the box.
    explicit AboutDialog(const SessionState &state, QWidget *parent = nullptr, LoadTime loadTime = LoadTime::Now);
    ~AboutDialog() override;

    // Completes a deferred load: afterwards the box is exactly as a load at
    // once would have left it. Does nothing when nothing is left.
    void finishLoad();
    bool isLoadFinished() const;

    // "Version major.minor.revision", from the build's version metadata.
    static QString versionLine();
    // The fixed notice of the terms of use.
    static QString releaseNotice();

    void acceptChanges();

    // Every way of ending the dialog (Esc, Enter) closes it, so the unload
    // step runs and the instance goes.
    void done(int result) override;
    // Finishes a deferred load before the box is first on screen.
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void loadWindow();
    void unloadWindow();
    void layOutControls();

    QPushButton *m_okButton = nullptr;
    QLabel *m_pictureLabel = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_descriptionLabel = nullptr;
    QLabel *m_versionLabel = nullptr;
    QLabel *m_copyrightLabel = nullptr;
    QLabel *m_trademarkLabel = nullptr;
    QPlainTextEdit *m_commentsField = nullptr;
    QFrame *m_separatorLine = nullptr;
    QLabel *m_releaseLabel = nullptr;

    bool m_unloading = false;
    const SessionState &m_state;
    bool m_loadPending = false;
};
