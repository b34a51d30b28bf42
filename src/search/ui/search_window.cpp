#include "search/ui/search_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "platform/qt/qt_platform.h"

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
    if (e->button() == Qt::LeftButton && onClick) onClick();
}

SearchWindow::SearchWindow(app::AppContext& ctx, QWidget* parent, int downloadTimeoutMs)
    : QWidget(parent), ctx_(ctx), services_(ctx.platform, this) {
    setObjectName("Form6");
    setWindowTitle(QStringLiteral("搜索"));
    tool_ = std::make_unique<SearchTool>(ctx_.programFolder, services_.platform, *this,
                                         downloadTimeoutMs);

    auto* label1 = new QLabel(QStringLiteral("游戏ID或者游戏名称"), this);
    label1->setObjectName("Label1");
    text1_ = new QLineEdit(this);
    text1_->setObjectName("Text1");
    auto* command1 = new QPushButton(QStringLiteral("搜索"), this);
    command1->setObjectName("Command1");
    auto* command2 = new QPushButton(QStringLiteral("更新下载表"), this);
    command2->setObjectName("Command2");
    auto* label2 = new QLabel(
        QStringLiteral("点击链接自动使用默认浏览器打开链接，自动复制密码到剪贴板，到密码框右击黏贴即可。"),
        this);
    label2->setObjectName("Label2");
    label2->setWordWrap(true);
    text2_ = new ResultBox(this);
    text2_->setObjectName("Text2");

    auto* row = new QHBoxLayout;
    row->addWidget(label1);
    row->addWidget(text1_, 1);
    row->addWidget(command1);
    row->addWidget(command2);
    auto* top = new QVBoxLayout(this);
    top->addLayout(row);
    top->addWidget(label2);
    top->addWidget(text2_, 1);

    connect(command1, &QPushButton::clicked, this, [this] { tool_->search(); });
    connect(text1_, &QLineEdit::returnPressed, this, [this] { tool_->search(); });
    connect(command2, &QPushButton::clicked, this, [this] { tool_->update(); });
    text2_->onClick = [this] { text2Clicked(); };
    resize(640, 460);
}

SearchWindow::~SearchWindow() = default;

std::string SearchWindow::searchText() { return us(text1_->text()); }

void SearchWindow::setResults(const std::string& text) {
    text2_->setPlainText(qs(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

std::string SearchWindow::resultText() const {
    return us(text2_->toPlainText().replace(u'\n', QStringLiteral("\r\n")));
}

void SearchWindow::text2Clicked() {
    // The box keeps one character between lines; the logic counts CR LF, in
    // UTF-8 bytes. Positions are turned over both ways.
    const QString doc = text2_->toPlainText();
    const int pos = text2_->textCursor().position();
    const std::string text = resultText();
    const std::size_t caret =
        us(doc.left(pos).replace(u'\n', QStringLiteral("\r\n"))).size();
    LinkClick click = linkClickAt(text, caret);
    if (!click.select) return;
    auto units = [&text](std::size_t from, std::size_t n) {
        return int(QString::fromUtf8(text.data() + from, qsizetype(n))
                       .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                       .size());
    };
    const int start = units(0, click.start);
    const int length = units(click.start, click.length);
    QTextCursor cursor = text2_->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(start + length, QTextCursor::KeepAnchor);
    text2_->setTextCursor(cursor);
    openLink(click, services_.platform);
}

}  // namespace kestrow::search
