#pragma once

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class frmMain;

// The Setup dialog: account, password and server. Constructing it runs
// Form_Load; it is destroyed when it closes.
class frmSetup : public QDialog
{
    Q_OBJECT

public:
    explicit frmSetup(QWidget *parent = nullptr);
    ~frmSetup() override;

    // The 53 entries of the server list, in order.
    static QStringList ServerList();
    // An entry's (or a typed server's) address part: the text before the first blank.
    static QString AddressPart(const QString &entry);

    QGroupBox *fraSetup = nullptr;
    QLabel *lblUsername = nullptr;
    QLineEdit *txtUsername = nullptr;
    QLabel *lblPassword = nullptr;
    QLineEdit *txtPassword = nullptr;
    QLabel *lblServer = nullptr;
    QComboBox *cboServer = nullptr;
    QPushButton *cmdOk = nullptr;
    QPushButton *cmdCancel = nullptr;

    void cmdOk_Click();
    void cmdCancel_Click();
};
