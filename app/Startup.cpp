#include "app/basMain.h"

#include "ui/Forms.h"
#include "ui/frmAbout.h"
#include "ui/frmMain.h"
#include "ui/frmSetup.h"

// Apart from the rest of basMain so that code using only the program-wide
// state links without the windows.
void Main()
{
    ReadStartupSettings();
    // Each constructor runs its form's load; frmMain's shows the window.
    frmSetupForm = new frmSetup;
    frmAboutForm = new frmAbout;
    frmMainForm = new frmMain;
    frmMainForm->show();
}
