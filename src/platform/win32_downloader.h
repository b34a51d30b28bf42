#pragma once
// Downloads on Windows with WinHTTP, for the command line and (on a thread
// of its own, platform/qt) the windows; the Linux program downloads with Qt
// Network. The file is written under a work name beside its own as the
// bytes come and takes its name only when whole.
#include <string>

#include "platform/shell.h"

namespace kestrow::platform {

class Win32Downloader : public Downloader {
public:
    bool download(const std::string& url, const std::string& file, int timeoutMs,
                  std::uint64_t maxBytes) override;
    std::string lastError() const override { return error_; }

private:
    std::string error_;
};

}  // namespace kestrow::platform
