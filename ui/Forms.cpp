/*
 * Defines the shared form pointers, which turn null when their form is destroyed.
 */
#include "ui/Forms.h"

#include "ui/AboutDialog.h"
#include "ui/MainWindow.h"
#include "ui/SetupDialog.h"

QPointer<SetupDialog> frmSetupForm;
QPointer<AboutDialog> frmAboutForm;
QPointer<MainWindow> frmMainForm;
