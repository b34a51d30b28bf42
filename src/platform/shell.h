#pragma once
// Smaller OS services: clipboard, browser, download, system information,
// fonts, the skin engine and the end of the program.
#include <cstdint>
#include <functional>
#include <string>

namespace kestrow::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void clear() = 0;
    virtual void setText(const std::string& text) = 0;
};

class Browser {
public:
    virtual ~Browser() = default;
    // Opens a web address in the default browser; the result is not looked at.
    virtual void open(const std::string& url) = 0;
};

// What a download says when its body is longer than it may be. The one
// download is the game table's, a small archive.
inline std::string tooLargeText(std::uint64_t maxBytes) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    return "表格过大（超过 " +
           (maxBytes % kMiB == 0 && maxBytes > 0 ? std::to_string(maxBytes / kMiB) + " MB"
                                                 : std::to_string(maxBytes) + " 字节") +
           "）";
}

class Downloader {
public:
    virtual ~Downloader() = default;
    // Downloads url into the file; true on success. Blocks until done, or
    // until no data has come for timeoutMs. The bytes go to a work file
    // beside the file as they come (memory stays small), which takes the
    // file's name only when whole; a body of more than maxBytes fails with
    // tooLargeText(maxBytes) and leaves nothing.
    virtual bool download(const std::string& url, const std::string& file, int timeoutMs,
                          std::uint64_t maxBytes) = 0;
    // Why the last download failed, in words for the user ("" when unknown).
    virtual std::string lastError() const { return {}; }
};

class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    // Starts the platform's system information program; false when there is none.
    virtual bool start() = 0;
};

class FontRegistry {
public:
    virtual ~FontRegistry() = default;
    // Registers a private font file; the result is not looked at.
    virtual void addFontFile(const std::string& path) = 0;
};

// The look of all windows. A skin file holds a Qt style sheet.
class SkinEngine {
public:
    virtual ~SkinEngine() = default;
    virtual void attach() = 0;  // default look
    virtual void attachEx(const std::string& skinFile, const std::string& extra) = 0;
    virtual void setAero(int on) = 0;  // 1 transparent, 0 opaque
};

// Ends the whole program at once (the closing questions of the tool windows).
class Lifetime {
public:
    virtual ~Lifetime() = default;
    virtual void endProgram() = 0;
};

}  // namespace kestrow::platform
