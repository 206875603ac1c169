#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The About box. Constructing it runs Form_Load; it is destroyed when it closes.
class frmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit frmAbout(QWidget *parent = nullptr);
    ~frmAbout() override;

    // "Version major.minor.revision", from the build's version metadata.
    static QString VersionLine();
    // The fixed notice of the terms of use.
    static QString ReleaseNotice();

    QPushButton *cmdOk = nullptr;
    QLabel *picAbout = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblDescription = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblCopyright = nullptr;
    QLabel *lblTrademark = nullptr;
    QPlainTextEdit *txtComments = nullptr;
    QFrame *linSeperator = nullptr;
    QLabel *lblRelease = nullptr;

    void cmdOk_Click();

    // Every way of ending the dialog (Esc, Enter) closes it, so the unload
    // step runs and the instance goes.
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void Form_Load();
    void Form_Unload();
    void LayOut();

    bool m_unloading = false;
};
