#pragma once

#include <QString>
#include <optional>

// Program-wide state. Read and written directly by the windows, the gateway
// client and the telnet console; everything runs on the UI thread.
extern QString strUniqueName;
extern QString strUsername;
extern QString strPassword;
extern QString strServer;
extern QString strChannel;
extern bool blnAlwaysOnTop;
extern bool blnTelnetLoggedIn;

// The program's single entry point after QApplication exists: reads the
// settings, creates frmSetup, frmAbout and frmMain in that order and shows
// frmMain. Returns at once; the event loop runs the program.
void Main();

// The folder that holds tervon.ini (see the .cpp for the fallback when the
// executable's folder is not writable). Tests point it at a scratch folder.
QString ProgramFolder();
void SetProgramFolderForTesting(const QString &folder);

// AddBackslash(ProgramFolder()) + "tervon.ini", built anew at every call.
QString SettingsPath();

// The application title, "Tervon": window captions and message-box titles.
QString AppTitle();
