#pragma once

#include <QDialog>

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

    QPushButton *cmdOk = nullptr;
    QLabel *picAbout = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblDescription = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblCopyright = nullptr;
    QLabel *lblTrademark = nullptr;
    QPlainTextEdit *txtComments = nullptr;
    QLabel *lblRelease = nullptr;
};
