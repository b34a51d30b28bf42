// libarchive's English in the user's words: the messages its ZIP, RAR, RAR5
// and 7z readers, read core, file reader and decompressors really write (as
// in libarchive 3.6.2's sources, numbers filled in), and what the installed
// library says about damaged archives built here.
#include "archive/library_words.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/rar_writer.h"
#include "fixtures/stored_zip.h"
#include "fixtures/temp_dir.h"
#include "fixtures/zip_builder.h"

namespace kestrow::archive::detail {
namespace {

// The expected wording for input that ends early. The boundary with kDamaged lies in the whole
// message and not in a single word: "Premature end-of-file." belongs here, but "Premature end of
// stream during extraction of data (#1)" is expected as damage, and "Error: premature end of
// data_ready stack" as an internal error. A rule keyed on "premature" alone would break two of the
// three.
const std::string kTruncated = "文件不完整（可能下载或复制中断）";
// Covers failures of the file itself: opening, stat, seeking, and the system's errno texts.
// Several of these messages quote a path, and the quoting is awkward: "Can't stat '...'" has an
// apostrophe before the path starts, and one case has a path that contains "It's". Cutting at the
// first pair of quotes would leave parts of the file name to be read as the library's words.
const std::string kCannotRead = "无法读取文件";
// Memory has to win over the other words in a message. "Internal error initializing decompressor:
// out of memory" is expected here, while the same beginning with "mis-compiled library" is
// kInternal, and "Can't allocate memory for Pathname" is not a naming problem.
const std::string kMemory = "内存不足";
// For a password that was given and did not fit, as in "Incorrect passphrase". It is kept apart
// from kNoPassword because the user has to do something different in each case.
const std::string kWrongPassword = "密码错误";
// Stands for a missing password. "Empty passphrase is unacceptable" counts as missing too, not as
// wrong.
const std::string kNoPassword = "已加密，缺少密码";
// For encryption the reader cannot handle, so that another password would not help: "Unknown
// encryption algorithm: 26126" or "Encryption is not supported".
const std::string kEncrypted = "已加密，不支持";
// Used when stored and computed checks differ, including a failed authentication code. It is more
// exact than kDamaged, so it is expected even inside a decompression failure: "Restored data
// doesn't match checksum" gives this, "Corrupted block detected" gives kDamaged.
const std::string kChecksum = "校验和不符，数据已损坏";
// The bare form, for messages that give neither a method name nor a method number the user could
// use. Otherwise the expected text goes on from these same words: "(9: deflation-64-bit)" adds the
// name and the number, "(19: ibm-lz777)" only the number, and "LZMA codec is unsupported" only the
// name. A 7z codec ID such as 4F71101 is not shown to the user.
const std::string kMethod = "不支持的压缩方法";
// Only for missing support. "Declared solid file, but no window buffer initialized yet." also says
// "solid", yet is expected as damage.
const std::string kSolid = "不支持固实压缩包";
// The size is declared properly but is beyond what the reader takes. "Invalid zero dictionary
// size" is a broken value and is expected as kDamaged.
const std::string kDictionary = "不支持的字典大小";
const std::string kUnknownSize = "不支持未注明大小的文件";
// Shared by two readers with different phrasing: RAR's "Unknown file attributes from RAR file's
// host OS" and RAR5's "Unsupported Host OS: 0x3".
const std::string kHostSystem = "不支持的文件属性（来自未知的系统）";
// RAR5's unsupported hash and extra types. Both messages start with "Unsupported", as do those
// about methods, encryption and block header size, so that word alone does not settle the reason.
const std::string kExtraFields = "包含不支持的附加信息";
const std::string kVolumes = "分卷不匹配（缺少分卷、顺序有误或不属于同一压缩包）";
// For names that cannot be converted between character sets, whether the message speaks of a
// pathname, a symlink or iconv itself. "Invalid filename" and "Filename is too long" are about
// broken header fields and go to kDamaged.
const std::string kNames = "文件名编码无法转换";
// The input does not look like an archive of the expected kind at all. Once a format has been
// recognised, faults in its structure are kDamaged: "Not 7-Zip archive file" belongs here,
// "Malformed 7-Zip archive" does not.
const std::string kUnrecognized = "无法识别的压缩包格式（不是压缩包或已严重损坏）";
// Covers wrong use of the library and failures to set up or clean up a decompressor, which say
// nothing about the user's file. "Failed to clean up decompressor" is therefore not reported as
// damaged data.
const std::string kInternal = "解压出错（压缩库内部错误）";
const std::string kDamaged = "数据已损坏";
// The fallback when the library did say something but no known message matches. It keeps foreign
// text from reaching the user untranslated.
const std::string kUnknown = "压缩包数据有误";
// For a message that is empty or holds only whitespace, so that it differs from kUnknown, where
// there was text. The case " \n" checks that blanks are not taken for an unknown message.
const std::string kSilent = "无法读取（压缩库未说明原因）";

// One row of the table that both table tests walk. A new message needs only a new row: it is then
// checked for its exact words, and also in capitals and with a line break added.
struct Case {
    std::string english;
    // Compared in full, not searched for, so a change to the punctuation or to the full-width
    // brackets in a reason needs the same change here.
    std::string words;
};

// clang-format off
const std::vector<Case> kCases = {
    // archive_read.c, archive_check_magic.c, archive_read_add_passphrase.c
    {"Premature end-of-file.", kTruncated},
    {"Truncated input file (needed 123 bytes, only 0 available)", kTruncated},
    {"Unrecognized archive format", kUnrecognized},
    {"Encountered out-of-order sparse blocks", kDamaged},
    {"No memory.", kMemory},
    {"Unable to allocate copy buffer", kMemory},
    {"Current client reader does not support seeking a device", kInternal},
    {"Invalid index specified.", kInternal},
    {"No reader function provided to archive_read_open", kInternal},
    {"Input requires too many filters for decoding", kInternal},
    {"No formats registered", kInternal},
    {"Not enough slots for format registration", kInternal},
    {"Internal error: No format->read_data function registered", kInternal},
    {"INTERNAL ERROR: Function 'archive_read_data' invoked with archive structure in state "
     "'new', should be in state 'data'", kInternal},
    {"PROGRAMMER ERROR: Function 'archive_read_support_format_zip' invoked on 'archive_write' "
     "archive object, which is not supported.", kInternal},
    {"Can't allocate memory", kMemory},
    {"Empty passphrase is unacceptable", kNoPassword},
    // archive_read_data_into_fd.c
    {"Write error", "无法写入文件"},
    {"Seek error", kCannotRead},
    // archive_read_open_filename.c, archive_string.c
    {"Failed to open '/home/me/下载/GAME.zip'", kCannotRead},
    {"Can't stat '/home/me/下载/GAME.zip'", kCannotRead},
    {"Error reading '/home/me/下载/GAME.zip'", kCannotRead},
    {"Error seeking in '/home/me/下载/GAME.zip'", kCannotRead},
    {"Error reading stdin", kCannotRead},
    {"No memory", kMemory},
    {"Failed to convert a wide-character filename to a multi-byte filename", kNames},
    {"Unexpedted operation in archive_read_open_filename", kInternal},
    {"iconv_open failed : Cannot handle ``CP936''", kNames},
    {"A character-set conversion not fully supported on this platform", kNames},
    {"Could not allocate memory for a string conversion object", kMemory},
    // archive_read_support_filter_bzip2.c, _xz.c, _zstd.c
    {"truncated bzip2 input", kTruncated},
    {"bzip decompression failed", kDamaged},
    {"Can't allocate data for bzip2 decompression", kMemory},
    {"Internal error initializing decompressor: out of memory", kMemory},
    {"Internal error initializing decompressor: mis-compiled library", kInternal},
    {"Failed to clean up decompressor", kInternal},
    {"Lzma library error: Cannot allocate memory", kMemory},
    {"Lzma library error: Out of memory", kMemory},
    {"Lzma library error: format not recognized", kDamaged},
    {"Lzma library error: Invalid options", kDamaged},
    {"Lzma library error: Corrupted input data", kDamaged},
    {"Lzma library error:  No progress is possible", kDamaged},
    {"Lzma decompression failed:  Unknown error", kDamaged},
    {"Can't allocate data for xz decompression", kMemory},
    {"Lzip: Remaining data is less bytes", kTruncated},
    {"Lzip: CRC32 error", kChecksum},
    {"Lzip: Uncompressed size error", kDamaged},
    {"Lzip: Member size error", kDamaged},
    {"truncated input", kTruncated},
    {"Truncated zstd input", kTruncated},
    {"Zstd decompression failed: Corrupted block detected", kDamaged},
    {"Zstd decompression failed: Restored data doesn't match checksum", kChecksum},
    {"Error initializing zstd decompressor: Allocation error : not enough memory", kMemory},
    {"Can't allocate data for zstd decompression", kMemory},
    // archive_read_support_format_zip.c
    {"Truncated ZIP file header", kTruncated},
    {"Truncated ZIP file data", kTruncated},
    {"Truncated ZIP file body", kTruncated},
    {"Truncated Zip file", kTruncated},
    {"Truncated ZIP end-of-file record", kTruncated},
    {"Truncated Zip encrypted body: only 7 bytes available", kTruncated},
    {"Truncated lzma data", kTruncated},
    {"Truncated lzma file body", kTruncated},
    {"Truncated xz file body", kTruncated},
    {"Truncated bzip2 file body", kTruncated},
    {"Truncated zstd file body", kTruncated},
    {"Truncated PPMd8 file body", kTruncated},
    {"Truncated file data in PPMd8 stream", kTruncated},
    {"xz premature end of stream", kTruncated},
    {"lzma alone premature end of stream", kTruncated},
    {"Read error skipping symlink target name", kTruncated},
    {"ZIP bad CRC: 0x1c291ca3 should be 0x8587d865", kChecksum},
    {"ZIP bad Authentication code", kChecksum},
    {"Inconsistent CRC32 values", kChecksum},
    {"Passphrase required for this entry", kNoPassword},
    {"Incorrect passphrase", kWrongPassword},
    {"Too many incorrect passphrases", kWrongPassword},
    {"Encrypted file is unsupported", kEncrypted},
    {"Decryption is unsupported due to lack of crypto library", kEncrypted},
    {"Unsupported encryption format version: 3", kEncrypted},
    {"Unknown encryption algorithm: 26126", kEncrypted},
    {"Unknown encryption flag: 8193", kEncrypted},
    {"Unsupported ZIP compression method (9: deflation-64-bit)",
     "不支持的压缩方法：Deflate64（方法 9）"},
    {"Unsupported ZIP compression method (deflation-64-bit)", "不支持的压缩方法：Deflate64"},
    {"Unsupported ZIP compression method (1: shrinking)", "不支持的压缩方法：Shrink（方法 1）"},
    {"Unsupported ZIP compression method (3: reduced-2)", "不支持的压缩方法：Reduce（方法 3）"},
    {"Unsupported ZIP compression method (6: imploded)", "不支持的压缩方法：Implode（方法 6）"},
    {"Unsupported ZIP compression method (8: deflation)", "不支持的压缩方法：Deflate（方法 8）"},
    {"Unsupported ZIP compression method (12: bzip)", "不支持的压缩方法：BZip2（方法 12）"},
    {"Unsupported ZIP compression method (14: lzma)", "不支持的压缩方法：LZMA（方法 14）"},
    {"Unsupported ZIP compression method (93: zstd)", "不支持的压缩方法：Zstandard（方法 93）"},
    {"Unsupported ZIP compression method (95: xz)", "不支持的压缩方法：XZ（方法 95）"},
    {"Unsupported ZIP compression method (98: ppmd-1)", "不支持的压缩方法：PPMd（方法 98）"},
    {"Unsupported ZIP compression method (19: ibm-lz777)", "不支持的压缩方法（方法 19）"},
    {"Unsupported ZIP compression method (97: wav-pack)", "不支持的压缩方法（方法 97）"},
    {"Unsupported ZIP compression method (42: ?\?)", "不支持的压缩方法（方法 42）"},
    {"Unsupported ZIP compression method during decompression of link entry (6: imploded)",
     "不支持的压缩方法：Implode（方法 6）"},
    {"Damaged Zip archive", kDamaged},
    {"Corrupted ZIP file data", kDamaged},
    {"Invalid central directory signature", kDamaged},
    {"Too-small extra data: Need at least 4 bytes, but only found 2 bytes", kDamaged},
    {"Extra data overflow: Need 20 bytes but only found 8 bytes", kDamaged},
    {"Malformed 64-bit uncompressed size", kDamaged},
    {"Malformed 64-bit local header offset", kDamaged},
    {"Incomplete extended time field", kDamaged},
    {"Incomplete AES field", kDamaged},
    {"Inconsistent compressed size: 1024 in central directory, 0 in local header", kDamaged},
    {"Inconsistent uncompressed size: 1024 in central directory, 0 in local header", kDamaged},
    {"Zip file with oversized link entry", kDamaged},
    {"Overflow of 64-bit file sizes", kDamaged},
    {"Invalid lzma data", kDamaged},
    {"xz data error (error 9)", kDamaged},
    {"xz unknown error 11", kDamaged},
    {"lzma data error (error 9)", kDamaged},
    {"lzma unknown error 11", kDamaged},
    {"Invalid parameter set in PPMd8 stream (order=1, restore=3)", kDamaged},
    {"PPMd8 stream range decoder initialization error", kDamaged},
    {"bzip2 decompression failed", kDamaged},
    {"Error during zstd decompression: Corrupted block detected", kDamaged},
    {"ZIP decompression failed (-3)", kDamaged},
    {"ZIP compressed data is wrong size (read 100, expected 120)", kDamaged},
    {"ZIP uncompressed data is wrong size (read 100, expected 120)\n", kDamaged},
    {"Malformed OS X metadata entry: inconsistent size", kDamaged},
    {"Mac metadata is too large: 5242880 > 4M bytes", kDamaged},
    {"Pathname cannot be converted from CP936 to current locale.", kNames},
    {"Symlink cannot be converted from CP936 to current locale.", kNames},
    {"Can't allocate zip data", kMemory},
    {"Can't allocate memory for Symlink", kMemory},
    {"No memory for ZIP decryption", kMemory},
    {"No memory for ZIP decompression", kMemory},
    {"Out of memory for ZIP decompression", kMemory},
    {"Out  of memory", kMemory},
    {"Unable to allocate memory for PPMd8 stream: 268435456 bytes", kMemory},
    {"No memory for Zstd decompression", kMemory},
    {"Can't initialize ZIP decompression.", kInternal},
    {"xz initialization failed(-2)", kInternal},
    {"lzma initialization failed(5)", kInternal},
    {"lzma stream initialization error", kInternal},
    {"bzip2 initialization failed(-3)", kInternal},
    {"Failed to clean up bzip2 decompressor", kInternal},
    {"Failed to initialize HMAC-SHA1", kInternal},
    {"zip: hdrcharset option needs a character-set name", kInternal},
    // archive_read_support_format_rar.c
    {"Truncated RAR file data", kTruncated},
    {"Header CRC error", kChecksum},
    {"File CRC error", kChecksum},
    {"RAR encryption support unavailable.", kEncrypted},
    {"Unsupported compression method for RAR file.", kMethod},
    {"No support for RAR VM program filter", kMethod},
    {"Parsing filters is unsupported.", kMethod},
    {"RAR solid archive support unavailable.", kSolid},
    {"Mismatch of file parts split across multi-volume archive", kVolumes},
    {"Unknown file attributes from RAR file's host OS", kHostSystem},
    {"Couldn't find out RAR header", kUnrecognized},
    {"Invalid marker header", kDamaged},
    {"Invalid header size", kDamaged},
    {"Invalid header size too small", kDamaged},
    {"Bad RAR file", kDamaged},
    {"Bad RAR file data", kDamaged},
    {"Invalid sizes specified.", kDamaged},
    {"Invalid filename size", kDamaged},
    {"Invalid filename", kDamaged},
    {"Invalid symbol", kDamaged},
    {"Invalid zero dictionary size", kDamaged},
    {"Zero window size is invalid.", kDamaged},
    {"Unable to initialize PPMd range decoder", kDamaged},
    {"Invalid PPMd sequence", kDamaged},
    {"Invalid prefix code in bitstream", kDamaged},
    {"Invalid repeat position", kDamaged},
    {"Invalid repeating code", kDamaged},
    {"Prefix found", kDamaged},
    {"Huffman tree was not created.", kDamaged},
    {"Invalid location to Huffman tree specified.", kDamaged},
    {"link cannot be converted from CP936 to current locale.", kNames},
    {"Error during seek of RAR file", kCannotRead},
    {"Can't allocate rar data", kMemory},
    {"Couldn't allocate memory.", kMemory},
    {"Out of memory", kMemory},
    {"Unable to allocate memory for uncompressed data.", kMemory},
    {"Unable to allocate memory for node data.", kMemory},
    {"Can't allocate memory for link", kMemory},
    {"Internal error extracting RAR file.", kInternal},
    {"Attempt to seek past beginning of RAR data block", kInternal},
    {"Seeking of compressed RAR files is unsupported", kInternal},
    {"rar: hdrcharset option needs a character-set name", kInternal},
    // archive_read_support_format_rar5.c
    {"I/O error when unstoring file", kTruncated},
    {"Truncated data in huffman tables", kTruncated},
    {"Checksum error: CRC32", kChecksum},
    {"Checksum error: BLAKE2", kChecksum},
    {"Block checksum error: got 0x5a, expected 0x3c", kChecksum},
    {"Encryption is not supported", kEncrypted},
    {"Compression method not supported: 0x6", "不支持的压缩方法（方法 6）"},
    {"Unsupported filter type: 0x4", kMethod},
    {"Declared dictionary size is not supported.", kDictionary},
    {"Files with unknown unpacked size are not supported", kUnknownSize},
    {"Unsupported Host OS: 0x3", kHostSystem},
    {"Unsupported hash type (0x1)", kExtraFields},
    {"Unsupported extra type (0x9)", kExtraFields},
    {"Header error", kDamaged},
    {"Header type error", kDamaged},
    {"Premature end of stream during extraction of data (#1)", kDamaged},
    {"Declared solid file, but no window buffer initialized yet.", kDamaged},
    {"Window size for this solid file doesn't match the window size used in previous solid "
     "file. ", kDamaged},
    {"Invalid window size declaration in this file", kDamaged},
    {"Stack overflow when submitting unpacked data", kDamaged},
    {"Version entry without file name", kDamaged},
    {"Link target is too long", kDamaged},
    {"No link target specified", kDamaged},
    {"Filename is too long", kDamaged},
    {"No filename specified", kDamaged},
    {"no data found in file/service block", kDamaged},
    {"File extra data size is not zero", kDamaged},
    {"Invalid volume number", kDamaged},
    {"Invalid extra field size", kDamaged},
    {"Base block header is too large", kDamaged},
    {"Too small block encountered (2 bytes)", kDamaged},
    {"Decoding huffman tables failed", kDamaged},
    {"Unexpected error when decoding huffman tables", kDamaged},
    {"Failed to create literal table", kDamaged},
    {"Failed to create repeating distances table", kDamaged},
    {"Unsupported block header size (was 3, max is 2)", kDamaged},
    {"Invalid filter encountered", kDamaged},
    {"Failed to decode the code length", kDamaged},
    {"Failed to decode the distance slot", kDamaged},
    {"Distance pointer overflow", kDamaged},
    {"Recursive merge is not allowed", kDamaged},
    {"Encountered block size == 0 during block merge", kDamaged},
    {"Consumed too much data when merging blocks.", kDamaged},
    {"Can't decompress an entry marked as a directory", kDamaged},
    {"Unpacker has written too many bytes", kDamaged},
    {"Not enough memory when trying to realloc the window buffer.", kMemory},
    {"Can't allocate memory for filter data.", kMemory},
    {"Can't allocate memory for a merge block buffer.", kMemory},
    {"Can't allocate rar5 data", kMemory},
    {"Internal unpacker error", kInternal},
    {"Sanity check error: output stream is not continuous", kInternal},
    {"Error: premature end of data_ready stack", kInternal},
    {"Can't read first filter", kInternal},
    // archive_read_support_format_7zip.c
    {"Truncated 7-Zip file body", kTruncated},
    {"Truncated 7-Zip file data", kTruncated},
    {"Truncated 7z file data", kTruncated},
    {"7-Zip bad CRC: 0x1c291ca3 should be 0x8587d865", kChecksum},
    {"The archive header is encrypted, but currently not supported", kEncrypted},
    {"The file content is encrypted, but currently not supported", kEncrypted},
    {"Crypto codec not supported yet (ID: 0x6F10701)", kEncrypted},
    {"LZMA codec is unsupported", "不支持的压缩方法：LZMA"},
    {"BZ2 codec is unsupported", "不支持的压缩方法：BZip2"},
    {"DEFLATE codec is unsupported", "不支持的压缩方法：Deflate"},
    {"Unknown codec ID: 40109", "不支持的压缩方法：Deflate64"},
    {"Unknown codec ID: 4F71101", kMethod},
    {"Unexpected codec ID: 3030103", kMethod},
    {"Unsupported filter 3030103 for 21", kMethod},
    {"The file content is encoded with many filters, but currently not supported", kMethod},
    {"Unsupported form of BCJ2 streams", kMethod},
    {"Couldn't find out 7-Zip header", kUnrecognized},
    {"Not 7-Zip archive file", kUnrecognized},
    {"Damaged 7-Zip archive", kDamaged},
    {"Malformed 7-Zip archive", kDamaged},
    {"Malformed Header offset", kDamaged},
    {"Malformed PPMd parameter", kDamaged},
    {"Invalid Delta parameter", kDamaged},
    {"Unexpected Property ID = 19", kDamaged},
    {"BCJ2 conversion Failed", kDamaged},
    {"Decompression failed(-1)", kDamaged},
    {"File decompression failed (-3)", kDamaged},
    {"Failed to initialize PPMd range decoder", kDamaged},
    {"Failed to decode PPMd", kDamaged},
    {"Pathname cannot be converted from UTF-16LE to current locale.", kNames},
    {"Can't allocate 7zip data", kMemory},
    {"Can't allocate memory for Pathname", kMemory},
    {"Coludn't allocate memory for PPMd", kMemory},
    {"Couldn't allocate memory", kMemory},
    {"No memory for 7-Zip decompression", kMemory},
    {"Decompression internal error", kInternal},
    {"Couldn't initialize zlib stream.", kInternal},
    {"Internal error initializing decompressor: ??", kInternal},
    {"Failed to clean up zlib decompressor", kInternal},
    // The system's errno texts, and another reader's word for damage.
    {"No such file or directory", kCannotRead},
    {"Permission denied", kCannotRead},
    {"Input/output error", kCannotRead},
    {"Damaged tar archive", kDamaged},
    // Nothing said, or nothing known.
    {"", kSilent},
    {" \n", kSilent},
    {"Something no reader writes", kUnknown},
    // A quoted file name holds the user's words, not the library's.
    {"Failed to open '/home/me/It's a bad CRC, truncated and encrypted.zip'", kCannotRead},
};
// clang-format on

// Method names a reason may keep: users know them by these names.
const std::vector<std::string> kMethodNames = {"Deflate64", "Deflate", "Shrink", "Reduce",
                                               "Implode",   "BZip2",   "LZMA",   "XZ",
                                               "Zstandard", "PPMd"};

// Takes out each method name wherever it occurs, so that the letters left over must be
// untranslated English. "不支持的压缩方法：Deflate64（方法 9）" becomes "不支持的压缩方法：（方法 9）".
std::string withoutMethodNames(std::string words) {
    // "Deflate64" stands before "Deflate" in the list, so the longer name goes as a whole and
    // leaves no "64" behind. Each pass shortens the text, which ends the inner loop; an empty name
    // in the list would be found forever.
    for (const auto& name : kMethodNames)
        for (auto at = words.find(name); at != std::string::npos; at = words.find(name))
            words.erase(at, name.size());
    return words;
}

// Raises ASCII letters only. The bytes of Chinese characters in UTF-8 lie outside a to z, so paths
// in the messages stay valid text, and the result does not depend on the locale as toupper would.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TEST(LibraryWords, ReadsEachMessageByItsMeaning) {
    // The English message is added to each failure, since the row's position in the table would
    // not tell which one it was.
    for (const auto& c : kCases) EXPECT_EQ(libraryWords(c.english), c.words) << c.english;
}

// Whatever the text, the reason is Chinese on one line: no English word but
// a method's name, no line break, tab or trailing space, never the old
// "unknown error". Case and a line break after the text change nothing.
TEST(LibraryWords, EveryReasonIsChineseOnOneLine) {
    for (const auto& c : kCases) {
        // The three forms must lead to one result. For the empty message the third form is a lone
        // "\n", which still has to count as nothing said; for a message that already ends in a
        // line break it makes two.
        for (const std::string& english : {c.english, upper(c.english), c.english + "\n"}) {
            const std::string words = libraryWords(english);
            // Compares against the result for the plain message and not against the table, so this
            // test shows sensitivity to case or line ends even where the expected words themselves
            // are out of date.
            EXPECT_EQ(words, libraryWords(c.english)) << english;
            const std::string rest = withoutMethodNames(words);
            EXPECT_FALSE(words.empty()) << english;
            // Digits are allowed, because reasons keep the method number, as in "（方法 9）". Only
            // Latin letters count as leftover English.
            EXPECT_TRUE(std::none_of(rest.begin(), rest.end(),
                                     [](char ch) {
                                         // Works whether char is signed or not: UTF-8 bytes of
                                         // 0x80 and above are either negative or greater than 'z',
                                         // so Chinese text never falls into these ranges.
                                         return (ch >= 'a' && ch <= 'z') ||
                                                (ch >= 'A' && ch <= 'Z');
                                     }))
                << english << " -> " << words;
            EXPECT_EQ(words.find_first_of("\r\n\t"), std::string::npos) << english;
            EXPECT_NE(words.back(), ' ') << english;
            EXPECT_EQ(words.find("未知错误"), std::string::npos) << english;
        }
    }
}

// --- What the installed library says --------------------------------------

using Reader = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// Makes a fresh reader that knows just the four formats whose messages are tested. The unique_ptr
// frees it with archive_read_free, on early returns too. Each archive needs a reader of its own,
// because the passphrases, the open input and the last error all live in the object.
Reader newReader() {
    Reader a(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(a.get());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    archive_read_support_format_7zip(a.get());
    return a;
}

// archive_error_string gives null when no error is recorded, and a std::string must not be built
// from null. The text belongs to the archive object, so returning a copy lets callers keep it
// after the reader is freed.
std::string said(struct archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "";
}

// The library's words at the first failure while reading every header and
// all data of the archive; "" when it reads to the end.
std::string firstComplaint(struct archive* a) {
    // The entry belongs to the reader, which reuses it for the next header, so it is not freed
    // here.
    struct archive_entry* e = nullptr;
    for (;;) {
        int r = archive_read_next_header(a, &e);
        // The end of the archive is the only way to return without a complaint. A failure that
        // recorded no text would give "" as well, which is why the caller checks for an empty
        // result.
        if (r == ARCHIVE_EOF) return "";
        // The library's error codes are negative and grow more severe downwards. A mere warning on
        // a header therefore passes and the entry's data is still read; only results below
        // ARCHIVE_WARN stop here.
        if (r < ARCHIVE_WARN) return said(a);
        const void* buf = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        // The blocks themselves are dropped: reading them is what makes the library decompress the
        // data and compare its checks. The body is empty because the call in the condition does
        // the work.
        while ((r = archive_read_data_block(a, &buf, &size, &offset)) == ARCHIVE_OK) {
        }
        // ARCHIVE_EOF means the end of this entry, and the outer loop goes on to the next header.
        // Anything else counts as a complaint, warnings included, so this is stricter than the
        // check on the header.
        if (r != ARCHIVE_EOF) return said(a);
    }
}

// Opens the bytes in memory and hands them to the overload above. The library reads straight from
// the caller's buffer, so bytes has to outlive the reader; here the reader ends with the function,
// before the argument does.
std::string firstComplaint(const std::string& bytes, const char* password = nullptr) {
    Reader a = newReader();
    // The passphrase has to be known before entries are read. With nullptr none is added, which is
    // how the runs without a password get the library's request for one instead of its word for a
    // wrong one.
    if (password) archive_read_add_passphrase(a.get(), password);
    // Opening can already fail, for instance on input that no registered format claims, and that
    // message is a complaint to translate like any other.
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return said(a.get());
    return firstComplaint(a.get());
}

// Overwrites bytes in place, lowest first, as ZIP and 7z store their numbers: 0x0801 in two bytes
// becomes 01 08. The string is not extended, so at + bytes must lie within it. With v as a 64-bit
// value, widths up to eight bytes are valid.
void putLe(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A stored ZIP of one entry with its headers' field at offset (local header
// and central header) set to v.
std::string zipWithField(std::size_t localAt, std::size_t centralAt, std::uint16_t v,
                         const std::string& data) {
    // There is one entry, so its local header starts at offset 0 and localAt can be used as it is.
    // The central header's place depends on the length of name and data and has to be searched
    // for.
    std::string zip = test::makeStoredZip({{"eboot.bin", data}});
    putLe(zip, localAt, v, 2);
    // Both headers get the same value, so that the reader meets the field under test and not a
    // disagreement between the two. The first "PK\x01\x02" is taken, so data must not contain that
    // signature.
    putLe(zip, zip.find("PK\x01\x02") + centralAt, v, 2);
    return zip;
}

// Changes one bit in the middle of the first occurrence of inside and keeps the length, so only a
// checksum can notice. For "eboot.bin", nine bytes long, index 4 is hit and 't' becomes 'T'. The
// text sought must be present in bytes.
std::string flipped(std::string bytes, const std::string& inside) {
    bytes[bytes.find(inside) + inside.size() / 2] ^= 0x20;
    return bytes;
}

// A 7z start header whose next header lies past the end of the file.
std::string sevenZipCutShort() {
    // The length is given because the signature and version contain a zero byte, at which a plain
    // C string would end.
    std::string h("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    // Fills up to the 32 bytes of the start header: its CRC at 8, the next header's offset at 12,
    // size at 20 and CRC at 28.
    h.append(24, '\0');
    putLe(h, 12, 0, 8);   // next header offset
    // Offsets count from the end of the 32-byte start header. With offset 0 and size 64 the next
    // header would take up bytes 32 to 95, but the file ends at 32.
    putLe(h, 20, 64, 8);  // next header size
    // Covers the 20 bytes from 12 to 31, so it must be computed after the offset and size are set.
    // With a wrong CRC the reader would complain about the checksum and not reach the missing
    // header.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(h.data()) + 12, 20);
    putLe(h, 8, crc, 4);
    return h;
}

TEST(LibraryWords, ReadsWhatTheLibrarySaysOfDamagedArchives) {
    // Also serves as a search key: the runs find it in the finished ZIP to change a byte or to cut
    // after ten bytes. This works because the entry is stored, not compressed.
    const std::string data = "PSP2 module data, stored as it is: 0123456789";
    // Found again in the RAR files in the same way, so those writers must store it unchanged. The
    // cut leaves 10 of its 300 bytes, with the headers before it whole.
    const std::string rarData = test::randomBytes(300, 5);
    const std::string zip = test::makeStoredZip({{"eboot.bin", data}});
    const std::string rar4 = test::makeRar4({{"eboot.bin", rarData}});
    const std::string rar5 = test::makeRar5({{"eboot.bin", rarData}});
    // Flag bit 0 marks the entry as encrypted with the traditional cipher;
    // the twelve bytes before the data are its header, which "wrong" does
    // not open.
    const std::string encrypted = zipWithField(6, 8, 0x0801, data);
    struct Run {
        std::string name;
        std::string bytes;
        // nullptr means that no password is given to the reader.
        const char* password;
        // The reason expected from libraryWords, not the library's own text, so a library that
        // phrases a message differently still passes as long as the meaning is recognised.
        std::string words;
    };
    // Offsets 6 and 8 are the flags in the local and central header, 8 and 10 the compression
    // method. For methods 9 and 6 only the number is changed and the data stays as stored, since
    // the reader refuses the method before it would decode anything.
    const std::vector<Run> runs = {
        {"ZIP data changed", flipped(zip, data), nullptr, kChecksum},
        {"ZIP cut in its data", zip.substr(0, zip.find(data) + 10), nullptr, kTruncated},
        {"ZIP method 9", zipWithField(8, 10, 9, data), nullptr,
         "不支持的压缩方法：Deflate64（方法 9）"},
        {"ZIP method 6", zipWithField(8, 10, 6, data), nullptr,
         "不支持的压缩方法：Implode（方法 6）"},
        {"ZIP encrypted, no password", encrypted, nullptr, kNoPassword},
        {"ZIP encrypted, wrong password", encrypted, "wrong", kWrongPassword},
        {"AES ZIP, no password",
         test::makeZip({{"eboot.bin", data}}, {test::ZipCipher::Aes256, "right"}), nullptr,
         kNoPassword},
        // The installed reader checks no CRC of stored RAR data; it does of headers.
        {"RAR header changed", flipped(rar4, "eboot.bin"), nullptr, kChecksum},
        {"RAR cut in its data", rar4.substr(0, rar4.find(rarData) + 10), nullptr, kTruncated},
        {"RAR5 header changed", flipped(rar5, "eboot.bin"), nullptr, kChecksum},
        {"RAR5 cut in its data", rar5.substr(0, rar5.find(rarData) + 10), nullptr, kTruncated},
        {"7z cut short", sevenZipCutShort(), nullptr, kTruncated},
        {"no archive", std::string(200, 'x') + "这不是压缩包。", nullptr, kUnrecognized},
    };
    for (const auto& run : runs) {
        const std::string english = firstComplaint(run.bytes, run.password);
        // Needed as a check of its own: an archive that was read to the end without complaint
        // gives "", which would otherwise show up only as the words for a silent library.
        EXPECT_FALSE(english.empty()) << run.name;
        EXPECT_EQ(libraryWords(english), run.words) << run.name << ": " << english;
    }
}

// The file reader quotes the archive's path; its words must not be read.
TEST(LibraryWords, ReadsAMissingFileWhateverItsName) {
    test::TempDir tmp;
    Reader a = newReader();
    // Nothing creates this file, so opening it must fail. Each part of its name would point to a
    // different reason, namely truncation, a checksum or encryption, if the quoted path were read
    // as part of the message.
    const std::string path = tmp / "Truncated, bad CRC, encrypted.zip";
    // An assertion that ends the test, because without a failed open there would be no message to
    // translate. The number is the block size for reading and plays no part in the result.
    ASSERT_NE(archive_read_open_filename(a.get(), path.c_str(), 10240), ARCHIVE_OK);
    EXPECT_EQ(libraryWords(said(a.get())), kCannotRead) << said(a.get());
}

}  // namespace
}  // namespace kestrow::archive::detail
