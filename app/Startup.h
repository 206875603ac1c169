#pragma once

class ChatSession;
class MainWindow;

// The program's start-up after QApplication exists: reads the settings into
// the session's state, creates SetupDialog, AboutDialog and MainWindow in that
// order, shows MainWindow and hands it the dialogs. Returns the window at once;
// the event loop runs the program. The session must outlive the windows.
MainWindow *startUp(ChatSession &session);
