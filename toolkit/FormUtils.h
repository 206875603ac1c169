#pragma once

class QWidget;
class QLineEdit;
class QString;

// Moves `window` to the middle of its screen (negative positions stay as they are).
void centerWindow(QWidget *window);

// The offset that centres `windowSize` in `screenSize`: the difference halved,
// any fraction dropped toward zero (negative when the window is larger).
int centerOffset(int screenSize, int windowSize);

// Selects the whole text of `field`.
void selectAllText(QLineEdit *field);

// Empties the clipboard and puts `text` on it as plain text. Lines end the
// platform's way: CR LF, as the chat log keeps them, on Windows; LF elsewhere.
void setClipboardText(const QString &text);
