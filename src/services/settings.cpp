#include "services/settings.h"

#include <string_view>
#include <vector>

#include "services/text_file.h"
#include "services/text_util.h"

namespace kestrow::settings {
namespace {

constexpr std::string_view kCrLf = "\r\n";
// U+3000 IDEOGRAPHIC SPACE, as UTF-8: the blank that Chinese input methods type.
constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";

// The file as one text: every line with CR LF before it, so the text starts
// with CR LF. A file that is missing or cannot be read gives "".
std::string loadText(const std::string& file) {
    std::string text;
    auto lines = textfile::readLines(file);
    if (!lines) return text;
    for (const auto& line : *lines) {
        text += kCrLf;
        text += line;
    }
    return text;
}

// Where key= first occurs in text and the value that follows it (up to the
// next CR LF or the end).
struct Found {
    bool present = false;
    std::string value;
};

Found findSetting(const std::string& text, const std::string& key) {
    Found f;
    const std::string needle = key + "=";
    std::size_t at = text.find(needle);
    if (at == std::string::npos) return f;
    std::size_t start = at + needle.size();
    std::size_t end = text.find(kCrLf, start);
    if (end == std::string::npos) end = text.size();
    f.present = true;
    f.value = text.substr(start, end - start);
    return f;
}

// A line is blank when nothing is left after every U+3000 is taken out and
// the ordinary spaces at both ends are trimmed.
bool isBlank(std::string_view line) {
    std::string rest;
    rest.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        if (line.substr(i, kFullWidthSpace.size()) == kFullWidthSpace) {
            i += kFullWidthSpace.size();
        } else {
            rest.push_back(line[i]);
            ++i;
        }
    }
    return rest.find_first_not_of(' ') == std::string::npos;
}

std::vector<std::string_view> splitAtCrLf(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (true) {
        std::size_t at = text.find(kCrLf, pos);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(pos));
            break;
        }
        parts.push_back(text.substr(pos, at - pos));
        pos = at + kCrLf.size();
    }
    return parts;
}

}  // namespace

std::string readSetting(const std::string& file, const std::string& key) {
    return findSetting(loadText(file), key).value;
}

bool writeSetting(const std::string& file, const std::string& key, const std::string& value) {
    std::string text = loadText(file);
    const Found old = findSetting(text, key);
    if (old.present) {
        // Also when the old value is empty: then every "key=" gets the value.
        text::replaceAll(text, key + "=" + old.value, key + "=" + value);
    } else {
        // The file lacks the key (or is missing): the setting gets its line.
        text += kCrLf;
        text += key + "=" + value;
    }

    std::string out;
    out.reserve(text.size() + kCrLf.size());
    bool first = true;
    for (std::string_view line : splitAtCrLf(text)) {
        if (isBlank(line)) continue;
        if (!first) out += kCrLf;
        out += line;
        first = false;
    }
    out += kCrLf;
    return textfile::writeText(file, out);
}

}  // namespace kestrow::settings
