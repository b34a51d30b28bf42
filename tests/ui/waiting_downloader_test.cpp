// The windows' wait for a blocking download run on a thread of its own (the
// Windows downloader, WinHTTP's): the windows keep drawing while it runs,
// and its answer and reason come through as they are.
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/qt/qt_platform.h"

namespace kestrow::platform {
namespace {

class SlowDownloader : public Downloader {
public:
    bool result = true;
    std::string reason;
    std::string asked;
    std::thread::id thread;

    bool download(const std::string& url, const std::string& file, int timeoutMs,
                  std::uint64_t maxBytes) override {
        thread = std::this_thread::get_id();
        asked = url + " " + file + " " + std::to_string(timeoutMs) + " " + std::to_string(maxBytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return result;
    }
    std::string lastError() const override { return reason; }
};

TEST(WaitingDownloaderTest, EventsRunWhileItDownloadsAndItsAnswerComesThrough) {
    for (bool ok : {true, false}) {
        SlowDownloader slow;
        slow.result = ok;
        slow.reason = ok ? "" : "服务器回应 500";
        QtWaitingDownloader waiting(slow);
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(20);
        EXPECT_EQ(waiting.download("http://127.0.0.1/t.zip", "表/t.zip", 5000, 4096), ok);
        EXPECT_NE(slow.thread, std::this_thread::get_id());
        EXPECT_EQ(slow.asked, "http://127.0.0.1/t.zip 表/t.zip 5000 4096");
        // A 20 ms timer over a 300 ms download: the window's own events ran.
        EXPECT_GT(ticks, 3);
        EXPECT_EQ(waiting.lastError(), slow.reason);
    }
}

}  // namespace
}  // namespace kestrow::platform
