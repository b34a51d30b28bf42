/*
 * Builds the search window and serves as the view its SearchTool reads from and writes to. Buttons
 * and the Enter key call the tool, which answers through setResults(). A left click in the result
 * box goes to resultClicked(), which asks linkClickAt() what was hit, selects it and passes it to
 * openLink(). The box counts UTF-16 units with one per line break, the logic UTF-8 bytes with CR
 * LF, so text and positions are converted at this border.
 */
#include "search/ui/search_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "platform/qt/qt_platform.h"
#include "ui/widgets.h"

namespace kestrow::search {

using platform::qs;
using platform::us;

ResultBox::ResultBox(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void ResultBox::mouseReleaseEvent(QMouseEvent* e) {
    QPlainTextEdit::mouseReleaseEvent(e);
    // Runs after the base class has finished with the release, since the callback reads the caret
    // and sets a new selection. The check matters because calling an empty std::function throws.
    if (e->button() == Qt::LeftButton && onClick) onClick();
}

SearchWindow::SearchWindow(ui::AppContext& ctx, QWidget* parent, int downloadTimeoutMs)
    : QWidget(parent), ctx_(ctx), services_(ctx.platform, this) {
    setObjectName("Form6");
    setWindowTitle(QStringLiteral("搜索"));
    // The tool receives this window as its view while searchBox_ and resultBox_ are still unset,
    // so neither view method may run until both exist.
    tool_ = std::make_unique<SearchTool>(ctx_.programFolder, services_.platform, *this,
                                         downloadTimeoutMs);

    auto* searchLabel = new QLabel(QStringLiteral("游戏ID或者游戏名称"), this);
    searchLabel->setObjectName("Label1");
    searchBox_ = new QLineEdit(this);
    searchBox_->setObjectName("Text1");
    searchBox_->setAccessibleName(searchLabel->text());
    auto* searchButton = new QPushButton(QStringLiteral("搜索"), this);
    searchButton->setObjectName("Command1");
    auto* updateButton = new QPushButton(QStringLiteral("更新下载表"), this);
    updateButton->setObjectName("Command2");
    auto* hintLabel = new QLabel(
        QStringLiteral(
            "点击链接自动使用默认浏览器打开链接，自动复制密码到剪贴板，到密码框右击黏贴即可。"),
        this);
    hintLabel->setObjectName("Label2");
    hintLabel->setWordWrap(true);
    resultBox_ = new ResultBox(this);
    resultBox_->setObjectName("Text2");
    resultBox_->setAccessibleName(QStringLiteral("搜索结果"));

    auto* row = new QHBoxLayout;
    row->addWidget(searchLabel);
    row->addWidget(searchBox_, 1);
    row->addWidget(searchButton);
    row->addWidget(updateButton);
    auto* top = new QVBoxLayout(this);
    top->addLayout(row);
    top->addWidget(hintLabel);
    top->addWidget(resultBox_, 1);

    connect(searchButton, &QPushButton::clicked, this, [this] { tool_->search(); });
    connect(searchBox_, &QLineEdit::returnPressed, this, [this] { tool_->search(); });
    connect(updateButton, &QPushButton::clicked, this, [this] { tool_->update(); });
    resultBox_->onClick = [this] { resultClicked(); };
    ui::scrollWhenTooSmall(this);
    resize(640, 460);
}

SearchWindow::~SearchWindow() = default;

std::string SearchWindow::searchText() { return us(searchBox_->text()); }

void SearchWindow::setResults(const std::string& text) {
    resultBox_->setPlainText(qs(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

std::string SearchWindow::resultText() const {
    // Undoes the line end change of setResults(), and reads the box afresh because the user can
    // edit it.
    return us(resultBox_->toPlainText().replace(u'\n', QStringLiteral("\r\n")));
}

void SearchWindow::resultClicked() {
    // The box keeps one character between lines; the logic counts CR LF, in
    // UTF-8 bytes. Positions are turned over both ways.
    const QString doc = resultBox_->toPlainText();
    const int pos = resultBox_->textCursor().position();
    const std::string text = resultText();
    // With "ab\n链接" and the caret at 4, the text before it becomes "ab\r\n链": 2 + 2 + 3 = 7 bytes.
    const std::size_t caret = us(doc.left(pos).replace(u'\n', QStringLiteral("\r\n"))).size();
    LinkClick click = linkClickAt(text, caret);
    if (!click.select) return;
    // Turns a byte range back into box units. In "ab\r\n链接" the second line starts at byte 4 and
    // is 6 long, giving start 3 and length 2. A range that cut a character or a CR LF pair would
    // miscount.
    auto units = [&text](std::size_t from, std::size_t n) {
        return int(QString::fromUtf8(text.data() + from, qsizetype(n))
                       .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                       .size());
    };
    const int start = units(0, click.start);
    const int length = units(click.start, click.length);
    QTextCursor cursor = resultBox_->textCursor();
    cursor.setPosition(start);
    // KeepAnchor leaves the anchor at start, so the move selects the range.
    cursor.setPosition(start + length, QTextCursor::KeepAnchor);
    resultBox_->setTextCursor(cursor);
    openLink(click, services_.platform);
}

}  // namespace kestrow::search
