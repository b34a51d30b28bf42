#pragma once
// The preview of a conversion batch: a table of its packages (icon, title,
// TITLE_ID, category, version, size, the folder each becomes, what the
// batch will do, the install rules' grade), sortable by any column, with
// the summary under it. 开始转换 closes it with the batch to run: the files
// it shows.
#include <QDialog>
#include <string>
#include <vector>

#include "convert/preview.h"

class QTableWidget;

namespace kestrow::convert {

class PreviewDialog : public QDialog {
    Q_OBJECT
public:
    // canCheck: a 先检查 button is offered (the health check is at hand).
    PreviewDialog(const BatchPlan& plan, QWidget* parent = nullptr, bool canCheck = false);
    // The files the table shows, in the batch's order.
    const std::vector<std::string>& shown() const { return shown_; }
    // True when it was closed with 先检查: the health check is to run on
    // the files it shows.
    bool checkFirst() const { return checkFirst_; }

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void fitColumns();

    QTableWidget* table_;
    std::vector<std::string> shown_;
    bool checkFirst_ = false;
    bool placed_ = false;
    std::vector<int> natural_;  // each column's width for its contents, but 说明's
};

}  // namespace kestrow::convert
