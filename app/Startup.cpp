#include "app/basMain.h"

#include "ui/Forms.h"
#include "ui/frmAbout.h"
#include "ui/frmMain.h"
#include "ui/frmSetup.h"

#include <QApplication>
#include <QLineEdit>

// Apart from the rest of basMain so that code using only the program-wide
// state links without the windows.
void Main()
{
    // The credential store can take long or never answer, so the window does
    // not wait for it: the request goes out first, the forms are made at
    // once, and the answer replaces the file's fallback when it comes.
    ReadStartupSettingsFromFile();
    const QString asked = strPassword;
    LoadStoredPasswordLater(qApp, [asked](const std::optional<QString> &stored) {
        if (!ApplyStoredPassword(asked, stored))
            return;
        // A Setup dialog made before the answer still shows the old value,
        // unless the user has typed over it.
        if (frmSetupForm && frmSetupForm->txtPassword->text() == asked)
            frmSetupForm->txtPassword->setText(strPassword);
    });
    // Each constructor runs its form's load; frmMain's shows the window.
    frmSetupForm = new frmSetup;
    frmAboutForm = new frmAbout;
    frmMainForm = new frmMain;
    frmMainForm->show();
}
