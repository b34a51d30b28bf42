#include "platform/qt/qt_platform.h"

#include "services/archive_job.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace kestrow::platform {

QString qs(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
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

void QtDialogs::message(const std::string& text, const std::string& title) {
    QMessageBox box(QMessageBox::NoIcon, qs(title), qs(text), QMessageBox::Ok);
    box.exec();
}

bool QtDialogs::confirm(const std::string& text, const std::string& title, Icon icon) {
    QMessageBox box(qtIcon(icon), qs(title), qs(text), QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

bool QtDialogs::askYesNo(const std::string& text, const std::string& title, bool defaultYes,
                         Icon icon) {
    QMessageBox box(qtIcon(icon), qs(title), qs(text), QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> QtDialogs::pickFolder(const std::string& prompt) {
    QString dir = QFileDialog::getExistingDirectory(nullptr, qs(prompt));
    if (dir.isEmpty()) return std::nullopt;
    return us(dir);
}

std::optional<std::string> QtDialogs::pickFile(const std::string& title,
                                               const std::string& startFolder,
                                               const std::string& filterName,
                                               const std::string& pattern) {
    QString filter = qs(filterName);
    if (!pattern.empty() && filter.indexOf('(') < 0) filter += " (" + qs(pattern) + ")";
    QString file = QFileDialog::getOpenFileName(nullptr, qs(title), qs(startFolder), filter,
                                                nullptr, QFileDialog::ReadOnly);
    if (file.isEmpty()) return std::nullopt;
    return us(file);
}

void QtEventPump::wait(int ms) {
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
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
void QtBrowser::open(const std::string& url) {
    QDesktopServices::openUrl(QUrl(qs(url).trimmed()));
}

bool QtDownloader::download(const std::string& url, const std::string& file, int timeoutMs) {
    QUrl u(qs(url));
    if (!u.isValid() || u.isEmpty()) return false;
    QNetworkAccessManager nam;
    QNetworkRequest req(u);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                     QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = nam.get(req);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    limit.start(timeoutMs);
    // The download blocks the window: only the network's own events run.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    bool ok = reply->error() == QNetworkReply::NoError;
    QByteArray data = ok ? reply->readAll() : QByteArray();
    reply->deleteLater();
    if (!ok) return false;
    QSaveFile out(qs(file));
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.write(data);
    return out.commit();
}

bool QtSystemInfo::start() {
    static const char* const candidates[] = {"hardinfo", "kinfocenter", "gnome-system-monitor",
                                             "mate-system-monitor", "xfce4-taskmanager"};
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
    return false;
}

void QtLifetime::endProgram() {
    // Started tools end with the program; a running in-process job stops
    // between two blocks and removes the file it was writing.
    if (launcher_) launcher_->terminateAll();
    archive::detail::stopAllJobs(3000);
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace kestrow::platform
