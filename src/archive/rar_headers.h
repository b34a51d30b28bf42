#pragma once
// The file entries of a RAR4 or RAR5 archive as its headers describe them,
// read from the volumes without libarchive. libarchive compares no CRC of
// stored data (RAR4 and RAR5) and none that is 0 (RAR5); the readers that
// take RAR data from it match its entries with these, in archive order, and
// compare the CRC-32 of the bytes they read with the one the headers carry.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// libarchive's entry.
struct archive_entry;

namespace kestrow::archive {

struct RarFile {
    // The path as libarchive reports it: UTF-8, "/" between names.
    std::string name;
    // The unpacked size; unset when the header says it is not known.
    std::optional<std::uint64_t> size;
    // The CRC-32 of the whole unpacked data; unset when the headers carry
    // none (RAR5 without the field or with a BLAKE2 hash instead, an
    // encrypted file, a split file whose last part was not reached).
    std::optional<std::uint32_t> crc;
    // The bytes of packed data its headers announce (every part of a split
    // file), and whether it is stored: a stored file is as long as them.
    std::uint64_t packed = 0;
    bool stored = false;
    bool folder = false;  // a folder entry
};

struct RarHeaders {
    // The first volume starts with a RAR4 or RAR5 signature.
    bool rar = false;
    // The archive's headers are encrypted: no name and no CRC can be read.
    bool encryptedHeaders = false;
    // The file entries in archive order, as far as the walk went.
    std::vector<RarFile> files;
    // Why the walk ended before the end of the set (a header that does not
    // parse, a CRC of a header that does not match, a part of a split file
    // that does not follow its start); "" when every volume was read through.
    // The entries past it are checked by libarchive alone.
    std::string stopped;
    // The set ends before its end-of-archive block: a volume ends at an
    // entry's boundary, inside a header or inside the data a header
    // announces, or has no end block at all. libarchive reads such a set to
    // where it ends and reports no error: the entries that were cut off are
    // simply not there.
    bool cut = false;
};

// What a cut set fails with, in the user's words; "" when the set is not
// known to be cut.
std::string cutSetProblem(const RarHeaders& headers);

// Walks the headers of a volume set (volumeSet(path).files), first volume
// first. Every size and offset is checked against the files, and the CRC of
// every header whose fields are used against the header's bytes.
RarHeaders readRarHeaders(const std::vector<std::string>& volumes);

// The walk's files matched with the entries libarchive reads, in order.
class RarChecksums {
public:
    RarChecksums() = default;
    explicit RarChecksums(RarHeaders headers);

    // The CRC-32 the headers give the entry libarchive read next, named path
    // and of size bytes (unset: not known): that of the next listed file of
    // that name and size. Unset when none matches or it carries no CRC; the
    // entry's data is then checked as libarchive checks it.
    std::optional<std::uint32_t> expected(const std::string& path,
                                          std::optional<std::uint64_t> size);
    std::optional<std::uint32_t> expected(struct archive_entry* e);
    // The file the entry libarchive read next is, as expected() finds it;
    // nullptr when none matches.
    const RarFile* next(const std::string& path, std::optional<std::uint64_t> size);

    const RarHeaders& headers() const { return headers_; }

private:
    RarHeaders headers_;
    // name -> positions in headers_.files, ascending
    std::unordered_map<std::string, std::vector<std::size_t>> byName_;
    std::size_t next_ = 0;
};

// The CRC-32 of an entry's data as libarchive hands it over in blocks. RAR
// data comes in order; blocks that do not follow each other (sparse data of
// other formats, a reader gone wrong) give no CRC to compare.
class DataCrc {
public:
    void add(const void* data, std::size_t size, std::int64_t offset);
    // True when the CRC is expected and the bytes gave another one.
    bool contradicts(std::optional<std::uint32_t> expected) const;

private:
    std::uint32_t crc_ = 0;
    std::uint64_t at_ = 0;
    bool inOrder_ = true;
};

// What an entry whose data does not give its CRC fails with.
std::string crcMismatch(const std::string& entryName);

}  // namespace kestrow::archive
