#include "archive/rar_headers.h"

#include <archive_entry.h>

#include <algorithm>
#include <string_view>

#include "archive/inflate.h"
#include "archive/libarchive_reader.h"
#include "archive/zip_format.h"
#include "platform/files.h"
#include "platform/text_codec.h"
#include "services/fs.h"
#include "services/text_util.h"

namespace kestrow::archive {

namespace {

// The largest RAR5 header; libarchive refuses larger ones as well.
constexpr std::uint64_t kMaxRar5Header = 2 << 20;

enum class Format { None, Rar4, Rar5 };

// One volume, read only where the file has bytes.
class VolumeFile {
public:
    explicit VolumeFile(const std::string& path) : fd_(platform::files::openRead(path)) {
        const auto st = fd_ >= 0 ? platform::files::info(fd_) : std::nullopt;
        if (st && st->regular()) size_ = st->size;
    }
    ~VolumeFile() {
        if (fd_ >= 0) platform::files::close(fd_);
    }
    VolumeFile(const VolumeFile&) = delete;
    VolumeFile& operator=(const VolumeFile&) = delete;

    std::uint64_t size() const { return size_; }

    // The n bytes at offset, or false when they are not all in the file.
    bool read(std::uint64_t offset, std::uint64_t n, std::string& out) const {
        if (fd_ < 0 || offset > size_ || n > size_ - offset) return false;
        return zip::readAt(fd_, out, static_cast<std::size_t>(n), offset);
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

// A header's fields read in order, never past its end: a read that would
// go past it gives 0 and leaves ok() false.
class Fields {
public:
    explicit Fields(std::string_view bytes) : b_(bytes) {}

    std::uint64_t le(int n) {
        if (!ok_ || left() < static_cast<std::size_t>(n)) return fail();
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b_[at_ + i]);
        at_ += n;
        return v;
    }
    // RAR5's variable-length number: 7 bits a byte, low bits first.
    std::uint64_t vint() {
        std::uint64_t v = 0;
        for (int shift = 0; ok_ && at_ < b_.size() && shift < 64; shift += 7) {
            const auto byte = static_cast<unsigned char>(b_[at_++]);
            if (shift == 63 && (byte & 0x7E)) break;  // more than 64 bits
            v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) return v;
        }
        return fail();
    }
    std::string_view take(std::uint64_t n) {
        if (!ok_ || n > left()) {
            fail();
            return {};
        }
        at_ += n;
        return b_.substr(at_ - n, n);
    }
    std::size_t at() const { return at_; }
    std::size_t left() const { return b_.size() - at_; }
    bool ok() const { return ok_; }

private:
    std::uint64_t fail() {
        ok_ = false;
        return 0;
    }
    std::string_view b_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

std::uint32_t crcOf(std::string_view bytes) { return crc32Of(0, bytes.data(), bytes.size()); }

Format formatOf(const VolumeFile& v) {
    std::string sig;
    if (!v.read(0, 7, sig) || sig.compare(0, 6, "Rar!\x1A\x07", 6) != 0) return Format::None;
    if (sig[6] == '\0') return Format::Rar4;
    if (sig[6] == '\x01' && v.read(0, 8, sig) && sig[7] == '\0') return Format::Rar5;
    return Format::None;
}

// UTF-16 code units to UTF-8, as libarchive converts a RAR4 name's Unicode
// form: up to the first U+0000, "\" turned into "/".
std::string utf16ToUtf8(const std::vector<char16_t>& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size() && units[i] != 0; ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        if (cp == U'\\') cp = U'/';
        text::appendUtf8(out, cp);
    }
    return out;
}

// A character of a RAR4 name's Unicode form stored whole at at (kind 2),
// or as its low byte under the name's shared high byte (kind 1) or under 0
// (kind 0).
char16_t storedUnit(std::string_view raw, std::size_t& at, unsigned kind, unsigned high) {
    auto byte = [&](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(raw[i]));
    };
    if (kind == 2) {
        at += 2;
        return static_cast<char16_t>(byte(at - 2) | byte(at - 1) << 8);
    }
    const unsigned low = byte(at++);
    return static_cast<char16_t>((kind == 1 ? high << 8 : 0) | low);
}

// A run of a RAR4 name's Unicode form (kind 3) taken from the name's first
// form, each byte plus a correction, under the shared high byte. False when
// the name ends first.
bool appendRun(std::string_view raw, std::size_t& at, unsigned high, std::vector<char16_t>& units) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(raw[i]); };
    const std::size_t limit = raw.size();  // characters at most
    unsigned length = byte(at++), correction = 0, runHigh = 0;
    if (length & 0x80) {
        if (at >= raw.size()) return false;
        correction = byte(at++);
        runHigh = high;
    }
    for (length = (length & 0x7F) + 2; length > 0 && units.size() < limit; --length) {
        const unsigned low = (byte(units.size()) + correction) & 0xFF;
        units.push_back(static_cast<char16_t>(runHigh << 8 | low));
    }
    return true;
}

// The Unicode form a RAR4 name carries after its first NUL, packed as RAR
// packs it (and libarchive unpacks it): a high byte shared by the
// characters, then two flag bits a character saying how it is stored.
std::string rar4UnicodeName(std::string_view raw, std::size_t nul) {
    const std::size_t limit = raw.size();  // characters at most
    std::vector<char16_t> units;
    std::size_t at = nul + 1;
    if (at >= raw.size()) return {};
    const unsigned high = static_cast<unsigned char>(raw[at++]);
    unsigned flags = 0, flagBits = 0;
    while (at < raw.size() && units.size() < limit) {
        if (flagBits == 0) {
            flags = static_cast<unsigned char>(raw[at++]);
            flagBits = 8;
        }
        flagBits -= 2;
        const unsigned kind = (flags >> flagBits) & 3;
        const std::size_t need = kind == 2 ? 2 : 1;
        if (raw.size() - at < need) break;
        if (kind != 3)
            units.push_back(storedUnit(raw, at, kind, high));
        else if (!appendRun(raw, at, high, units))
            break;
    }
    return utf16ToUtf8(units);
}

// A RAR4 name as libarchive reports it: the Unicode form when the name has
// one, UTF-8 when flagged Unicode without one, else code page 936 (the
// reader's hdrcharset); libarchive turns "\" into "/" before converting.
std::string rar4Name(std::string_view raw, bool unicode) {
    const std::size_t nul = raw.find('\0');
    if (unicode && nul != std::string_view::npos) return rar4UnicodeName(raw, nul);
    std::string name(raw.substr(0, nul));
    std::replace(name.begin(), name.end(), '\\', '/');
    return unicode ? name : platform::gbkToUtf8(name);
}

// What the walk keeps from volume to volume.
struct Walk {
    RarHeaders out;
    // The file whose data goes on in the next volume.
    std::optional<std::size_t> pending;
    // Another volume follows the one walked.
    bool more = false;

    bool stop(const std::string& volume, std::uint64_t at, const std::string& why) {
        out.stopped = volume + "：偏移 " + std::to_string(at) + " 处" + why;
        return false;
    }
    // The volume ends at `at` before its end block.
    bool cut(const std::string& volume, std::uint64_t at, const std::string& why) {
        out.cut = true;
        return stop(volume, at, why);
    }

    // A file header: a file of its own, or a later part of the one that goes
    // on from the volume before. The CRC of the whole file is in the last
    // part's header (each earlier part's is that of its own packed data).
    bool part(RarFile file, bool before, bool after, const std::string& volume, std::uint64_t at) {
        if (before) {
            if (!pending || out.files[*pending].name != file.name)
                return stop(volume, at, "的文件片段与前一分卷不接续");
            out.files[*pending].packed += file.packed;
            if (!after) {
                out.files[*pending].crc = file.crc;
                pending.reset();
            }
            return true;
        }
        if (pending) return stop(volume, at, "之前的文件缺少后续片段");
        if (after) {
            file.crc.reset();
            pending = out.files.size();
        }
        out.files.push_back(std::move(file));
        return true;
    }
};

// RAR4 block flags and file flags.
constexpr unsigned kLongBlock = 0x8000;
constexpr unsigned kSplitBefore = 0x0001, kSplitAfter = 0x0002, kFileEncrypted = 0x0004;
constexpr unsigned kLargeSizes = 0x0100, kUnicodeName = 0x0200;
// All three dictionary bits set: the entry is a folder.
constexpr unsigned kFolderDictionary = 0x00E0;
constexpr unsigned kMainVolume = 0x0001, kMainEncryptedHeaders = 0x0080;
constexpr unsigned kEndNextVolume = 0x0001;

// A RAR4 file (or service) header: the file and the size of its packed data
// that follows. False when its fields run past the header.
bool parseRar4File(std::string_view h, unsigned flags, RarFile& file, std::uint64_t& packed) {
    Fields f(h.substr(7));
    packed = f.le(4);
    std::uint64_t unpacked = f.le(4);
    f.le(1);  // host system
    const auto crc = static_cast<std::uint32_t>(f.le(4));
    f.le(4);  // time
    f.le(1);  // version
    file.stored = f.le(1) == 0x30;
    const std::uint64_t nameSize = f.le(2);
    f.le(4);  // attributes
    if (flags & kLargeSizes) {
        packed |= f.le(4) << 32;
        unpacked |= f.le(4) << 32;
    }
    const std::string_view raw = f.take(nameSize);
    if (!f.ok()) return false;
    file.name = rar4Name(raw, flags & kUnicodeName);
    file.size = unpacked;
    file.packed = packed;
    file.folder = (flags & kFolderDictionary) == kFolderDictionary;
    // An encrypted file's data cannot be read here: nothing to compare.
    if (!(flags & kFileEncrypted)) file.crc = crc;
    return true;
}

// The CRC of a RAR4 header: the low 16 bits of the CRC-32 of its bytes after
// the CRC field.
bool rar4HeaderSound(std::string_view h) {
    Fields f(h);
    return f.le(2) == (crcOf(h.substr(2)) & 0xFFFF);
}

// A RAR4 file header: the file, or the part of one, joins the walk.
bool rar4File(std::string_view h, unsigned flags, const std::string& volume, std::uint64_t pos,
              Walk& w, std::uint64_t& data) {
    RarFile file;
    if (!parseRar4File(h, flags, file, data)) return w.stop(volume, pos, "的文件头无法解析");
    return w.part(std::move(file), flags & kSplitBefore, flags & kSplitAfter, volume, pos);
}

// One RAR4 block at pos, of size bytes with data bytes after it. False, with
// the walk stopped, when it does not parse; done when it ends the volume.
// The CRC of each header whose fields are used is checked; that of the old
// blocks (comment, signature, ...) is not, as they are only passed over.
bool rar4Block(const VolumeFile& v, const std::string& volume, std::uint64_t pos, Walk& w,
               std::uint64_t& size, std::uint64_t& data, bool& done) {
    std::string h;
    if (!v.read(pos, 7, h)) return w.cut(volume, pos, "的头部不完整");
    Fields base(h);
    base.le(2);
    const auto type = base.le(1);
    const auto flags = static_cast<unsigned>(base.le(2));
    size = base.le(2);
    data = 0;
    if (size < 7) return w.stop(volume, pos, "的头部无法解析");
    if (!v.read(pos, size, h)) return w.cut(volume, pos, "的头部不完整");
    const bool used = type == 0x73 || type == 0x74 || type == 0x7A || type == 0x7B;
    if (used && !rar4HeaderSound(h)) return w.stop(volume, pos, "的头部校验和不符");
    switch (type) {
        case 0x72: break;  // marker block again
        case 0x73:         // archive header
            if (flags & kMainEncryptedHeaders) {
                w.out.encryptedHeaders = true;
                return w.stop(volume, pos, "的头部已加密");
            }
            w.more = flags & kMainVolume;
            break;
        case 0x74: return rar4File(h, flags, volume, pos, w, data);
        case 0x7A: {  // service data (comment, recovery record, ...)
            RarFile ignored;
            if (!parseRar4File(h, flags, ignored, data))
                return w.stop(volume, pos, "的头部无法解析");
            break;
        }
        case 0x7B:
            w.more = flags & kEndNextVolume;
            done = true;
            break;
        case 0x75:
        case 0x76:
        case 0x77:
        case 0x78:
        case 0x79: {
            Fields add(std::string_view(h).substr(7));
            if (flags & kLongBlock) data = add.le(4);
            if (!add.ok()) return w.stop(volume, pos, "的头部不完整");
            break;
        }
        default: return w.stop(volume, pos, "的头部类型未知");
    }
    return true;
}

// One RAR4 volume from its marker block on. False when the walk ends here.
bool walkRar4(const VolumeFile& v, const std::string& volume, Walk& w) {
    std::uint64_t pos = 7;
    while (pos < v.size()) {
        std::uint64_t size = 0, data = 0;
        bool done = false;
        if (!rar4Block(v, volume, pos, w, size, data, done)) return false;
        if (done) return true;
        if (data > v.size() - pos - size) return w.cut(volume, pos, "的数据超出文件末尾");
        pos += size + data;
    }
    return w.cut(volume, pos, "结束，缺少压缩包结束标记");
}

// A RAR5 header: its type, flags and the fields after them, its extra area
// and the size of the data that follows it.
struct Rar5Header {
    std::string bytes;
    std::uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
    std::size_t fieldsAt = 0;  // in bytes, after the common fields
    std::uint64_t end = 0;     // in the volume
};

constexpr std::uint64_t kHasExtra = 0x0001, kHasData = 0x0002, kSkipIfUnknown = 0x0004;
constexpr std::uint64_t kPartBefore = 0x0008, kPartAfter = 0x0010;

enum class Read { Ok, Cut, Bad };

// Reads the header at pos and checks its CRC-32 (of the size field and
// what follows). Cut when the volume ends inside it; Bad when it is too
// large or damaged.
Read readRar5Header(const VolumeFile& v, std::uint64_t pos, Rar5Header& h) {
    std::string head;
    const std::uint64_t left = v.size() - pos;
    if (!v.read(pos, std::min<std::uint64_t>(14, left), head)) return Read::Cut;
    Fields f(head);
    const auto crc = static_cast<std::uint32_t>(f.le(4));
    const std::uint64_t size = f.vint();
    const std::size_t sizeEnd = f.at();
    // A size field the volume's end cuts short.
    if (!f.ok()) return left < 14 ? Read::Cut : Read::Bad;
    if (size < 2 || size > kMaxRar5Header) return Read::Bad;
    if (sizeEnd + size > left) return Read::Cut;
    if (!v.read(pos, sizeEnd + size, h.bytes)) return Read::Cut;
    if (crcOf(std::string_view(h.bytes).substr(4)) != crc) return Read::Bad;
    Fields body(std::string_view(h.bytes).substr(sizeEnd));
    h.type = body.vint();
    h.flags = body.vint();
    h.extraSize = (h.flags & kHasExtra) ? body.vint() : 0;
    h.dataSize = (h.flags & kHasData) ? body.vint() : 0;
    h.fieldsAt = sizeEnd + body.at();
    h.end = pos + h.bytes.size();
    return body.ok() && h.extraSize <= body.left() ? Read::Ok : Read::Bad;
}

// True when the extra area holds an encryption record (type 1); false, with
// ok false, when its records run past it.
bool rar5Encrypted(std::string_view extra, bool& ok) {
    Fields f(extra);
    bool encrypted = false;
    while (f.ok() && f.left() > 0) {
        const std::uint64_t size = f.vint();
        Fields record(f.take(size));
        if (record.vint() == 1) encrypted = true;
        if (!record.ok()) break;
    }
    ok = f.ok();
    return encrypted;
}

// A RAR5 file header's fields. False when they run past the header.
bool parseRar5File(const Rar5Header& h, RarFile& file) {
    const std::string_view all(h.bytes);
    const std::string_view fields = all.substr(h.fieldsAt, all.size() - h.fieldsAt - h.extraSize);
    Fields f(fields);
    const std::uint64_t fileFlags = f.vint(), unpacked = f.vint();
    f.vint();                         // attributes
    if (fileFlags & 0x0002) f.le(4);  // time
    std::optional<std::uint32_t> crc;
    if (fileFlags & 0x0004) crc = static_cast<std::uint32_t>(f.le(4));
    // Compression: the method in bits 7 to 9, 0 for stored data.
    file.stored = ((f.vint() >> 7) & 7) == 0;
    f.vint();  // host system
    const std::string_view name = f.take(f.vint());
    bool extraOk = true;
    const bool encrypted = rar5Encrypted(all.substr(all.size() - h.extraSize), extraOk);
    if (!f.ok() || !extraOk) return false;
    file.name = std::string(name);
    file.packed = h.dataSize;
    file.folder = fileFlags & 0x0001;
    if (!(fileFlags & 0x0008)) file.size = unpacked;
    if (!encrypted) file.crc = crc;
    return true;
}

// One RAR5 block at pos; as rar4Block.
bool rar5Block(const VolumeFile& v, const std::string& volume, std::uint64_t pos, Walk& w,
               Rar5Header& h, bool& done) {
    switch (readRar5Header(v, pos, h)) {
        case Read::Ok: break;
        case Read::Cut: return w.cut(volume, pos, "的头部不完整");
        case Read::Bad: return w.stop(volume, pos, "的头部损坏");
    }
    Fields f(std::string_view(h.bytes).substr(h.fieldsAt));
    done = h.type == 5;
    switch (h.type) {
        case 1: w.more = f.vint() & 0x0001; break;  // main header: a volume
        case 5: w.more = f.vint() & 0x0001; break;  // end: not the last volume
        case 2: {
            RarFile file;
            if (!parseRar5File(h, file)) return w.stop(volume, pos, "的文件头无法解析");
            return w.part(std::move(file), h.flags & kPartBefore, h.flags & kPartAfter, volume,
                          pos);
        }
        case 3: break;  // service data (comment, recovery record, ...)
        case 4: w.out.encryptedHeaders = true; return w.stop(volume, pos, "的头部已加密");
        default:
            if (!(h.flags & kSkipIfUnknown)) return w.stop(volume, pos, "的头部类型未知");
    }
    return f.ok() || w.stop(volume, pos, "的头部无法解析");
}

// One RAR5 volume from its signature on. False when the walk ends here.
bool walkRar5(const VolumeFile& v, const std::string& volume, Walk& w) {
    std::uint64_t pos = 8;
    while (pos < v.size()) {
        Rar5Header h;
        bool done = false;
        if (!rar5Block(v, volume, pos, w, h, done)) return false;
        if (done) return true;
        if (h.dataSize > v.size() - h.end) return w.cut(volume, pos, "的数据超出文件末尾");
        pos = h.end + h.dataSize;
    }
    return w.cut(volume, pos, "结束，缺少压缩包结束标记");
}

}  // namespace

RarHeaders readRarHeaders(const std::vector<std::string>& volumes) {
    Walk w;
    Format first = Format::None;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const VolumeFile v(volumes[i]);
        const std::string volume = fs::fileName(volumes[i]);
        const Format format = formatOf(v);
        if (i == 0) {
            if (format == Format::None) break;
            w.out.rar = true;
            first = format;
        } else if (format != first) {
            w.stop(volume, 0, "不是同一格式的 RAR 分卷");
            break;
        }
        w.more = false;
        const bool go = format == Format::Rar4 ? walkRar4(v, volume, w) : walkRar5(v, volume, w);
        // A volume whose end says it is the last ends the set, as it ends
        // libarchive's reading.
        if (!go || !w.more) break;
    }
    return std::move(w.out);
}

RarChecksums::RarChecksums(RarHeaders headers) : headers_(std::move(headers)) {
    for (std::size_t i = 0; i < headers_.files.size(); ++i)
        byName_[headers_.files[i].name].push_back(i);
}

const RarFile* RarChecksums::next(const std::string& path, std::optional<std::uint64_t> size) {
    const auto it = byName_.find(path);
    if (it == byName_.end()) return nullptr;
    const std::vector<std::size_t>& at = it->second;
    for (auto p = std::lower_bound(at.begin(), at.end(), next_); p != at.end(); ++p) {
        const RarFile& file = headers_.files[*p];
        if (size && file.size && *size != *file.size) continue;
        next_ = *p + 1;
        return &file;
    }
    return nullptr;
}

std::optional<std::uint32_t> RarChecksums::expected(const std::string& path,
                                                    std::optional<std::uint64_t> size) {
    const RarFile* file = next(path, size);
    return file ? file->crc : std::nullopt;
}

std::optional<std::uint32_t> RarChecksums::expected(struct archive_entry* e) {
    std::optional<std::uint64_t> size;
    if (archive_entry_size_is_set(e)) size = static_cast<std::uint64_t>(archive_entry_size(e));
    return expected(detail::entryPath(e), size);
}

void DataCrc::add(const void* data, std::size_t size, std::int64_t offset) {
    if (!inOrder_ || offset < 0 || static_cast<std::uint64_t>(offset) != at_) {
        inOrder_ = false;
        return;
    }
    if (size == 0) return;
    crc_ = crc32Of(crc_, data, size);
    at_ += size;
}

bool DataCrc::contradicts(std::optional<std::uint32_t> expected) const {
    return expected && inOrder_ && crc_ != *expected;
}

std::string cutSetProblem(const RarHeaders& headers) {
    if (!headers.cut) return {};
    return "文件不完整（可能下载或复制中断）：" + headers.stopped;
}

std::string crcMismatch(const std::string& entryName) {
    return entryName + "：校验和（CRC）不符，数据已损坏";
}

}  // namespace kestrow::archive
