#include "platform/qt/qt_platform.h"
#include "platform/path_rules.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#ifndef _WIN32
#include <QNetworkAccessManager>
#include <QNetworkReply>
#endif
#include <QProcess>
#include <QSaveFile>
#include <QScreen>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kestrow::platform {

QString qs(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}
std::string us(const QString& s) { return s.toUtf8().toStdString(); }

namespace {

QMessageBox::Icon qtIcon(Icon icon) {
    switch (icon) {
        case Icon::Question: return QMessageBox::Question;
        case Icon::Information: return QMessageBox::Information;
        case Icon::Warning: return QMessageBox::Warning;
        case Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

namespace {

// The window a dialog belongs to: its owner while that is shown, else the
// window the user works in.
QWidget* ownerWindow(QWidget* owner) {
    // A hidden owner is passed over, since a dialog centred on it would appear beside nothing the
    // user can see.
    if (owner && owner->isVisible()) return owner->window();
    if (QWidget* w = QApplication::activeWindow()) return w;
    return nullptr;
}

// A message box with a title bar that holds only the close button (no
// minimise or maximise for a question), at least as wide as its title with
// the frame's buttons, so the title bar never cuts the title off.
void fitTitle(QMessageBox& box) {
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint);
    // A title 200 pixels wide asks for 200 * 3 / 2 + 120 = 420 pixels.
    const int wanted = box.fontMetrics().horizontalAdvance(box.windowTitle()) * 3 / 2 + 120;
    // A message box takes its size from its layout, so a plain resize would not last. A spacer
    // without height, in a new last row across all columns, forces the width from inside.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

int QtDialogs::run(QDialog& dialog) {
    QWidget* owner = ownerWindow(owner_);
    // The flags are passed along because setParent without them would turn the dialog into an
    // embedded child of the owner instead of a window.
    if (owner && dialog.parentWidget() != owner) dialog.setParent(owner, dialog.windowFlags());
    // Owned, application-modal, and in the layer of windows that stay on top:
    // a window kept above the others (the skin window) cannot cover it.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (QIcon icon = QApplication::windowIcon(); !icon.isNull()) dialog.setWindowIcon(icon);
    // The dialog has not been shown yet, so its size must be settled here before the position can
    // be worked out from it.
    dialog.adjustSize();
    QRect frame(QPoint(0, 0), dialog.size());
    if (owner)
        frame.moveCenter(owner->frameGeometry().center());
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        frame.moveCenter(screen->availableGeometry().center());
    if (QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // std::clamp needs its lower bound not above its upper one. For a dialog 2000 wide on a
        // screen from 0 to 1919 the upper bound would be -81; max raises it to 0, so the left edge
        // stays visible and the right one runs over.
        frame.moveLeft(std::clamp(frame.left(), area.left(),
                                  std::max(area.left(), area.right() - frame.width())));
        frame.moveTop(std::clamp(frame.top(), area.top(),
                                 std::max(area.top(), area.bottom() - frame.height())));
    }
    dialog.move(frame.topLeft());
    return dialog.exec();
}

void QtDialogs::message(const std::string& text, const std::string& title) {
    QMessageBox box(QMessageBox::NoIcon, qs(title), qs(text), QMessageBox::Ok);
    fitTitle(box);
    run(box);
}

bool QtDialogs::confirm(const std::string& text, const std::string& title, Icon icon) {
    QMessageBox box(qtIcon(icon), qs(title), qs(text), QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    fitTitle(box);
    // Closing the box or pressing Escape counts as Cancel and gives false.
    return run(box) == QMessageBox::Ok;
}

bool QtDialogs::askYesNo(const std::string& text, const std::string& title, bool defaultYes,
                         Icon icon) {
    QMessageBox box(qtIcon(icon), qs(title), qs(text), QMessageBox::Yes | QMessageBox::No);
    // Only chooses the button Enter presses; closing the box still answers No, even with
    // defaultYes.
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    fitTitle(box);
    return run(box) == QMessageBox::Yes;
}

// A list of the items under the text, the first chosen; OK takes the one
// chosen (a double click too), Cancel none.
std::optional<std::size_t> QtDialogs::chooseOne(const std::string& text, const std::string& title,
                                                const std::vector<std::string>& items) {
    QDialog dialog;
    dialog.setObjectName("chooseOneDialog");
    dialog.setWindowTitle(qs(title));
    auto* list = new QListWidget(&dialog);
    list->setObjectName("chooseOneList");
    for (const auto& item : items) list->addItem(qs(item));
    list->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(qs(text), &dialog);
    label->setWordWrap(true);
    layout->addWidget(label);
    layout->addWidget(list);
    layout->addWidget(buttons);
    // Wide enough for the longest item, up to most of the screen.
    int width = list->sizeHintForColumn(0) + 2 * list->frameWidth() + 24;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() * 4 / 5);
    list->setMinimumWidth(width);
    if (run(dialog) != QDialog::Accepted || list->currentRow() < 0) return std::nullopt;
    return static_cast<std::size_t>(list->currentRow());
}

// Qt's own file dialogs: unlike a desktop's native one, they take the owner,
// the modality and the stacking above windows that stay on top.
std::optional<std::string> QtDialogs::pickFolder(const std::string& prompt,
                                                 const std::string& startFolder) {
    QFileDialog dialog(nullptr, qs(prompt), qs(startFolder));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Cancelling and an empty selection both come back as nullopt, so a caller never receives an
    // empty path.
    if (run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    QString dir = dialog.selectedFiles().constFirst();
    if (dir.isEmpty()) return std::nullopt;
    return us(dir);
}

std::optional<std::string> QtDialogs::pickFile(const std::string& title,
                                               const std::string& startFolder,
                                               const std::string& filterName,
                                               const std::string& pattern) {
    QString filter = qs(filterName);
    // Qt reads the patterns from the parentheses: "Text" with "*.txt" becomes "Text (*.txt)". A
    // name that already has a "(" is taken to carry its own patterns.
    if (!pattern.empty() && filter.indexOf('(') < 0) filter += " (" + qs(pattern) + ")";
    QFileDialog dialog(nullptr, qs(title), qs(startFolder), filter);
    // ReadOnly takes renaming, deleting and creating folders out of the dialog, which is only
    // meant to choose a file.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.selectNameFilter(filter);
    if (run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    QString file = dialog.selectedFiles().constFirst();
    if (file.isEmpty()) return std::nullopt;
    return us(file);
}

std::optional<std::string> QtDialogs::pickSaveFile(const std::string& title,
                                                   const std::string& suggested,
                                                   const std::string& filterName,
                                                   const std::string& pattern) {
    QString filter = qs(filterName);
    if (!pattern.empty() && filter.indexOf('(') < 0) filter += " (" + qs(pattern) + ")";
    QFileDialog dialog(nullptr, qs(title), qs(suggested), filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // In save mode Qt itself asks before an existing file is chosen, and AnyFile below allows a
    // name that does not exist yet.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectNameFilter(filter);
    if (run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    QString file = dialog.selectedFiles().constFirst();
    if (file.isEmpty()) return std::nullopt;
    return us(file);
}

void QtEventPump::wait(int ms) {
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A negative time counts as 0, which still goes through the event loop before returning. The
    // precise timer type avoids the few percent of drift Qt's default one allows.
    timer.start(ms < 0 ? 0 : ms);
    loop.exec();
}

void QtEventPump::processEvents() { QCoreApplication::processEvents(); }

void QtClipboard::clear() {
    if (auto* cb = QGuiApplication::clipboard()) cb->clear();
}

void QtClipboard::setText(const std::string& text) {
    if (auto* cb = QGuiApplication::clipboard()) cb->setText(qs(text));
}

// Link texts come from table lines ("链接：ADDRESS 密码：CODE") and often carry
// the blank before the code; like the system's own open, spaces at the ends
// are not part of the address.
void QtBrowser::open(const std::string& url) { QDesktopServices::openUrl(QUrl(qs(url).trimmed())); }

#ifndef _WIN32
bool QtDownloader::download(const std::string& url, const std::string& file, int timeoutMs,
                            std::uint64_t maxBytes) {
    error_.clear();
    QUrl u(qs(url));
    if (!u.isValid() || u.isEmpty() || u.scheme().isEmpty()) {
        error_ = "下载地址无效：" + url;
        return false;
    }
    // The bytes go to a work file beside the file as they come; it takes
    // the file's name only when the whole body is there.
    QSaveFile out(qs(file));
    if (!out.open(QIODevice::WriteOnly)) {
        error_ = "无法写入 " + platform::displayPath(file) + "：" + us(out.errorString());
        return false;
    }
    QNetworkAccessManager nam;
    QNetworkRequest req(u);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = nam.get(req);
    // Qt keeps at most this much of the body in memory before it is written.
    reply->setReadBufferSize(qint64{1} << 20);
    QEventLoop loop;
    // The limit is on silence: every byte that arrives starts it again.
    QTimer silence;
    silence.setSingleShot(true);
    bool silent = false, tooLarge = false, unwritten = false;
    std::uint64_t got = 0;
    auto take = [&] {
        const QByteArray piece = reply->readAll();
        got += static_cast<std::uint64_t>(piece.size());
        if (got > maxBytes) {
            tooLarge = true;
            reply->abort();
        } else if (out.write(piece) != piece.size()) {
            unwritten = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::readyRead, &silence, [&] {
        take();
        silence.start(timeoutMs);
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &silence, [&] {
        // A body that says beforehand it is too long is not read at all.
        bool known = false;
        const qulonglong length =
            reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&known);
        if (known && length > maxBytes) {
            tooLarge = true;
            reply->abort();
            return;
        }
        silence.start(timeoutMs);
    });
    QObject::connect(&silence, &QTimer::timeout, reply, [&] {
        silent = true;
        reply->abort();
    });
    silence.start(timeoutMs);
    // The download blocks the window: only the network's own events run.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    silence.stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool ok = !silent && !tooLarge && !unwritten && reply->error() == QNetworkReply::NoError;
    if (ok) {
        take();
        ok = !tooLarge && !unwritten;
    }
    if (tooLarge)
        error_ = tooLargeText(maxBytes);
    else if (unwritten)
        error_ = "无法写入 " + platform::displayPath(file) + "：" + us(out.errorString());
    else if (silent)
        error_ = "连续 " + std::to_string((timeoutMs + 999) / 1000) + " 秒没有收到数据";
    else if (status >= 300)
        error_ = "服务器回应 " + std::to_string(status);
    else if (!ok)
        error_ = us(reply->errorString());
    reply->deleteLater();
    if (!ok) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        error_ = "无法写入 " + platform::displayPath(file) + "：" + us(out.errorString());
        return false;
    }
    return true;
}

#endif

bool QtWaitingDownloader::download(const std::string& url, const std::string& file, int timeoutMs,
                                   std::uint64_t maxBytes) {
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread worker([&] {
        ok = inner_.download(url, file, timeoutMs, maxBytes);
        done.store(true);
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done.load()) loop.quit();
    });
    poll.start(20);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    return ok;
}

bool QtSystemInfo::start() {
#ifdef _WIN32
    static const char* const candidates[] = {"msinfo32"};
#else
    static const char* const candidates[] = {"hardinfo", "kinfocenter", "gnome-system-monitor",
                                             "mate-system-monitor", "xfce4-taskmanager"};
#endif
    for (const char* name : candidates) {
        QString exe = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!exe.isEmpty() && QProcess::startDetached(exe, {})) return true;
    }
    return false;
}

void QtFontRegistry::addFontFile(const std::string& path) {
    QFontDatabase::addApplicationFont(qs(path));
}

void QtSkinEngine::attach() {
    // The cast gives null when there is no widget application, and then nothing is done. An empty
    // sheet brings back the plain look.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(QString());
}

void QtSkinEngine::attachEx(const std::string& skinFile, const std::string&) {
    QFile f(qs(skinFile));
    if (!f.open(QIODevice::ReadOnly)) return;  // the current look stays
    QString sheet = QString::fromUtf8(f.readAll());
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(sheet);
}

void QtSkinEngine::setAero(int on) {
    aero_ = on != 0;
    // The filter is installed once, however often the setting changes; it reads aero_ at each
    // event, so windows shown later get the current value. Those that exist already are changed by
    // the loop below.
    if (!filtering_) {
        QCoreApplication::instance()->installEventFilter(this);
        filtering_ = true;
    }
    for (QWidget* w : QApplication::topLevelWidgets()) w->setWindowOpacity(aero_ ? 0.9 : 1.0);
}

bool QtSkinEngine::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        if (auto* w = qobject_cast<QWidget*>(watched); w && w->isWindow())
            w->setWindowOpacity(aero_ ? 0.9 : 1.0);
    }
    // False passes the event on; true would keep windows from handling their own events.
    return false;
}

void QtLifetime::endProgram() {
    // Started tools end with the program; a running in-process job stops
    // between two blocks and removes the file it was writing.
    if (launcher_) launcher_->terminateAll();
    if (beforeExit_) beforeExit_();
    // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output is
    // written out here. Cleanup that must happen belongs before this point.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace kestrow::platform
