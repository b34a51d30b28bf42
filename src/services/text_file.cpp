#include "services/text_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/text_codec.h"
#include "services/fs.h"
#include "services/text_util.h"

namespace kestrow::textfile {

std::optional<std::string> readHead(const std::string& path, std::size_t n) {
    if (fs::isDir(path)) return std::nullopt;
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
    out.close();
    return !out.fail();
}

bool writeWhole(const std::string& path, const std::string& bytes) {
    const std::string work = path + ".kestrow-part";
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
            cur.clear();
            pending = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur.push_back(c);
            pending = true;
        }
    }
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
