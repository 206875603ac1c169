#pragma once

class QWidget;

// Puts `window` above all normal windows (onTop) or back among them. Only
// its place in the stacking order changes: it is not moved, resized, hidden
// or made anew. A child widget stands for its top-level window; a window not
// yet shown takes the setting when it is.
void setStaysOnTop(QWidget *window, bool onTop);

// Whether `window` (or the window of a child widget) stays on top.
bool staysOnTop(const QWidget *window);

// A window that stays on top (`ownerOnTop`) leaves the top band while its
// dialog is open; as the dialog closes, the owner (the dialog's parent) takes
// it back, unless the owner is no longer shown: it is closing itself.
void returnTopToOwner(const QWidget *dialog, bool ownerOnTop);
