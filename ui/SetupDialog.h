#pragma once

#include "core/PasswordStore.h"

#include <QDialog>

#include <functional>

class ChatSession;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The Setup dialog: account, password and server. Constructing it runs
// loadWindow; it is destroyed when it closes.
class SetupDialog : public QDialog
{
    Q_OBJECT

public:
    // Start-up makes the dialog long before anyone can open it. There the
    // load takes its values as always, but the server list and the layout
    // (most of its cost) wait until finishLoad or the first showing.
    enum class LoadTime { Now, Deferred };

    // The session must outlive the dialog.
    explicit SetupDialog(ChatSession &session, QWidget *parent = nullptr, LoadTime loadTime = LoadTime::Now);
    ~SetupDialog() override;

    // Completes a deferred load: afterwards the dialog is exactly as a load
    // at once would have left it. Does nothing when nothing is left.
    void finishLoad();
    bool isLoadFinished() const;

    // The 53 entries of the server list, in order.
    static QStringList serverList();
    // An entry's (or a typed server's) address part: the text before the
    // first blank, the whole text when it has none.
    static QString addressPart(const QString &entry);

    // The disconnect question's text.
    static QString disconnectQuestion();

    // How OK keeps the password: storePassword (core/ProgramSettings.h) unless a test
    // puts a stand-in here; an empty function restores it.
    using PasswordStorer = std::function<PasswordSaveResult(const QString &)>;
    static void setPasswordStorerForTesting(PasswordStorer storer);

    // The stored password, which came after the load: it replaces `loaded`
    // in the field, unless the user has typed over that.
    void showStoredPassword(const QString &loaded, const QString &stored);

    void acceptChanges();
    void discardChanges();

    // Every way of ending the dialog (Esc, accept, reject) closes it, so the
    // unload step runs and the instance goes.
    void done(int result) override;
    // Finishes a deferred load before the dialog is first on screen.
    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadWindow();
    void unloadWindow();
    void selectAccountOnFocus();
    void selectPasswordOnFocus();
    void layOutControls();

    QGroupBox *m_setupGroup = nullptr;
    QLabel *m_accountLabel = nullptr;
    QLineEdit *m_accountField = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QLabel *m_serverLabel = nullptr;
    // Editable: a stored or typed server that is in no entry stays as its text.
    QComboBox *m_serverBox = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;

    ChatSession &m_session;
    bool m_unloading = false;
    bool m_loadPending = false;
    QString m_loadedServer; // the server as the load saw it
};
