#include "scan/scan_cli.h"

#include <ostream>

#include "platform/path_rules.h"
#include "scan/scanner.h"

namespace kestrow::scan {

const char* const kScanUsage = "kestrow [--program-folder DIR] scan FOLDER [--auto-delete]";

namespace {

class ConsoleScannerView : public ScannerView {
public:
    ConsoleScannerView(bool autoDelete, std::ostream& out) : autoDelete_(autoDelete), out_(out) {}
    EntryList& list() override { return list_; }
    bool autoDelete() override { return autoDelete_; }
    void setFolder(const std::string&) override {}
    // Text3 is emptied (or says that the scan was stopped) when the walk has
    // ended, just before the final message.
    void setStatus(const std::string& text) override {
        if (text != kScanning) out_ << "扫描数量  ：" << count_ << '\n' << std::flush;
    }
    void setCurrentFile(const std::string&) override {}
    void setScannedCount(const std::string& text) override { count_ = text; }
    // Printed as found, also in background mode, where the module is then
    // deleted: the terminal has no list to keep them in.
    void hitFound(const std::string& path, const std::string& label) override {
        out_ << platform::displayPath(path) << '=' << label << '\n' << std::flush;
    }

private:
    bool autoDelete_;
    std::ostream& out_;
    MemoryEntryList list_;
    std::string count_ = "0";
};

}  // namespace

int runScanCommand(cli::Console& console, const std::vector<std::string>& args) {
    cli::Syntax syntax;
    syntax.flags = {"--auto-delete"};
    syntax.minPositional = 1;
    syntax.maxPositional = 1;
    auto parsed = cli::parseCommand(console, args, syntax, "scan", kScanUsage);
    if (!parsed) return cli::kUsageExit;
    const std::string& folder = parsed->positional[0];
    // The window's folder dialog only ever gives an existing folder.
    if (!cli::requireFolder(console, "scan", folder)) return 1;
    ConsoleScannerView view(parsed->has("--auto-delete"), console.out);
    Scanner scanner(console.platform, view);
    {
        cli::StopOnInterrupt hook(console, [&scanner] { scanner.stop(); });
        scanner.scan(folder);
    }
    return cli::finishedExit();
}

}  // namespace kestrow::scan
