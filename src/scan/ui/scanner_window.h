#pragma once
// The scanner window: the folder box and scan button, the background-delete
// option, the two delete buttons, the count, status and current-file boxes,
// the list of modules with hits and the box with a clicked entry's patterns.
// The logic is Scanner.
//
// What the module scan's findings do to this window:
//   before a module is read  its path shows in Text4;
//   a hit                    when Check7 ("后台自动删除") is not ticked, the path
//                            is added to List1 and CR LF + path + "=" + label
//                            to the hit lines; when it is ticked, nothing is
//                            listed or recorded;
//   a module done            the count rises and shows in Text5; with Check7
//                            ticked and a hit, the module is deleted (a failed
//                            deletion is ignored); a module without hits is
//                            never deleted;
//   after every file         List1 is tidied of duplicate entries, module or
//                            not.
// Check7 is read at each of these moments, so a change during a scan applies
// from the next module on.
#include <QWidget>
#include <memory>

#include "scan/scanner.h"
#include "ui/app_context.h"
#include "ui/widgets.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;

namespace kestrow::ui {
class BatchThread;
}

namespace kestrow::scan {

class ScannerWindow : public QWidget, public ScannerView {
    Q_OBJECT
public:
    explicit ScannerWindow(ui::AppContext& ctx, QWidget* parent = nullptr);
    ~ScannerWindow() override;

    // ScannerView
    EntryList& list() override;
    bool autoDelete() override;
    void setFolder(const std::string& text) override;
    void setStatus(const std::string& text) override;
    void setCurrentFile(const std::string& text) override;
    void setScannedCount(const std::string& text) override;
    void setScanned(int modules, std::uint64_t bytes) override;
    void setRunning(bool running) override;

    Scanner& scanner() { return *scanner_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    class ListModel;
    void scanClicked();                        // Command1
    void entryClicked(QListWidgetItem* item);  // List1

    ui::AppContext& ctx_;
    ui::WindowServices services_;             // before the logic that uses it
    ui::BatchThread* batch_;                  // the scan runs there, the window stays free
    std::unique_ptr<ScannerView> batchView_;  // this window, as the scan reaches it
    std::unique_ptr<Scanner> scanner_;
    std::unique_ptr<ListModel> model_;
    QLineEdit* folderBox_;     // Text1
    QPushButton* scanButton_;  // Command1
    QPushButton* stopButton_;  // CommandStop
    QLabel* scanned_;
    QCheckBox* autoDeleteCheck_;      // Check7
    QLineEdit* countBox_;             // Text5
    QLineEdit* statusBox_;            // Text3
    QPlainTextEdit* currentFileBox_;  // Text4
    QListWidget* entryList_;          // List1
    QPlainTextEdit* patternsBox_;     // Text2
};

}  // namespace kestrow::scan
