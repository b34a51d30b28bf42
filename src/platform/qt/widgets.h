#pragma once
// Small builders the tool windows share: controls carry their names as
// objectName, so tests and the rest of the program find them by name.
#include <QString>

#include "platform/platform.h"

class QCloseEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace kestrow::platform {

QLabel* namedLabel(QWidget* parent, const char* name, const QString& text);
QPushButton* namedButton(QWidget* parent, const char* name, const QString& text);
// A borderless, read-only one-line box for status texts.
QLineEdit* statusBox(QWidget* parent, const char* name);

// The progress bar of a batch window ("progressBar"), showing 0..100%.
QProgressBar* batchProgressBar(QWidget* parent);
void showFraction(QProgressBar* bar, double fraction);

// The closing of a batch window: the close is held back and the question
// asked; OK ends the whole program, Cancel keeps the window.
void askToEndProgram(Platform& platform, QCloseEvent* e, const char* question);

}  // namespace kestrow::platform
