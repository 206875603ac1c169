#pragma once

class QWidget;
class QLineEdit;

// Moves `form` to the middle of its screen (negative positions stay as they are).
void CenterForm(QWidget *form);

// Selects the whole text of `field`.
void SelectAllText(QLineEdit *field);
