#pragma once
// Extraction into a staging folder beside its target: nothing of an
// extraction reaches the target until the whole of it went through, so a
// package that fails or is stopped leaves the target as it was. Both engines
// extract this way.
#include <string>

namespace kestrow::archive {

class StagingFolder {
public:
    // A new staging folder ".kestrow-<pid>-<n>.stage" beside target (whose
    // parent folders are created); staging folders of processes that are
    // gone are removed first. When the folder beside target has one of the
    // characters of avoid in its path, the staging folder goes in the
    // nearest folder above whose path has none, on the same file system
    // (7-Zip reads '*' in its output folder as the archive's name). Check
    // ok() before use; why says what failed.
    explicit StagingFolder(const std::string& target, const char* avoid = "");
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    const std::string& why() const { return why_; }

    // Moves the staged content into the target: a rename when the target is
    // not there, else merged into it, folders joined and files of the same
    // name replaced (as an extraction over an earlier one overwrites).
    // Nothing is followed or created as a link. False with why() set.
    bool commit();

private:
    std::string target_, path_, why_;
};

// Moves the content of the open folder src into the open folder dst (see
// StagingFolder::commit); false with why set.
bool moveTreeInto(int src, int dst, std::string& why);

}  // namespace kestrow::archive
