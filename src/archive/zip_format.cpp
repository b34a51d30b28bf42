/*
 * Turns entry data into the bytes of ZIP records and takes extra fields apart again, with helpers
 * for whole-range file access, names and DOS times. An entry's local header goes out before its
 * data with CRC and sizes still zero or marked; its central record carries the real values, and
 * the end records close the archive once the directory's place and length are known. The directory
 * reader relies on splitExtra to undo what centralRecord packs. The functions share no state: each
 * works on its arguments and builds strings in memory.
 */
#include "archive/zip_format.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/files.h"
#include "platform/text_codec.h"

namespace kestrow::archive::zip {

// ---- whole ranges of a file ------------------------------------------------

bool preadFull(int fd, void* buf, std::size_t len, std::uint64_t offset, std::size_t* got) {
    return platform::files::readFullAt(fd, buf, len, offset, got);
}

// On failure out still has len bytes, so its size says nothing about how much was read; only the
// result does.
bool readAt(int fd, std::string& out, std::size_t len, std::uint64_t offset) {
    out.resize(len);
    return preadFull(fd, out.data(), len, offset);
}

bool writeFull(int fd, const void* buf, std::size_t len) {
    return platform::files::writeAll(fd, buf, len);
}

bool pwriteFull(int fd, const std::string& data, std::uint64_t offset) {
    return platform::files::writeAllAt(fd, data.data(), data.size(), offset);
}

// ---- names and times ---------------------------------------------------------

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

namespace {

// The bytes that follow the UTF-8 lead byte c; more than 3 for a byte that
// leads no sequence.
std::size_t utf8Trail(unsigned char c) {
    if (c < 0x80) return 0;
    if ((c & 0xE0) == 0xC0) return 1;
    if ((c & 0xF0) == 0xE0) return 2;
    if ((c & 0xF8) == 0xF0) return 3;
    return 9;
}

}  // namespace

bool isUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t more = utf8Trail(static_cast<unsigned char>(s[i]));
        // Rejects a byte that leads no sequence (9 > 3) and a sequence the end cuts off: for E4
        // BD, more is 2 and 2 <= 2 fails. This also keeps the loop below inside s.
        if (more > 3 || s.size() - i <= more) return false;
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

// Trailing slashes go, so a folder "a/" and a file "a" compare equal. A non-ASCII name without the
// UTF-8 flag is taken as GBK.
std::string comparableName(std::string_view name, std::uint16_t flags) {
    std::string n =
        (flags & kFlagUtf8) || isAscii(name) ? std::string(name) : platform::gbkToUtf8(name);
    while (!n.empty() && n.back() == '/') n.pop_back();
    return n;
}

void dosDateTime(std::int64_t t, std::uint16_t& time, std::uint16_t& date) {
    std::time_t tt = static_cast<std::time_t>(t);
    struct tm tm {};
    if (!platform::files::localTime(tt, tm) || tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    if (tm.tm_year > 207) {  // the last time a DOS date holds: 2107-12-31 23:59
        tm.tm_year = 207;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 0;
    }
    // Seconds are halved to fit five bits, so an odd second is lost: 13:45:31 gives 13<<11 | 45<<5
    // | 15 = 28079, read back as 13:45:30.
    time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    date =
        static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

std::string timeExtra(std::int64_t mtime) {
    std::string s;
    put16(s, kTimeId);
    put16(s, 5);
    s += '\x01';
    // Clamped because the bare cast would wrap: -1, a second before 1970, would become a time in
    // 2106.
    put32(s, static_cast<std::uint32_t>(std::clamp<std::int64_t>(mtime, 0, kMax32)));
    return s;
}

// ---- records ----------------------------------------------------------------

std::string localHeader(const NewEntry& e, bool local64) {
    std::string extra;
    // The ZIP64 field comes before e.extra, so its two values lie at a place that depends on the
    // name alone: with a 10-byte name, at 30 + 10 + 4 = 44 and at 52.
    if (local64) {
        put16(extra, kZip64Id);
        put16(extra, 16);
        put64(extra, 0);
        put64(extra, 0);
    }
    extra += e.extra;
    std::string header;
    put32(header, kLocalSig);
    put16(header, local64 ? 45 : e.versionNeeded);
    put16(header, e.flags);
    put16(header, e.method);
    put16(header, e.dosTime);
    put16(header, e.dosDate);
    put32(header, 0);  // CRC and sizes: filled in once the data is written
    put32(header, local64 ? kMax32 : 0);
    put32(header, local64 ? kMax32 : 0);
    put16(header, static_cast<std::uint16_t>(e.name.size()));
    put16(header, static_cast<std::uint16_t>(extra.size()));
    header += e.name;
    header += extra;
    return header;
}

std::string centralRecord(const NewEntry& e, bool force64) {
    // The test is >= because a value equal to kMax32 would itself be read as the marker for "see
    // the ZIP64 field".
    bool bigSize = force64 || e.size >= kMax32;
    bool bigComp = force64 || e.compressedSize >= kMax32;
    bool bigOffset = force64 || e.localOffset >= kMax32;
    std::string z64;
    // Readers take these values by order, not by label, so only marked fields may appear, as size,
    // compressed size, offset. A 5 GiB entry packed to 1000 bytes at offset 0 gets 8 bytes here,
    // the size alone.
    if (bigSize) put64(z64, e.size);
    if (bigComp) put64(z64, e.compressedSize);
    if (bigOffset) put64(z64, e.localOffset);
    std::string extra;
    if (!z64.empty()) {
        put16(extra, kZip64Id);
        put16(extra, static_cast<std::uint16_t>(z64.size()));
        extra += z64;
    }
    // e.extra must not bring a ZIP64 field of its own: splitExtra keeps the last one it meets,
    // which would hide the one built here.
    extra += e.extra;
    std::uint16_t needed = e.versionNeeded;
    if (!z64.empty()) needed = std::max<std::uint16_t>(needed, 45);
    std::string s;
    put32(s, kCentralSig);
    put16(s, e.versionMadeBy);
    put16(s, needed);
    put16(s, e.flags);
    put16(s, e.method);
    put16(s, e.dosTime);
    put16(s, e.dosDate);
    put32(s, e.crc);
    put32(s, bigComp ? kMax32 : static_cast<std::uint32_t>(e.compressedSize));
    put32(s, bigSize ? kMax32 : static_cast<std::uint32_t>(e.size));
    put16(s, static_cast<std::uint16_t>(e.name.size()));
    put16(s, static_cast<std::uint16_t>(extra.size()));
    put16(s, static_cast<std::uint16_t>(e.comment.size()));
    put16(s, 0);  // disk
    put16(s, e.internalAttr);
    put32(s, e.externalAttr);
    put32(s, bigOffset ? kMax32 : static_cast<std::uint32_t>(e.localOffset));
    s += e.name;
    s += extra;
    s += e.comment;
    return s;
}

std::string endRecords(std::uint64_t count, std::uint64_t cdOffset, std::uint64_t cdSize,
                       const std::string& comment, bool force64) {
    bool z64 = force64 || count >= 0xFFFF || cdOffset >= kMax32 || cdSize >= kMax32;
    std::string s;
    if (z64) {
        // The ZIP64 record is taken to start where the directory ends, so the result must be
        // written directly behind the directory: offset 1000 and size 500 put it at 1500.
        std::uint64_t end64At = cdOffset + cdSize;
        put32(s, kEnd64Sig);
        // The record's length without its signature and this field: 56 - 12.
        put64(s, 44);
        put16(s, kMadeByUnix);
        put16(s, 45);
        put32(s, 0);
        put32(s, 0);
        put64(s, count);
        put64(s, count);
        put64(s, cdSize);
        put64(s, cdOffset);
        put32(s, kEnd64LocatorSig);
        put32(s, 0);
        put64(s, end64At);
        put32(s, 1);
    }
    put32(s, kEndSig);
    put16(s, 0);
    put16(s, 0);
    put16(s, z64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    put16(s, z64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    put32(s, z64 ? kMax32 : static_cast<std::uint32_t>(cdSize));
    put32(s, z64 ? kMax32 : static_cast<std::uint32_t>(cdOffset));
    // Lengths are 16-bit here and in the entry records; a longer text would be written whole under
    // a cut length, so callers must stay within 65535 bytes.
    put16(s, static_cast<std::uint16_t>(comment.size()));
    s += comment;
    return s;
}

// zip64 gets the bare payload, while rest keeps each field with its id and length, ready to be
// written into a new record.
void splitExtra(std::string_view extra, std::string& zip64, std::string& rest) {
    zip64.clear();
    rest.clear();
    std::size_t i = 0;
    while (i + 4 <= extra.size()) {
        std::uint16_t id = get16(bytes(extra) + i);
        std::uint16_t len = get16(bytes(extra) + i + 2);
        if (i + 4 + len > extra.size()) break;  // a broken tail is dropped
        if (id == kZip64Id)
            zip64 = extra.substr(i + 4, len);
        else
            rest += extra.substr(i, 4 + len);
        i += 4 + len;
    }
}

// The id alone decides, so a field whose data is cut short still counts as present; a length past
// the end just stops the loop.
bool hasExtraField(std::string_view extra, std::uint16_t id) {
    for (std::size_t i = 0; i + 4 <= extra.size();) {
        if (get16(bytes(extra) + i) == id) return true;
        i += 4 + get16(bytes(extra) + i + 2);
    }
    return false;
}

}  // namespace kestrow::archive::zip
