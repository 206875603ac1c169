#pragma once

#include "app/PasswordStore.h"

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

// Main's first steps, without the forms: strUsername, strPassword (the
// credential store, else the file's old "Password" key) and strServer from
// the settings, then blnAlwaysOnTop and blnTelnetLoggedIn reset to false.
void ReadStartupSettings();

// The same without waiting for the credential store: the password is the
// file's old "Password" key (or empty) until ApplyStoredPassword brings the
// store's answer.
void ReadStartupSettingsFromFile();

// The credential store's late answer to start-up's request, made when
// strPassword was `asked`: taken unless strPassword has changed since (the
// user set one through Setup). Returns whether it was taken.
bool ApplyStoredPassword(const QString &asked, const std::optional<QString> &stored);

// The folder that holds tervon.ini (see the .cpp for the fallback when the
// executable's folder is not writable). Tests point it at a scratch folder;
// an empty folder restores the normal choice.
QString ProgramFolder();
void SetProgramFolderForTesting(const QString &folder);

// The choice ProgramFolder makes: `executableFolder` when it holds a
// tervon.ini or can be written to, otherwise `configFolder`.
QString ChooseProgramFolder(const QString &executableFolder, const QString &configFolder);

// AddBackslash(ProgramFolder()) + "tervon.ini", built anew at every call.
QString SettingsPath();

// The application title, "Tervon": window captions and message-box titles.
QString AppTitle();

// The Setup dialog's way to keep the password: into the credential store and,
// once it is safely there, out of the settings file (an old clear-text
// "Password" key is removed). On failure the file is left as it was.
PasswordSaveResult StorePassword(const QString &password);
