/*
 * Defines the shared form pointers, each reading null once its form is destroyed.
 */
#include "ui/Forms.h"

#include "ui/frmAbout.h"
#include "ui/frmMain.h"
#include "ui/frmSetup.h"

QPointer<frmSetup> frmSetupForm;
QPointer<frmAbout> frmAboutForm;
QPointer<frmMain> frmMainForm;
