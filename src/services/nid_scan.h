#pragma once
// The module scan: every EBOOT.BIN and SUPRX module below a folder is read once
// and tested for the stored forms of three dangerous system-function NIDs.
//
// The walk, the name test, the reading and the pattern test are shared by
// everything that scans; each caller reports through its own ScanReporter.
// The conversion's (ConversionScanReporter below) builds its ScanReport text,
// one block per module with hits, and never deletes anything.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::platform {
class EventPump;
}

namespace kestrow::nid {

// One dangerous NID: its stored bytes written as hex text, and the label the
// user sees.
struct NidPattern {
    const char* text;   // "D4 AC C5 35": the NID least significant byte first
    const char* label;  // shown exactly as written
};

// Always tested in this order; reports follow it.
inline constexpr std::array<NidPattern, 3> kNidPatterns{{
    {"D4 AC C5 35", "nid 902147284"},
    {"35 2C 52 3C", "_vshIoMount: 1012018229"},
    {"AC 26 BC 35", "vshIoUmount: 901523116"},
}};

// Pattern text to bytes: trimmed of surrounding spaces, split at single
// spaces, each piece read as a hex number. "D4 AC C5 35" gives D4 AC C5 35.
std::vector<std::uint8_t> patternBytes(std::string_view text);

// A module: the upper-cased name ends in "EBOOT.BIN" or in "SUPRX".
// Only the name counts (eboot.bin, OLD_EBOOT.BIN, NOTASUPRX are modules;
// EBOOT.BIN.bak is not).
bool isModuleName(std::string_view name);

// The pattern test on a module's bytes, taken as 16-bit units: a pattern is
// found when its four bytes start at an even offset (the same bytes at an odd
// offset are no hit). One bit per table entry (bit i for kNidPatterns[i]);
// a pattern found several times is one hit.
unsigned findPatterns(std::string_view bytes);

// The pattern test on a module file, read once from start to end in large
// blocks. A file that cannot be opened or read is tested as an empty module:
// no hits. events (may be empty) runs between taking the length and reading,
// and once after reading.
unsigned scanModuleFile(const std::string& path, const std::function<void()>& events = {});

// What a scanning window does with the walk's findings.
class ScanReporter {
public:
    virtual ~ScanReporter() = default;
    // Pending window events; before each file and around each module's read.
    virtual void processEvents() {}
    // A module is about to be read.
    virtual void beforeRead(const std::string& /*modulePath*/) {}
    // One pattern found in the module; called in table order.
    virtual void hit(const std::string& modulePath, const std::string& label) = 0;
    // The module has been tested (and counted); anyHit when a pattern was found.
    virtual void moduleDone(const std::string& /*modulePath*/, bool /*anyHit*/) {}
    // After every file of the walk, module or not.
    virtual void afterFile(const std::string& /*path*/) {}
    // True ends the walk before the next file.
    virtual bool stopRequested() { return false; }
};

// The walk (fils1236): the files of folder in listed order (pending events run
// before each), each module read and tested, then each subfolder in listed
// order, depth first, no depth limit. Links to folders are followed, each real
// folder once. A folder that cannot be listed gives nothing. The walk counter starts at startCount and rises by 1 for every
// module tested, across the whole tree; the final value is returned.
int fils1236(const std::string& folder, int startCount, ScanReporter& reporter);

// The conversion window's reporting: builds its ScanReport. The first hit of a
// module P appends CR LF + "【" + P + "】包含以下敏感词" + CR LF + "、" + label;
// a later hit of a module whose block is already in the report appends
// "、" + label. The caller empties the report before a scan; a non-empty
// report afterwards means at least one module holds a pattern.
class ConversionScanReporter : public ScanReporter {
public:
    // events may be null; stop (may be null) ends the walk when it turns true.
    ConversionScanReporter(std::string& report, platform::EventPump* events,
                           const std::atomic<bool>* stop = nullptr);
    void processEvents() override;
    void hit(const std::string& modulePath, const std::string& label) override;
    bool stopRequested() override;

private:
    std::string& report_;
    platform::EventPump* events_;
    const std::atomic<bool>* stop_;
};

}  // namespace kestrow::nid
