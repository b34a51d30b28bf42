#pragma once
// The 7-Zip command-line engine: the four command forms as exact command
// lines, run through the tool runner. The forms are plain functions so that
// they can be checked without running 7-Zip.
#include <string>
#include <vector>

#include "services/archive_tool.h"

namespace kestrow::archive {

namespace sevenzip {

// The text between two double quotes.
std::string quote(const std::string& text);

// Q(tool) " x " Q(archive) " -y -o" Q(outDir)
std::string extractCommand(const std::string& tool, const std::string& archive,
                           const std::string& outDir);
// tool " x " Q(archive) " -p" password " -y -o" Q(outDir): the tool path is
// not quoted in this form.
std::string extractWithPasswordCommand(const std::string& tool, const std::string& archive,
                                       const std::string& password, const std::string& outDir);
// Q(tool) " e " Q(archive) " -y -o" Q(outDir) " " innerPath (not quoted)
std::string extractOneCommand(const std::string& tool, const std::string& archive,
                              const std::string& outDir, const std::string& innerPath);
// Q(tool) " a -tzip " Q(zip) " " Q(source1) [" " Q(source2) ...]
std::string addToZipCommand(const std::string& tool, const std::string& zip,
                            const std::vector<std::string>& sources);

}  // namespace sevenzip

class SevenZipTool : public ArchiveTool {
public:
    // binFolder ends in the separator; consoleName and windowedName are the
    // program names in it (the same on systems without a windowed 7-Zip).
    SevenZipTool(std::string binFolder, std::string consoleName, std::string windowedName,
                 runner::ToolRunner& runner);

    Outcome extractAll(const std::string& archive, const std::string& outDir,
                       const RunOptions& opt) override;
    Outcome extractAllWithPassword(const std::string& archive, const std::string& password,
                                   const std::string& outDir, const RunOptions& opt) override;
    Outcome extractOne(const std::string& archive, const std::string& outDir,
                       const std::string& innerPath, const RunOptions& opt) override;
    Outcome addToZip(const std::string& zipFile, const std::vector<std::string>& sources,
                     const RunOptions& opt) override;
    bool isCommandLine() const override { return true; }

    // The tool path a run with these options uses (with the trailing space of
    // the classification's form when asked).
    std::string toolFor(const RunOptions& opt) const;

private:
    Outcome run(const std::string& commandLine, const RunOptions& opt);

    std::string bin_, console_, windowed_;
    runner::ToolRunner& runner_;
};

}  // namespace kestrow::archive
