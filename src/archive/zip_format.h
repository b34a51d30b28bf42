#pragma once
// The ZIP format as the writer and the carry-over read and write it: the
// record signatures and flags, little-endian fields, local and central
// headers with their ZIP64 and extra fields, the end records, and reading a
// central directory. Also the whole-range reads and writes they all use.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::archive::zip {

// The fixed fields of an entry, as its central record gives them.
struct EntryFields {
    std::uint16_t versionMadeBy = 0, versionNeeded = 0, flags = 0, method = 0;
    std::uint16_t dosTime = 0, dosDate = 0, internalAttr = 0;
    std::uint32_t crc = 0, externalAttr = 0;
    std::uint64_t compressedSize = 0, size = 0, localOffset = 0;
};

// One entry of a ZIP's central directory as read. Its name, extra fields
// (other than ZIP64) and comment lie in the directory's one block of text:
// an entry takes 72 bytes and no allocation of its own (a package lists up
// to a million entries). Valid as long as the directory it came from.
struct CentralEntry : EntryFields {
    // Where the entry's room ends: the next entry's local header, or the
    // central directory (set when the directory is read).
    std::uint64_t roomEnd = 0;

    std::string_view name() const { return {text_, nameLength_}; }
    std::string_view extra() const { return {text_ + nameLength_, extraLength_}; }
    std::string_view comment() const {
        return {text_ + nameLength_ + extraLength_, commentLength_};
    }

private:
    friend struct CentralDirectory;
    const char* text_ = "";
    std::uint16_t nameLength_ = 0, extraLength_ = 0, commentLength_ = 0;
};

// An entry of an archive being written: its record's fields and its own
// name, extra fields (other than ZIP64) and comment.
struct NewEntry : EntryFields {
    NewEntry() = default;
    // The record of an entry read, to be written again.
    explicit NewEntry(const CentralEntry& e)
        : EntryFields(e), name(e.name()), extra(e.extra()), comment(e.comment()) {}
    std::string name;
    std::string extra;
    std::string comment;
};

struct CentralDirectory {
    CentralDirectory() = default;
    // Moved, not copied: the entries point into the text.
    CentralDirectory(CentralDirectory&&) = default;
    CentralDirectory& operator=(CentralDirectory&&) = default;
    CentralDirectory(const CentralDirectory&) = delete;
    CentralDirectory& operator=(const CentralDirectory&) = delete;

    std::vector<CentralEntry> entries;  // local offsets are positions in the file
    std::string comment;
    std::uint64_t offset = 0;    // where the central directory starts in the file
    std::uint64_t prefix = 0;    // bytes before the archive (a saved header, another archive)
    std::uint64_t trailing = 0;  // bytes after the end record and its comment

    // Adds an entry whose name, extra fields and comment are these; the
    // entries reach their text once every entry is added (textAdded).
    void addEntry(CentralEntry e, std::string_view name, std::string_view extra,
                  std::string_view entryComment);
    void textAdded();
    // Room for this many entries and bytes of text, when the directory's
    // size tells them.
    void reserve(std::size_t count, std::size_t textBytes) {
        entries.reserve(count);
        textAt_.reserve(count);
        text_.reserve(textBytes);
    }

private:
    std::vector<char> text_;             // the entries' names, extra fields and comments
    std::vector<std::uint32_t> textAt_;  // each entry's in text_, until textAdded
};

// The bytes of all entries' names as the directory spells them.
std::size_t nameBytes(const CentralDirectory& dir);

// Reads the central directory of the open ZIP file (ZIP64 included), checked
// as zip::readDirectory checks it (zip_reader.h). False when it does not
// check out.
bool readCentralDirectory(int fd, std::uint64_t fileSize, CentralDirectory& dir);

inline constexpr std::uint32_t kLocalSig = 0x04034b50;
inline constexpr std::uint32_t kCentralSig = 0x02014b50;
inline constexpr std::uint32_t kEndSig = 0x06054b50;
inline constexpr std::uint32_t kEnd64Sig = 0x06064b50;
inline constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;
inline constexpr std::uint32_t kDescriptorSig = 0x08074b50;
inline constexpr std::uint16_t kZip64Id = 0x0001;
inline constexpr std::uint16_t kTimeId = 0x5455;         // extended timestamp (mtime, UTC)
inline constexpr std::uint16_t kUnicodePathId = 0x7075;  // Info-ZIP Unicode path
inline constexpr std::uint16_t kFlagEncrypted = 1 << 0;
inline constexpr std::uint16_t kFlagStrongEncryption = 1 << 6;
inline constexpr std::uint16_t kFlagMaskedHeaders = 1 << 13;
inline constexpr std::uint16_t kFlagDescriptor = 1 << 3;
inline constexpr std::uint16_t kFlagUtf8 = 1 << 11;
inline constexpr std::uint16_t kMadeByUnix = (3 << 8) | 63;
inline constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
// Above this size an entry gets ZIP64 sizes in its local header: deflate with
// the stored fallback never grows data by more than a few bytes per 64 KiB.
inline constexpr std::uint64_t kLocalZip64From = 0xF0000000ull;

// ---- little-endian fields -------------------------------------------------

inline void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}
inline void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v & kMax32));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}
inline std::uint16_t get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(get16(p)) | (static_cast<std::uint32_t>(get16(p + 2)) << 16);
}
inline std::uint64_t get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}
inline const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// ---- whole ranges of a file ------------------------------------------------

// Reads len bytes at offset (fewer at the file's end; *got says how many).
bool preadFull(int fd, void* buf, std::size_t len, std::uint64_t offset,
               std::size_t* got = nullptr);
bool readAt(int fd, std::string& out, std::size_t len, std::uint64_t offset);
bool writeFull(int fd, const void* buf, std::size_t len);
bool pwriteFull(int fd, const std::string& data, std::uint64_t offset);

// ---- names and times ---------------------------------------------------------

bool isAscii(std::string_view s);
bool isUtf8(std::string_view s);
// Entry names compared the way an archive's reader sees them: names without
// the UTF-8 mark are code page 936.
std::string comparableName(std::string_view name, std::uint16_t flags);
// A file time as the DOS date and time of a header (local time, 1980-2107).
void dosDateTime(std::int64_t t, std::uint16_t& time, std::uint16_t& date);
// The extended-timestamp extra field holding the modification time.
std::string timeExtra(std::int64_t mtime);

// ---- records ----------------------------------------------------------------

// The local header of a new entry, its CRC and sizes left 0 to be filled in
// once the data is written. With local64 the sizes are 0xFFFFFFFF and a
// ZIP64 field with room for both leads the extra fields.
std::string localHeader(const NewEntry& e, bool local64);
// Where the CRC of a local header lies, from the entry's start.
inline constexpr std::uint64_t kLocalCrcAt = 14;
// Where the ZIP64 sizes of localHeader(e, true) lie, from the entry's start.
inline std::uint64_t localZip64SizesAt(const NewEntry& e) { return 30 + e.name.size() + 4; }

std::string centralRecord(const NewEntry& e, bool force64);
std::string endRecords(std::uint64_t count, std::uint64_t cdOffset, std::uint64_t cdSize,
                       const std::string& comment, bool force64);
// Splits an extra-field block into its ZIP64 field and the rest.
void splitExtra(std::string_view extra, std::string& zip64, std::string& rest);
bool hasExtraField(std::string_view extra, std::uint16_t id);

}  // namespace kestrow::archive::zip
