#include "services/records.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "platform/text_codec.h"
#include "services/fs.h"
#include "services/text_file.h"

namespace kestrow::records {

std::string lineValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
            out.push_back(' ');
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out.push_back(' ');
        } else if (c == 0xC2 && i + 1 < value.size() &&
                   static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the control characters of UTF-8's second
            // byte range, which GBK cannot hold either.
            out.push_back(' ');
            ++i;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

bool appendRecord(const std::string& recordFile, const std::string& line) {
    return textfile::appendLine(recordFile, line);
}

std::string cutTitleNote(const std::string& title) {
    if (platform::gbkToUtf8(platform::utf8ToGbk(title)) == title) return {};
    return "TITLE 中有记录文件（GBK）存不下的字符，记录中每个写作“?”：" + title;
}

// The de-duplication works on the record's GBK bytes as they are. A GBK
// character never holds the bytes CR or LF, so the lines split here are the
// lines textfile::readLines gives (CR LF, LF or a lone CR ends a line, a final
// line end adds no empty line), two lines are equal exactly when their text
// is, and the copy holds the same bytes a decode and re-encode would write,
// only faster and without turning bytes that are no GBK into "?".
void DedupRecords(const std::string& recordFile, const std::string& copyFile) {
    // A missing or unreadable record has no lines: its copy is written empty.
    const std::string data = textfile::readBytes(recordFile).value_or(std::string());
    const std::string_view text(data);

    // One pass with a set of the lines already written keeps the first
    // occurrence of each line in record order, in time linear in the record.
    // Sized for every line up front: growing the set as it fills would cost
    // more than the whole rest of the pass.
    std::unordered_set<std::string_view> seen;
    seen.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') +
                                          std::count(text.begin(), text.end(), '\r')) +
                 1);
    std::string out;
    out.reserve(data.size() + 2);
    auto take = [&](std::string_view line) {
        if (!seen.insert(line).second) return;
        out += line;
        out += "\r\n";
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            take(text.substr(start));
            break;
        }
        take(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    // A copy that cannot be written is left as it is; the caller's run goes on.
    // Written under a work name and renamed when whole: a full disk leaves
    // the old copy, never a torn one, under the real name.
    (void)textfile::writeWhole(copyFile, out);
}

}  // namespace kestrow::records
