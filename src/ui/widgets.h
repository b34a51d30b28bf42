#pragma once
// Small builders the tool windows share: controls carry their names as
// objectName, so tests and the rest of the program find them by name.
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "services/file_problem.h"

class QCloseEvent;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QTreeWidget;

namespace kestrow::ui {

// The shared services as one window uses them: when the program's dialogs are
// Qt's, this window gets dialogs of its own, owned by it (they open over it);
// other dialogs (the tests' scripted ones) are used as they are.
class WindowServices {
public:
    WindowServices(const platform::Platform& shared, QWidget* window);
    ~WindowServices();
    platform::Platform platform;

private:
    std::unique_ptr<platform::Dialogs> own_;
};

QLabel* namedLabel(QWidget* parent, const char* name, const QString& text);
QPushButton* namedButton(QWidget* parent, const char* name, const QString& text);
// A borderless, read-only one-line box for status texts.
QLineEdit* statusBox(QWidget* parent, const char* name);

class PathBox;

// One row of a folder box: the label "拖到或者选择目录", the path box taking
// drops, and its folder button, in columns 0 to 2 of the grid.
struct PathRow {
    PathBox* box;
    QPushButton* button;
};
PathRow addPathRow(QGridLayout* grid, int row, QWidget* parent, const char* labelName,
                   const char* boxName, const char* buttonName, const QString& buttonText);

// A batch window's start and stop buttons side by side (3 to 1), both 32
// pixels high, the stop button ("停止") off until a batch runs.
struct StartStopRow {
    QPushButton* start;
    QPushButton* stop;
    QHBoxLayout* layout;
};
StartStopRow startStopRow(QWidget* parent, const char* startName, const QString& startText,
                          const QString& startTip, const char* stopName, const QString& stopTip);

// Runs a batch from its window's start button. The window stays live while
// it runs: the start button is off and the stop button on until it ends,
// then the other way round.
void runWithStopButton(QPushButton* start, QPushButton* stop, const std::function<void()>& run);

// Moves a window to the centre of its screen (once, when it is first shown).
void centreOnScreen(QWidget* window);

// A folder button that keeps its choice: picks a folder starting at the
// box's, stores it under key in the settings file and puts it in the box.
void pickFolderInto(QLineEdit* box, platform::Dialogs& dialogs, const std::string& settingsFile,
                    const std::string& key);

// Sets the Tab order to the given widgets, in turn (top to bottom, left to
// right as the window lays them out, whatever order they were made in).
void chainTabs(std::initializer_list<QWidget*> widgets);

// The frame moved, and first shrunk when larger, to lie wholly inside area.
QRect fitInside(const QRect& frame, const QRect& area);
// Keeps a shown window wholly inside area (by default its screen's available
// geometry): a window too large is shrunk, below its layout's minimum size
// if it has to, and moved in.
void keepOnScreen(QWidget* window, const QRect& area);
void keepOnScreen(QWidget* window);

// The progress bar of a batch window ("progressBar"), showing 0..100%.
QProgressBar* batchProgressBar(QWidget* parent);
void showFraction(QProgressBar* bar, double fraction);

// The files a batch left unfinished, under the window's status. Hidden while
// there are none; a batch that left any opens it by itself, with a one-line
// summary beside the "详细信息" toggle and a table of path, step and reason
// (columns resizable, long texts elided and shown whole on hover).
class ProblemsPanel : public QWidget {
public:
    // what names the problem in the summary: "未完成", "留在原处".
    ProblemsPanel(QWidget* parent, const QString& what);
    void setProblems(const std::vector<FileProblem>& problems);

private:
    void setOpen(bool open);

    QString what_;
    QToolButton* button_;
    QLabel* summary_;
    QTreeWidget* list_;
};

// The closing of a batch window: the close is held back and the question
// asked; OK ends the whole program, Cancel keeps the window.
void askToEndProgram(platform::Platform& platform, QCloseEvent* e, const char* question);

}  // namespace kestrow::ui
