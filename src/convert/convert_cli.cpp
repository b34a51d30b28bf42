#include "convert/convert_cli.h"

#include <ostream>

#include "convert/batch.h"
#include "convert/conversion.h"

namespace kestrow::convert {

const char* const kConvertUsage =
    "kestrow [--program-folder DIR] convert SOURCE SAVE_ROOT [--title-id-names] "
    "[--small-installer] [--use-7zg] [--hide-tool-window] [--move-out] [--rename-lnk] "
    "[--background] [--archives] [--zip-dlc] [--scan-modules] [--patch NAME]";

namespace {

// The window's boxes as lines on stdout, printed when they change.
class ConsoleConversionView : public ConversionView {
public:
    ConsoleConversionView(ConversionOptions o, std::ostream& out) : opt_(std::move(o)), out_(out) {}
    ConversionOptions options() override { return opt_; }
    void setStatus(const std::string& text) override {
        if (text == status_) return;
        status_ = text;
        if (!text.empty()) out_ << "进度：" << text << '\n' << std::flush;
    }
    void setCount(const std::string& text) override {
        if (text == count_) return;
        count_ = text;
        out_ << "完成数/总数:" << text << '\n' << std::flush;
    }

private:
    ConversionOptions opt_;
    std::ostream& out_;
    std::string status_, count_;
};

}  // namespace

int runConvertCommand(cli::Console& console, const std::vector<std::string>& args) {
    cli::Spec spec;
    spec.flags = {"--title-id-names", "--small-installer", "--use-7zg", "--hide-tool-window",
                  "--move-out",       "--rename-lnk",      "--background", "--archives",
                  "--zip-dlc",        "--scan-modules"};
    spec.valued = {"--patch"};
    spec.minPositional = 2;
    spec.maxPositional = 2;
    std::string error;
    auto parsed = cli::parse(args, spec, error);
    if (!parsed) {
        console.err << "kestrow convert: " << error << "\nusage: " << kConvertUsage << '\n';
        return cli::kUsageExit;
    }
    ConversionOptions o;
    o.sourceFolder = parsed->positional[0];
    o.saveRoot = parsed->positional[1];
    o.titleIdNames = parsed->has("--title-id-names");
    o.smallInstaller = parsed->has("--small-installer");
    o.use7zG = parsed->has("--use-7zg");
    o.hideToolWindow = parsed->has("--hide-tool-window");
    o.moveOut = parsed->has("--move-out");
    o.renameLnk = parsed->has("--rename-lnk");
    o.background = parsed->has("--background");
    o.archives = parsed->has("--archives");
    o.zipDlc = parsed->has("--zip-dlc");
    o.scanModules = parsed->has("--scan-modules");
    if (auto it = parsed->values.find("--patch"); it != parsed->values.end()) o.patch = it->second;

    ConsoleConversionView view(o, console.out);
    ConversionDriver driver(console.programFolder, console.platform, view);
    driver.start();
    for (const auto& p : driver.problems())
        console.err << p.file << ": " << p.step << ": " << p.reason << '\n';
    return 0;
}

}  // namespace kestrow::convert
