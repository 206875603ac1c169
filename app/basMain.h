#pragma once

class ChatSession;

// The program's start-up after QApplication exists: reads the settings into
// the session's state, creates frmSetup, frmAbout and frmMain in that order
// and shows frmMain. Returns at once; the event loop runs the program. The
// session must outlive the forms.
void Main(ChatSession &session);
