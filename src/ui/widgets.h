#pragma once
// Small builders the tool windows share: controls carry their names as
// objectName, so tests and the rest of the program find them by name.
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "services/file_problem.h"

class QCloseEvent;
class QComboBox;
class QFontMetrics;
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
// A borderless, read-only one-line box for status texts; what, its name for
// screen readers (the label beside it says the same to the eye).
QLineEdit* statusBox(QWidget* parent, const char* name, const QString& what);

class PathBox;

// One row of a folder box: the label "拖到或者选择目录", the path box taking
// drops, and its folder button, in columns 0 to 2 of the grid. The box takes
// the button's text as its name for screen readers and keeps a useful width
// however narrow the window gets.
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

// A batch window's buttons while a batch runs (the window stays live): the
// start button off and the stop button on, with the focus; when it is not
// running the other way round (the focus back on the start button when it
// was on the stop button).
void showRunning(QPushButton* start, QPushButton* stop, bool running);
// Esc in window presses stop while it is on (startStopRow does this).
void escapeStops(QWidget* window, QPushButton* stop);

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

// Puts the window's laid-out content in a frameless scroll area filling the
// window: on a screen too small for the window (a scale factor of 2 on a
// small screen) the window is shrunk into the screen and its controls keep
// their size, reached by scrolling, rather than being squeezed and cut. The
// window asks for its content's size, and at least its content's minimum
// while the screen has room for it. Call once its layout is complete.
void scrollWhenTooSmall(QWidget* window);
// The least height of the window's content, the part that would scroll
// included (the window's own minimum where it does not scroll).
int contentMinimumHeight(const QWidget* window);

// Moves window beside anchor (to its right, else to its left, top edges
// level), within the screen's room; when neither side has room, below it.
void placeBeside(QWidget* window, const QWidget* anchor);

// The progress bar of a batch window ("progressBar"), showing 0..100%.
QProgressBar* batchProgressBar(QWidget* parent);
// Widens box's list to its widest item: the list is only as wide as the box
// otherwise, and a longer item shows cut in the middle.
void listShowsItemsWhole(QComboBox* box);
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
    // Gives the window back the height it had before the list made it grow.
    void shrinkBack();
    // Notes the window's height before the panel or its list makes it grow.
    void rememberHeight();
    void relayout();
    // The list's height for rows whole rows, and the whole rows a height
    // holds (at least one), header and frame counted.
    int rowHeight() const;
    int heightForRows(int rows) const;
    int rowsWithin(int height) const;

    QString what_;
    int heightBefore_ = -1;  // the window's height before the list grew it
    QToolButton* button_;
    QLabel* summary_;
    QTreeWidget* list_;
};

// path elided to fit width: the folder part goes first, in its middle
// ("/home/me/…/Games/A GAME.vpk"), so the file name stays whole as long as
// it fits on its own; only then is the name itself elided in its middle.
QString elidePath(const QString& path, const QFontMetrics& metrics, int width);

// Shows a column of paths elided as elidePath does.
class PathDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The closing of a batch window: the close is held back and the question
// asked; OK ends the whole program, Cancel keeps the window.
void askToEndProgram(platform::Platform& platform, QCloseEvent* e, const char* question);

}  // namespace kestrow::ui
