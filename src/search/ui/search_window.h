#pragma once
// The search window: the search box and button, the table update button, the
// hint and the result box, where a click on a download line opens its link.
#include <QPlainTextEdit>
#include <QWidget>
#include <functional>
#include <memory>

#include "search/search.h"
#include "ui/app_context.h"
#include "ui/widgets.h"

class QLineEdit;

namespace kestrow::search {

// Text2: several lines, both scroll bars, editable; reports each left click
// once the caret has moved to where the user clicked.
class ResultBox : public QPlainTextEdit {
public:
    explicit ResultBox(QWidget* parent = nullptr);
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

class SearchWindow : public QWidget, public SearchView {
public:
    explicit SearchWindow(ui::AppContext& ctx, QWidget* parent = nullptr,
                          int downloadTimeoutMs = kDownloadTimeoutMs);
    ~SearchWindow() override;

    // SearchView
    std::string searchText() override;
    void setResults(const std::string& text) override;

    // The result box's text as the logic sees it: lines end in CR LF.
    std::string resultText() const;
    // A click in Text2 at its current caret position.
    void resultClicked();
    SearchTool& tool() { return *tool_; }

private:
    ui::AppContext& ctx_;
    ui::WindowServices services_;  // before the logic that uses it
    std::unique_ptr<SearchTool> tool_;
    QLineEdit* searchBox_;  // Text1
    ResultBox* resultBox_;  // Text2
};

}  // namespace kestrow::search
