#pragma once

#include <QPointer>

class AboutDialog;
class MainWindow;
class SetupDialog;

// The program's three forms. The dialogs are created by Main, destroyed when
// they close, and created anew (by the menu) at their next showing.
extern QPointer<SetupDialog> frmSetupForm;
extern QPointer<AboutDialog> frmAboutForm;
extern QPointer<MainWindow> frmMainForm;
