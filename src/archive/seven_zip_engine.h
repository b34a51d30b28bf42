#pragma once
// The 7-Zip command-line engine: the four command forms, run through the tool
// runner. The forms are plain functions so that they can be checked without
// running 7-Zip. On Windows they are the exact command lines the tool is
// known by; elsewhere each piece travels as an argument of its own, the
// switches end ("--") before the file names, so no file name can become a
// switch or split into two arguments, and wildcard matching is off ("-spd"),
// so '*', '?' and the like in a name match that name only.
//
// Extraction goes to a staging folder beside the output folder and whole
// files are moved into place only when 7-Zip ended without error, so a stop,
// a wrong password or a damaged archive leaves nothing partial or empty. The
// staging folder's path never holds '*' or '?' (7-Zip puts the archive's
// name for '*' in its output folder): a folder above takes it then.
//
// Packing writes a work ZIP in a work folder beside the target (a copy of
// the archive there, or a new one) and renames it over the target only when
// 7-Zip ended without error; a killed run leaves only the work folder, which
// the next run in that folder removes. A damaged archive under the target's
// name is reported, not packed into.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_tool.h"

namespace kestrow::runner {
class ToolRunner;
}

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
// Q(tool) " a -tzip " Q(zip) " " Q(source1) [" " Q(source2) ...], and
// " -xr!" Q(name) for each name of excluded (left out wherever it is).
std::string addToZipCommand(const std::string& tool, const std::string& zip,
                            const std::vector<std::string>& sources,
                            const std::vector<std::string>& excluded = {});

// The same forms as argument vectors (program first). The extraction forms
// write into stageDir; the probe matches the inner path whatever its case.
// The packing leaves out the files named in excluded wherever they are
// (the writers' work files: no pattern can name them with wildcards off).
std::vector<std::string> extractArgs(const std::string& tool, const std::string& archive,
                                     const std::string& stageDir);
std::vector<std::string> extractWithPasswordArgs(const std::string& tool,
                                                 const std::string& archive,
                                                 const std::string& password,
                                                 const std::string& stageDir);
std::vector<std::string> extractOneArgs(const std::string& tool, const std::string& archive,
                                        const std::string& stageDir, const std::string& innerPath);
std::vector<std::string> addToZipArgs(const std::string& tool, const std::string& zip,
                                      const std::vector<std::string>& sources,
                                      const std::vector<std::string>& excluded = {});

// Characters that 7-Zip reads as wildcards in a path of its switches: no
// staging or work folder handed to it has them.
inline constexpr const char* kWildcards = "*?";

enum class Job { Extract, Pack };

// The words a user sees for 7-Zip's exit code, made exact by what it wrote
// on its standard error (messages; "" when that is not known): a full disk,
// a wrong password, a damaged archive. A packing reads nothing encrypted and
// is never said to have met a wrong password.
std::string exitReason(int code, Job job = Job::Extract, const std::string& messages = "");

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
    const char* name() const override { return "sevenzip"; }

    // The tool path a run with these options uses (with the trailing space of
    // the classification's form when asked).
    std::string toolFor(const RunOptions& opt) const;
    // The program a run with these options starts.
    std::string program(const RunOptions& opt) const;

private:
    // Runs one command (text on Windows, arguments elsewhere) and reads its
    // exit code; a failure says why in the words for job.
    Outcome run(const std::string& commandLine, const std::vector<std::string>& argv,
                const RunOptions& opt, sevenzip::Job job);
    // After starting: finds the tool's window, and hides it when asked.
    void lookUpWindow(const RunOptions& opt);
    // An extraction of archive into a fresh staging folder beside outDir,
    // whose files are then moved into outDir (for extractOne: the one file,
    // under innerPath's last name). A ZIP's records are checked first.
    // The ZIP at archive (opened: as the caller has it open) when it passes
    // the ZIP reader's record checks and is no two archives joined, which
    // 7-Zip would read otherwise than the in-process engine; else nullptr,
    // and error_ says why.
    std::shared_ptr<zip::ZipArchive> checkedZip(const std::string& archive,
                                                std::shared_ptr<zip::ZipArchive> opened);
    Outcome extractStaged(const std::string& outDir, const RunOptions& opt,
                          const std::function<std::vector<std::string>(const std::string&)>& args,
                          const std::string& commandLine, const std::string* oneName,
                          const std::string& archive);

    std::string bin_, console_, windowed_;
    runner::ToolRunner& runner_;
};

}  // namespace kestrow::archive
