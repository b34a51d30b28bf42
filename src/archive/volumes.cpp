#include "archive/volumes.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/files.h"
#include "services/fs.h"

namespace kestrow::archive {

namespace {

// Where the volume number of NAME.partN.rar starts in the name, and its
// width; false for names of another form.
bool partNumber(const std::string& name, std::size_t& pos, std::size_t& width, unsigned& number) {
    // ASCII letters folded only: positions found here must hold in name,
    // whose other characters may change length when upper-cased.
    std::string up = name;
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (up.size() < 4 || up.compare(up.size() - 4, 4, ".RAR") != 0) return false;
    std::size_t end = up.size() - 4;
    std::size_t start = end;
    while (start > 0 && up[start - 1] >= '0' && up[start - 1] <= '9') --start;
    if (start == end || end - start > 6 || start < 5 || up.compare(start - 5, 5, ".PART") != 0)
        return false;
    pos = start;
    width = end - start;
    number = static_cast<unsigned>(std::stoul(up.substr(start, width)));
    return true;
}

std::string withNumber(const std::string& name, std::size_t pos, std::size_t width, unsigned n) {
    std::string digits = std::to_string(n);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return name.substr(0, pos) + digits + name.substr(pos + width);
}

// NAME.rNN: true with the position of the letter r.
bool oldStyleVolume(const std::string& name) {
    if (name.size() < 5) return false;
    std::size_t n = name.size();
    return name[n - 4] == '.' && (name[n - 3] == 'r' || name[n - 3] == 'R') && name[n - 2] >= '0' &&
           name[n - 2] <= '9' && name[n - 1] >= '0' && name[n - 1] <= '9';
}

std::string joined(const std::string& dir, const std::string& name, const std::string& path) {
    if (dir.empty()) return path.rfind('/', 0) == 0 ? "/" + name : name;  // at the root
    return dir + "/" + name;
}

class Reader {
public:
    explicit Reader(const std::string& path) : fd_(platform::files::openRead(path)) {}
    ~Reader() {
        if (fd_ >= 0) platform::files::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // n bytes at offset, or false when the file ends before them.
    bool read(std::uint64_t offset, void* out, std::size_t n) const {
        return platform::files::readFullAt(fd_, out, n, offset);
    }
    bool vint(std::uint64_t& offset, std::uint64_t& value) const {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            unsigned char b = 0;
            if (!read(offset++, &b, 1)) return false;
            value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }

private:
    int fd_;
};

std::uint32_t le(const unsigned char* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

constexpr int kMaxBlocks = 1 << 20;

// The bytes of data after the RAR 1.5 to 4 block whose head is at pos:
// ADD_SIZE when the block has one (flag 0x8000; file and service blocks
// always), with HIGH_PACK_SIZE above it when such a block has flag 0x0100.
// nullopt when the head cannot be read.
std::optional<std::uint64_t> rar4DataSize(const Reader& in, std::uint64_t pos, unsigned type,
                                          unsigned flags) {
    const bool fileBlock = type == 0x74 || type == 0x7A;
    if (!(flags & 0x8000) && !fileBlock) return 0;
    unsigned char b[4];
    if (!in.read(pos + 7, b, 4)) return std::nullopt;
    std::uint64_t size = le(b, 4);
    if (fileBlock && (flags & 0x0100)) {
        if (!in.read(pos + 32, b, 4)) return std::nullopt;
        size |= static_cast<std::uint64_t>(le(b, 4)) << 32;
    }
    return size;
}

// RAR 1.5 to 4: fixed block heads after the signature; the end block's flag
// 0x0001 means that this volume is not the last.
bool rar4Continues(const Reader& in) {
    std::uint64_t pos = 7;
    for (int i = 0; i < kMaxBlocks; ++i) {
        unsigned char h[7];
        if (!in.read(pos, h, 7)) return false;
        const unsigned type = h[2], flags = le(h + 3, 2), size = le(h + 5, 2);
        if (size < 7) return false;
        if (type == 0x7B) return flags & 0x0001;
        const auto data = rar4DataSize(in, pos, type, flags);
        if (!data) return false;
        pos += size + *data;
    }
    return false;
}

// RAR 5: variable-length heads after the signature; the end head's flag
// 0x0001 means that this volume is not the last.
bool rar5Continues(const Reader& in) {
    std::uint64_t pos = 8;
    for (int i = 0; i < kMaxBlocks; ++i) {
        std::uint64_t p = pos + 4, headSize = 0, type = 0, flags = 0, extra = 0, data = 0;
        if (!in.vint(p, headSize) || headSize == 0 || headSize > (1u << 21)) return false;
        const std::uint64_t bodyStart = p;
        if (!in.vint(p, type) || !in.vint(p, flags)) return false;
        if ((flags & 0x0001) && !in.vint(p, extra)) return false;
        if ((flags & 0x0002) && !in.vint(p, data)) return false;
        if (type == 5) {
            std::uint64_t endFlags = 0;
            return in.vint(p, endFlags) && (endFlags & 0x0001);
        }
        pos = bodyStart + headSize + data;
    }
    return false;
}

// The volumes after set's first, NAME.part1.rar: NAME.part2.rar, ... as far
// as they exist. Returns the name after the last.
std::string addPartVolumes(VolumeSet& set, const std::string& dir, const std::string& name,
                           std::size_t pos, std::size_t width) {
    for (unsigned k = 2;; ++k) {
        std::string next = joined(dir, withNumber(name, pos, width, k), set.files.front());
        if (k > 9999 || !fs::isFile(next)) return next;
        set.files.push_back(next);
    }
}

// The volumes after set's first, NAME.rar: NAME.r00, NAME.r01, ... (the r
// in the first's case, else the other) as far as they exist. Returns the
// name after the last.
std::string addOldStyleVolumes(VolumeSet& set, const std::string& dir, const std::string& name) {
    const std::string base = name.substr(0, name.size() - 3);
    const char letter = name[name.size() - 3] == 'R' ? 'R' : 'r';
    const char other = letter == 'r' ? 'R' : 'r';
    for (int k = 0;; ++k) {
        char digits[3] = {static_cast<char>('0' + k / 10), static_cast<char>('0' + k % 10), 0};
        std::string next = joined(dir, base + letter + digits, set.files.front());
        if (k > 99) return next;
        if (fs::isFile(next)) {
            set.files.push_back(next);
            continue;
        }
        std::string alt = joined(dir, base + other + digits, set.files.front());
        if (!fs::isFile(alt)) return next;
        set.files.push_back(alt);
    }
}

}  // namespace

bool rarContinues(const std::string& path) {
    Reader in(path);
    unsigned char sig[8];
    if (!in.ok() || !in.read(0, sig, 7) || std::memcmp(sig, "Rar!\x1A\x07", 6) != 0) return false;
    if (sig[6] == 0x00) return rar4Continues(in);
    return in.read(7, sig + 7, 1) && sig[6] == 0x01 && sig[7] == 0x00 && rar5Continues(in);
}

VolumeSet volumeSet(const std::string& firstVolume) {
    VolumeSet set;
    set.files.push_back(firstVolume);
    if (fs::kindOf(firstVolume) != "RAR") return set;
    const std::string dir = fs::parentOf(firstVolume);
    const std::string name = fs::fileName(firstVolume);
    std::size_t pos = 0, width = 0;
    unsigned number = 0;
    std::string next;
    if (partNumber(name, pos, width, number)) {
        if (number != 1) return set;
        next = addPartVolumes(set, dir, name, pos, width);
    } else {
        next = addOldStyleVolumes(set, dir, name);
    }
    if (rarContinues(set.files.back())) set.missing = next;
    return set;
}

bool isLaterVolume(const std::string& path) { return !firstVolumeOf(path).empty(); }

std::string firstVolumeOf(const std::string& path) {
    const std::string dir = fs::parentOf(path);
    const std::string name = fs::fileName(path);
    std::size_t pos = 0, width = 0;
    unsigned number = 0;
    if (partNumber(name, pos, width, number))
        return number > 1 ? joined(dir, withNumber(name, pos, width, 1), path) : std::string();
    if (oldStyleVolume(name))
        return joined(dir,
                      name.substr(0, name.size() - 3) +
                          (name[name.size() - 3] == 'R' ? "RAR" : "rar"),
                      path);
    return {};
}

}  // namespace kestrow::archive
