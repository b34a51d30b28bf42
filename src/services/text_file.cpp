#include "services/text_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "platform/text_codec.h"
#include "services/fs.h"
#include "services/text_util.h"

namespace kestrow::textfile {

namespace {

namespace files = platform::files;

// Appends what the open file holds from offset on, at most n bytes; false
// on a read error.
bool readFrom(int fd, std::uint64_t offset, std::size_t n, std::string& data) {
    char buf[65536];
    while (n > 0) {
        const std::int64_t got = files::readAt(fd, buf, std::min(n, sizeof buf), offset);
        if (got < 0) return false;
        if (got == 0) break;
        data.append(buf, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// A regular file is read through the platform's file layer (which tests
// watch to count reads); anything else (a pipe, a device) by the stream
// below, which waits for it as before (regular false: no regular file
// could be opened).
struct RegularRead {
    bool regular = false;
    std::optional<std::string> bytes;  // nullopt: a read error
};
RegularRead readRegular(const std::string& path, std::size_t n) {
    const int fd = files::openRead(path);
    if (fd < 0) return {};
    RegularRead out;
    const auto st = files::info(fd);
    if (st && st->regular()) {
        out.regular = true;
        std::string data;
        data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st->size, n)));
        if (readFrom(fd, 0, n, data)) out.bytes = std::move(data);
    }
    files::close(fd);
    return out;
}

}  // namespace

std::optional<std::string> readHead(const std::string& path, std::size_t n) {
    if (fs::isDir(path)) return std::nullopt;
    if (RegularRead r = readRegular(path, n); r.regular) return std::move(r.bytes);
    std::ifstream in(fs::toPath(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::string data(n, '\0');
    in.read(data.data(), static_cast<std::streamsize>(n));
    if (in.bad()) return std::nullopt;
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

std::optional<std::string> readBytes(const std::string& path) {
    if (fs::isDir(path)) return std::nullopt;
    if (RegularRead r = readRegular(path, SIZE_MAX); r.regular) return std::move(r.bytes);
    std::ifstream in(fs::toPath(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::string data;
    // One read of the whole size where the size is known, then whatever follows.
    if (auto size = fs::fileSize(path)) {
        data.resize(*size);
        in.read(data.data(), static_cast<std::streamsize>(data.size()));
        data.resize(static_cast<std::size_t>(in.gcount()));
        if (in.bad()) return std::nullopt;
        if (!in.eof()) in.clear();
    }
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        data.append(buf, static_cast<std::size_t>(in.gcount()));
        if (in.eof()) break;
    }
    if (in.bad()) return std::nullopt;
    return data;
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(fs::toPath(path), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show only here; the state is tested
    // afterwards for that reason.
    out.close();
    return !out.fail();
}

bool writeWhole(const std::string& path, const std::string& bytes) {
    const std::string work = path + ".kestrow-part";
    // The work file lies in the same directory, which keeps the rename within one file system. A
    // failed write never gets as far as the rename.
    if (writeBytes(work, bytes) && fs::rename(work, path)) return true;
    fs::removeFile(work);
    return false;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    bool pending = false;  // a line has been started and not yet ended
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(cur));
            // A moved-from string has no guaranteed content, so it is emptied before the next line
            // collects in it.
            cur.clear();
            pending = false;
            // Skips the LF of a CR LF pair, which would otherwise count as a second, empty line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur.push_back(c);
            pending = true;
        }
    }
    // Text without a final line end still yields its last line: "a\nb" gives two lines, and so
    // does "a\nb\n". Empty text gives none.
    if (pending) lines.push_back(std::move(cur));
    return lines;
}

std::optional<std::vector<std::string>> readLines(const std::string& path) {
    auto text = readText(path);
    if (!text) return std::nullopt;
    return splitLines(*text);
}

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool isUtf8Text(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = text::decodeUtf8(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// True when decoded (the UTF-8 text of a GBK decode) holds only characters
// GBK gave: no U+FFFD (no GBK character encodes it, so each one stands for
// bytes that are none) and no private-use character (U+E000 to U+F8FF).
bool allGbk(std::string_view decoded) {
    for (std::size_t i = 0; i < decoded.size();) {
        char32_t cp = 0;
        const std::size_t n = text::decodeUtf8(decoded, i, cp);
        if (n == 0) {
            ++i;
            continue;
        }
        if (cp == 0xFFFD || (cp >= 0xE000 && cp <= 0xF8FF)) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::string decodeText(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Bom))
        bytes.remove_prefix(kUtf8Bom.size());
    else if (std::string gbk = platform::gbkToUtf8(bytes); !isUtf8Text(bytes) || allGbk(gbk))
        return gbk;
    // A UTF-8 file: characters that are no UTF-8 (a damaged file) become U+FFFD.
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t n = text::decodeUtf8(bytes, i, cp);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out.push_back(bytes[i++]);
        } else {
            text::appendUtf8(out, 0xFFFD);
            ++i;
        }
    }
    return out;
}

std::optional<std::string> readText(const std::string& path) {
    auto bytes = readBytes(path);
    if (!bytes) return std::nullopt;
    return decodeText(*bytes);
}

bool writeText(const std::string& path, const std::string& utf8) {
    return writeBytes(path, platform::utf8ToGbk(utf8));
}

bool appendLine(const std::string& path, const std::string& utf8) {
    std::ofstream out(fs::toPath(path), std::ios::binary | std::ios::app);
    if (!out) return false;
    std::string bytes = platform::utf8ToGbk(utf8);
    bytes += "\r\n";
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

}  // namespace kestrow::textfile
