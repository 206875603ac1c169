#pragma once

#include <QPointer>

class frmAbout;
class frmMain;
class frmSetup;

// The program's three forms. The dialogs are created by Main, destroyed when
// they close, and created anew (by the menu) at their next showing.
extern QPointer<frmSetup> frmSetupForm;
extern QPointer<frmAbout> frmAboutForm;
extern QPointer<frmMain> frmMainForm;
