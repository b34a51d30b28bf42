#pragma once
// The one rule for the names of a package's entries, which the health
// check, the batch preview and both archive engines apply alike, so that a
// package they judge differently cannot exist:
// - a name that is a path on some system fails the package (错误): a NUL
//   byte (the system reads less of the name), a backslash (a separator on
//   Windows and for the handheld's tools), a drive ("C:x", "C:\x"), a UNC
//   path ("\\server\share"), a leading separator, a "." or ".." part;
// - so does a name that lands on the same file as an earlier entry once the
//   names are made plain (a second eboot.bin, "a//b" beside "a/b", a file
//   where another entry needs a folder), and, where the system ignores case,
//   one that differs from another only in case;
// - a name the handheld's memory card (FAT/exFAT) cannot hold (":", "*",
//   "?", '"', "<", ">", "|", control characters) fails it too; one Windows
//   cannot hold (a trailing dot or space, a device name such as "CON" or
//   "nul.txt") fails it on Windows and is a warning elsewhere;
// - where the system tells case apart, two names that differ only in case
//   are a warning: on the handheld's card one replaces the other.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/install_rules.h"

namespace kestrow::archive {

// The names of one package's entries, judged as they are added in archive
// order. Folder entries may end with "/".
class EntryNameRule {
public:
    // The finding of the entry added (its worst), none when its name is
    // sound. Every finding is also kept for findings().
    std::optional<install::Finding> add(const std::string& name, bool folder);
    // Room for this many entries, when the directory tells them up front,
    // and for names of about this many bytes in all (a ZIP's directory tells
    // that too): the paths kept then take one block, not a string grown by
    // doubling (which holds three times the bytes at its last step).
    void reserve(std::size_t entries, std::size_t nameBytes = 0);

    // Every finding so far, errors first, each text once.
    std::vector<install::Finding> findings() const;
    // The first error, "" when there is none.
    std::string firstError() const;

private:
    std::optional<install::Finding> judge(const std::string& name, bool folder);
    // A name made plain that lands on an earlier entry's file or folder.
    std::optional<install::Finding> plainClash(const std::vector<std::string>& parts, bool folder,
                                               const std::string& shown);
    // A file name that differs from an earlier one only in case.
    std::optional<install::Finding> caseOnlyClash(const std::vector<std::string>& parts,
                                                  const std::string& shown);
    void keep(const install::Finding& f);

    // The plain paths met (their names joined with "/"), found by the hash
    // of their upper case in an open table: the spelling first met (kept in
    // one buffer) and whether it is a folder. A package lists up to a
    // million entries: no allocation per path.
    struct Seen {
        std::uint64_t hash = 0;
        std::uint32_t at = 0, size = 0;  // the spelling in spellings_
        bool folder = false;
    };
    // The entry of the path met (upper its upper case), inserted as new
    // when there is none (added set).
    Seen& find(const std::string& path, const std::string& upper, bool folder, bool& added);
    void grow();
    std::vector<Seen> seen_;
    std::vector<std::uint32_t> slots_;  // 0: empty, else 1 + a place in seen_
    std::string spellings_;
    std::string lastFolder_;  // the folder the entry before lies in (or is)
    std::string lastCase_;    // the spelling a file met differs from in case alone
    std::vector<install::Finding> findings_;
    std::set<std::string> texts_;
};

// The name as a user reads it: control characters (a NUL among them) as '?'.
std::string shownEntryName(const std::string& name);

// The first error the rule finds in the names of the archive at path (a ZIP
// by its central directory, the other formats by their headers through
// libarchive, every volume of a set); "" when there is none or the
// names cannot be listed (the extraction then says why).
std::string entryNameError(const std::string& path);

}  // namespace kestrow::archive
