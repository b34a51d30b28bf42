#include "services/sfo.h"

#include <cerrno>
#include <cstddef>

#include "platform/files.h"

namespace kestrow::sfo {

std::string toHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        hex[2 * i] = kDigits[b >> 4];
        hex[2 * i + 1] = kDigits[b & 0x0F];
    }
    return hex;
}

// The walk counts positions from the end of the file: position 1 is the last
// byte, position n the first. One counter serves every value and is never
// reset; for each value it first passes the zero bytes that follow the value,
// then the value's own non-zero bytes, and stops on the zero byte before it.
// The values are thus the last `wanted` maximal runs of non-zero bytes, each
// with a zero byte in front of it inside the file. Where a step would need the
// byte before the first byte of the file (only zeros left, fewer runs than
// wanted, or a run that starts at the first byte) no values are found.
//
// hexText is filled whenever there were bytes to look at, also when the walk
// finds no values: the classification searches it for markers on its own.
SfoTail readSfoTailBytes(std::string_view bytes, int wanted) {
    SfoTail tail;
    tail.hexText = toHex(bytes);
    const std::size_t n = bytes.size();
    if (n == 0 || wanted < 1 || wanted > 3) return tail;

    auto at = [&](std::size_t pos) { return static_cast<unsigned char>(bytes[n - pos]); };

    std::string values[3];
    std::string firstByte;
    std::size_t p = 0;
    for (int k = 0; k < wanted; ++k) {
        // Zero run: the bytes after the value.
        do {
            ++p;
            if (p > n) return tail;
        } while (at(p) == 0);
        const std::size_t z = p - 1;
        // Value run, ended by the zero byte in front of it.
        do {
            ++p;
            if (p > n) return tail;
        } while (at(p) != 0);
        const std::size_t e = p - 1;
        // Positions e down to z + 1, in file order.
        values[k] = toHex(bytes.substr(n - e, e - z));
        if (k == 0) firstByte = values[0].substr(0, 2);
    }

    tail.ok = true;
    tail.last = std::move(values[0]);
    tail.second = std::move(values[1]);
    tail.third = std::move(values[2]);
    tail.lastFirstByte = std::move(firstByte);
    return tail;
}

std::optional<std::string> readTail(const std::string& path, std::size_t limit) {
    // Only a regular file is read (a pipe of that name would never end), and
    // only its last bytes: the walk starts at the end, and a file that claims
    // to be huge must not fill the memory.
    namespace files = platform::files;
    int fd = files::openRead(path);
    if (fd < 0) return std::nullopt;
    const auto st = files::info(fd);
    if (!st || !st->regular()) {
        files::close(fd);
        return std::nullopt;
    }
    const std::uint64_t size = st->size;
    std::uint64_t start = size > limit ? size - limit : 0;
    std::string bytes(static_cast<std::size_t>(size - start), '\0');
    std::size_t got = 0;
    files::readFullAt(fd, bytes.data(), bytes.size(), start, &got);
    files::close(fd);
    bytes.resize(got);  // a file that shrank while it was read
    return bytes;
}

SfoTail ReadSfoTail(const std::string& path, int wanted) {
    auto bytes = readTail(path, kMaxSfoBytes);
    if (!bytes) return SfoTail{};
    return readSfoTailBytes(*bytes, wanted);
}

}  // namespace kestrow::sfo
