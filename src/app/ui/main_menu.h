#pragma once
// The main menu: five buttons, one per tool, and two menu entries. Each tool
// has one window, made at its first click and shown again at later ones.
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>

#include "ui/app_context.h"

namespace kestrow::app {

class MainMenu : public QMainWindow {
    Q_OBJECT
public:
    explicit MainMenu(ui::AppContext& ctx, QWidget* parent = nullptr);
    // The tool windows are top-level windows of their own: the menu that made
    // them deletes those still open.
    ~MainMenu() override;

    // The tool window of that object name ("Form1", "pifu", ...), made on first use.
    QWidget* showTool(const QString& name);
    QWidget* toolWindow(const QString& name) const;

private:
    ui::AppContext& ctx_;
    std::map<QString, QPointer<QWidget>> windows_;
};

// Makes the tool window of that object name.
QWidget* createToolWindow(const QString& name, ui::AppContext& ctx);

}  // namespace kestrow::app
