#include "archive/library_words.h"

#include <charconv>
#include <string_view>

namespace kestrow::archive::detail {

namespace {

constexpr std::string_view kTruncated = "文件不完整（可能下载或复制中断）";
constexpr std::string_view kCannotRead = "无法读取文件";
constexpr std::string_view kCannotWrite = "无法写入文件";
constexpr std::string_view kMemory = "内存不足";
constexpr std::string_view kWrongPassword = "密码错误";
constexpr std::string_view kNoPassword = "已加密，缺少密码";
constexpr std::string_view kEncrypted = "已加密，不支持";
constexpr std::string_view kChecksum = "校验和不符，数据已损坏";
constexpr std::string_view kMethod = "不支持的压缩方法";
constexpr std::string_view kSolid = "不支持固实压缩包";
constexpr std::string_view kDictionary = "不支持的字典大小";
constexpr std::string_view kUnknownSize = "不支持未注明大小的文件";
constexpr std::string_view kHostSystem = "不支持的文件属性（来自未知的系统）";
constexpr std::string_view kExtraFields = "包含不支持的附加信息";
constexpr std::string_view kVolumes = "分卷不匹配（缺少分卷、顺序有误或不属于同一压缩包）";
constexpr std::string_view kNames = "文件名编码无法转换";
constexpr std::string_view kUnrecognized = "无法识别的压缩包格式（不是压缩包或已严重损坏）";
constexpr std::string_view kInternal = "解压出错（压缩库内部错误）";
constexpr std::string_view kDamaged = "数据已损坏";
// A text no row knows: still about the archive's data, which is what the
// readers complain about almost always.
constexpr std::string_view kUnknown = "压缩包数据有误";
constexpr std::string_view kSilent = "无法读取（压缩库未说明原因）";
constexpr std::string_view kUnavailable = "压缩库 libarchive 无法使用（无法加载或内存不足）";

struct Row {
    std::string_view english;  // lower case, found anywhere in the text
    std::string_view words;
};

// libarchive 3.6.2's read-side messages by meaning. The first row whose
// words occur in the text wins, so a row stands above the looser ones that
// would misread it ("Truncated Zip encrypted body" is truncation, not
// encryption; "Crypto codec not supported" is encryption, not a method).
constexpr Row kRows[] = {
    // Words that a later group would take for something else.
    {"libarchive unavailable", kUnavailable},  // no reader could be made
    {"premature end of data_ready", kInternal},
    {"premature end of stream during extraction", kDamaged},
    {"can't read first filter", kInternal},
    {"range decoder", kDamaged},
    {"declared solid file", kDamaged},
    {"read error skipping", kTruncated},
    // The archive ends before its data does.
    {"truncated", kTruncated},
    {"premature end", kTruncated},
    {"remaining data is less", kTruncated},
    {"when unstoring", kTruncated},
    // The file itself: the file reader's messages and errno texts.
    {"failed to open", kCannotRead},
    {"can't stat", kCannotRead},
    {"can't read", kCannotRead},
    {"error reading", kCannotRead},
    {"error seeking", kCannotRead},
    {"seek error", kCannotRead},
    {"seek of", kCannotRead},
    {"read error", kCannotRead},
    {"i/o error", kCannotRead},
    {"input/output error", kCannotRead},
    {"no such file", kCannotRead},
    {"permission denied", kCannotRead},
    {"is a directory", kCannotRead},
    {"write error", kCannotWrite},
    {"memory", kMemory},
    {"allocat", kMemory},
    // Passwords: none was given, or every one given was wrong.
    {"passphrase required", kNoPassword},
    {"empty passphrase", kNoPassword},
    {"incorrect passphrase", kWrongPassword},
    {"encrypt", kEncrypted},
    {"decryption is unsupported", kEncrypted},
    {"crypto codec", kEncrypted},
    {"crc", kChecksum},
    {"checksum", kChecksum},
    {"authentication code", kChecksum},
    // Methods and filters the readers do not decode (methodWords names them).
    {"compression method", kMethod},
    {"codec", kMethod},
    {"unsupported filter", kMethod},
    {"encoded with many filters", kMethod},
    {"bcj2 streams", kMethod},
    {"vm program filter", kMethod},
    {"parsing filters", kMethod},
    // Parts of the formats the readers leave out.
    {"solid archive", kSolid},
    {"dictionary size is not supported", kDictionary},
    {"unknown unpacked size", kUnknownSize},
    {"host os", kHostSystem},
    {"unsupported extra type", kExtraFields},
    {"unsupported hash type", kExtraFields},
    {"multi-volume", kVolumes},
    {"cannot be converted", kNames},
    {"character-set conversion", kNames},
    {"iconv", kNames},
    {"wide-character filename", kNames},
    {"unrecognized archive format", kUnrecognized},
    {"not 7-zip archive", kUnrecognized},
    {"couldn't find out", kUnrecognized},
    // The library's own faults and misuse, which no archive should cause.
    {"internal", kInternal},
    {"programmer error", kInternal},
    {"initializ", kInternal},
    {"clean up", kInternal},
    {"not enough slots", kInternal},
    {"no formats registered", kInternal},
    {"no reader function", kInternal},
    {"invalid index", kInternal},
    {"undefined option", kInternal},
    {"unknown module", kInternal},
    {"empty option", kInternal},
    {"option needs", kInternal},
    {"unexpedted operation", kInternal},
    {"does not support seeking", kInternal},
    {"seeking of compressed", kInternal},
    {"seek past", kInternal},
    {"too many filters", kInternal},
    {"sanity check", kInternal},
    // Everything else the readers find wrong in the data.
    {"damaged", kDamaged},
    {"library error", kDamaged},
    {"corrupt", kDamaged},
    {"malformed", kDamaged},
    {"invalid", kDamaged},
    {"bad ", kDamaged},
    {"inconsistent", kDamaged},
    {"doesn't match", kDamaged},
    {"wrong size", kDamaged},
    {"size error", kDamaged},
    {"overflow", kDamaged},
    {"oversized", kDamaged},
    {"too small", kDamaged},
    {"too-small", kDamaged},
    {"too large", kDamaged},
    {"too long", kDamaged},
    {"too many bytes", kDamaged},
    {"too much data", kDamaged},
    {"block size == 0", kDamaged},
    {"block header size", kDamaged},
    {"recursive merge", kDamaged},
    {"incomplete", kDamaged},
    {"decompression failed", kDamaged},
    {"zstd decompression", kDamaged},
    {"conversion failed", kDamaged},
    {"data error", kDamaged},
    {"unknown error", kDamaged},
    {"failed to decode", kDamaged},
    {"failed to create", kDamaged},
    {"huffman", kDamaged},
    {"prefix found", kDamaged},
    {"header error", kDamaged},
    {"header type error", kDamaged},
    {"unexpected property", kDamaged},
    {"no filename", kDamaged},
    {"no link target", kDamaged},
    {"without file name", kDamaged},
    {"no data found", kDamaged},
    {"is not zero", kDamaged},
    {"marked as a directory", kDamaged},
    {"out-of-order", kDamaged},
};

// Method names as the readers spell them (ZIP "(9: deflation-64-bit)", 7z
// "BZ2 codec", a 7z codec id in hex), and as users know them. First match
// wins, so Deflate64 stands above Deflate.
constexpr Row kMethodNames[] = {
    {"deflation-64-bit", "Deflate64"},
    {"codec id: 40109", "Deflate64"},
    {"deflat", "Deflate"},
    {"shrinking", "Shrink"},
    {"reduced-", "Reduce"},
    {"imploded", "Implode"},
    {"bzip", "BZip2"},
    {"bz2", "BZip2"},
    {"lzma", "LZMA"},
    {"xz", "XZ"},
    {"zstd", "Zstandard"},
    {"ppmd", "PPMd"},
};

std::string lowered(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The text without the file name the file reader quotes ("Failed to open
// '/x/bad crc.zip'"): a name may hold any words, and must not be read as one
// of the library's.
std::string withoutQuotedName(std::string text) {
    const std::size_t open = text.find(" '");
    const std::size_t close = text.rfind('\'');
    if (open != std::string::npos && close > open + 1) text.erase(open + 1, close - open);
    return text;
}

// "6" for "6...", "26" for "1a..."; "" when the text starts with no hex digit.
std::string decimalOfHex(std::string_view digits) {
    unsigned long long n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
    if (error != std::errc() || end == digits.data()) return {};
    return std::to_string(n);
}

// The method's number as ZIP ("(9: deflation-64-bit)") and RAR5 ("method
// not supported: 0x6") write it; "" when the text has none. A 7z codec id or
// a RAR5 filter type is no method number a user knows and is left out.
std::string methodNumber(std::string_view text) {
    const std::size_t open = text.find('(');
    if (open != std::string_view::npos) {
        const std::size_t end = text.find_first_not_of("0123456789", open + 1);
        if (end != std::string_view::npos && end > open + 1 && text[end] == ':')
            return std::string(text.substr(open + 1, end - open - 1));
    }
    constexpr std::string_view kRar5 = "method not supported: 0x";
    const std::size_t hex = text.find(kRar5);
    return hex == std::string_view::npos ? std::string()
                                         : decimalOfHex(text.substr(hex + kRar5.size()));
}

// "不支持的压缩方法：Deflate64（方法 9）", with what the text tells of both.
std::string methodWords(std::string_view text) {
    std::string words(kMethod);
    for (const Row& m : kMethodNames) {
        if (text.find(m.english) == std::string_view::npos) continue;
        words += "：";
        words += m.words;
        break;
    }
    if (std::string n = methodNumber(text); !n.empty()) words += "（方法 " + n + "）";
    return words;
}

bool saysNothing(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::string libraryWords(const std::string& english) {
    if (saysNothing(english)) return std::string(kSilent);
    const std::string text = withoutQuotedName(lowered(english));
    for (const Row& row : kRows) {
        if (text.find(row.english) == std::string::npos) continue;
        return row.words == kMethod ? methodWords(text) : std::string(row.words);
    }
    return std::string(kUnknown);
}

}  // namespace kestrow::archive::detail
