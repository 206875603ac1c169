#pragma once

class ChatSession;

// The program's start-up after QApplication exists: reads the settings into
// the session's state, creates SetupDialog, AboutDialog and MainWindow in that order
// and shows MainWindow. Returns at once; the event loop runs the program. The
// session must outlive the forms.
void startUp(ChatSession &session);
