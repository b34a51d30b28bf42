#pragma once
// Qt implementations of the platform services for the windowed program.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/platform.h"
#ifdef _WIN32
#include "platform/win32_downloader.h"
#endif

class QDialog;
#include <QWidget>

namespace kestrow::platform {

QString qs(const std::string& utf8);
std::string us(const QString& s);

// Message boxes and file dialogs owned by one window (none: the program's
// active window): each opens centred over its owner, application-modal, and
// above every window, so no window that stays on top can hide it.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    QWidget* owner() const { return owner_; }

    void message(const std::string& text, const std::string& title) override;
    bool confirm(const std::string& text, const std::string& title, Icon icon) override;
    bool askYesNo(const std::string& text, const std::string& title, bool defaultYes,
                  Icon icon) override;
    std::optional<std::string> pickFolder(const std::string& prompt,
                                          const std::string& startFolder) override;
    std::optional<std::string> pickSaveFile(const std::string& title, const std::string& suggested,
                                            const std::string& filterName,
                                            const std::string& pattern) override;
    std::optional<std::string> pickFile(const std::string& title, const std::string& startFolder,
                                        const std::string& filterName,
                                        const std::string& pattern) override;
    std::optional<std::size_t> chooseOne(const std::string& text, const std::string& title,
                                         const std::vector<std::string>& items) override;

private:
    int run(QDialog& dialog);
    QPointer<QWidget> owner_;
};

// Waits in a local event loop of its own, so every window stays live and a
// nested wait from a handler leaves the outer one untouched.
class QtEventPump : public EventPump {
public:
    void wait(int ms) override;
    void processEvents() override;
};

class QtClipboard : public Clipboard {
public:
    void clear() override;
    void setText(const std::string& text) override;
};

class QtBrowser : public Browser {
public:
    void open(const std::string& url) override;
};

#ifndef _WIN32
// timeoutMs limits silence: the download fails when no byte has come for
// that long, however long a steady download takes as a whole.
class QtDownloader : public Downloader {
public:
    bool download(const std::string& url, const std::string& file, int timeoutMs,
                  std::uint64_t maxBytes) override;
    std::string lastError() const override { return error_; }

private:
    std::string error_;
};
#endif

// Runs a blocking downloader on a thread of its own and waits for it with
// the windows drawn but closed to the user's input, as a download in the
// window's own thread would leave them.
class QtWaitingDownloader : public Downloader {
public:
    explicit QtWaitingDownloader(Downloader& inner) : inner_(inner) {}
    bool download(const std::string& url, const std::string& file, int timeoutMs,
                  std::uint64_t maxBytes) override;
    std::string lastError() const override { return inner_.lastError(); }

private:
    Downloader& inner_;
};

// The windows' downloader: Qt Network's on Linux; on Windows, where Qt is
// built without Network, WinHTTP's (as the command line's) on a thread.
class WindowDownloader : public Downloader {
public:
    bool download(const std::string& url, const std::string& file, int timeoutMs,
                  std::uint64_t maxBytes) override {
        return inner_.download(url, file, timeoutMs, maxBytes);
    }
    std::string lastError() const override { return inner_.lastError(); }

private:
#ifdef _WIN32
    Win32Downloader winhttp_;
    QtWaitingDownloader inner_{winhttp_};
#else
    QtDownloader inner_;
#endif
};

// Starts the system information program: msinfo32 on Windows, elsewhere the
// first of the desktops' ones found on the PATH.
class QtSystemInfo : public SystemInfo {
public:
    bool start() override;
};

class QtFontRegistry : public FontRegistry {
public:
    void addFontFile(const std::string& path) override;
};

// Skins are Qt style sheets applied to the whole application; aero makes
// every top-level window slightly transparent, also those opened later.
class QtSkinEngine : public QObject, public SkinEngine {
public:
    void attach() override;
    void attachEx(const std::string& skinFile, const std::string& extra) override;
    void setAero(int on) override;
    bool aero() const { return aero_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool aero_ = false;
    bool filtering_ = false;
};

// Ends the program at once: started tools are stopped first, so none is left
// behind, then beforeExit runs (the app stops its in-process jobs there), then
// the process exits without unwinding the running batch.
class QtLifetime : public Lifetime {
public:
    explicit QtLifetime(ProcessLauncher* launcher, std::function<void()> beforeExit = {})
        : launcher_(launcher), beforeExit_(std::move(beforeExit)) {}
    void endProgram() override;

private:
    ProcessLauncher* launcher_;
    std::function<void()> beforeExit_;
};

}  // namespace kestrow::platform
