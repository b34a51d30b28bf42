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
    PreviewDialog(const BatchPlan& plan, QWidget* parent = nullptr);
    // The files the table shows, in the batch's order.
    const std::vector<std::string>& shown() const { return shown_; }

private:
    QTableWidget* table_;
    std::vector<std::string> shown_;
};

}  // namespace kestrow::convert
