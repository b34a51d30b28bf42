#include "services/qsettings_file.h"

#include <cstdint>
#include <vector>

namespace kestrow::qsettings {

namespace {

// Appends one Unicode scalar value as UTF-8.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Text built from raw UTF-8 bytes and from UTF-16 code units the escapes
// give (QSettings escapes a character beyond U+FFFF as its two surrogates).
class TextBuilder {
public:
    void bytes(std::string_view b) {
        flush();
        text_ += b;
    }
    void unit(std::uint32_t u) {
        u &= 0xFFFF;  // a QChar holds 16 bits
        if (u >= 0xD800 && u < 0xDC00) {
            flush();
            high_ = u;
            return;
        }
        if (u >= 0xDC00 && u < 0xE000 && high_) {
            appendUtf8(text_, 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
            high_ = 0;
            return;
        }
        flush();
        appendUtf8(text_, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    // Trailing spaces and tabs after limit (what was written unquoted).
    void chopSpaces(std::size_t limit) {
        flush();
        while (text_.size() > limit && (text_.back() == ' ' || text_.back() == '\t'))
            text_.pop_back();
    }
    // The bytes so far (a surrogate waiting for its pair not counted).
    std::size_t size() const { return text_.size(); }
    std::string take() {
        flush();
        return std::move(text_);
    }

private:
    void flush() {
        if (!high_) return;
        appendUtf8(text_, 0xFFFD);  // a lone high surrogate
        high_ = 0;
    }
    std::string text_;
    std::uint32_t high_ = 0;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char simpleEscape(char c) {
    switch (c) {
        case 'a': return '\a';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        case 'v': return '\v';
        case '"': return '"';
        case '?': return '?';
        case '\'': return '\'';
        case '\\': return '\\';
        default: return 0;
    }
}

std::size_t skipSpaces(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

// The escape whose letter is at s[i] (after its backslash), appended to
// item. Returns the index after it.
std::size_t readEscape(std::string_view s, std::size_t i, TextBuilder& item) {
    const char e = s[i++];
    if (const char plain = simpleEscape(e)) {
        item.unit(static_cast<unsigned char>(plain));
        return i;
    }
    if (e == 'x') {
        std::uint32_t v = 0;
        bool any = false;
        for (; i < s.size() && hexValue(s[i]) >= 0; ++i) {
            v = (v << 4) + static_cast<std::uint32_t>(hexValue(s[i]));
            any = true;
        }
        if (any) item.unit(v);
        return i;
    }
    if (e >= '0' && e <= '7') {
        std::uint32_t v = static_cast<std::uint32_t>(e - '0');
        for (; i < s.size() && s[i] >= '0' && s[i] <= '7'; ++i)
            v = (v << 3) + static_cast<std::uint32_t>(s[i] - '0');
        item.unit(v);
        return i;
    }
    // A line continued on the next one.
    if ((e == '\n' || e == '\r') && i < s.size() && (s[i] == '\n' || s[i] == '\r') && s[i] != e)
        ++i;
    return i;
}

// The end of the run of plain text that starts at s[i]: the next escape,
// quote, or (outside quotes) comma.
std::size_t plainRunEnd(std::string_view s, std::size_t i, bool inQuotes) {
    std::size_t j = i + 1;
    while (j < s.size() && s[j] != '\\' && s[j] != '"' && (s[j] != ',' || inQuotes)) ++j;
    return j;
}

// The items of a value as QSettings splits and unescapes them: more than
// one when unquoted commas separate them.
std::vector<std::string> unescapedItems(std::string_view s) {
    std::vector<std::string> items;
    bool inQuotes = false, quoted = false;
    TextBuilder item;
    std::size_t i = skipSpaces(s, 0);
    std::size_t chopLimit = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            if (++i >= s.size()) break;
            i = readEscape(s, i, item);
            chopLimit = item.size();
        } else if (c == '"') {
            quoted = true;
            inQuotes = !inQuotes;
            i = inQuotes ? i + 1 : skipSpaces(s, i + 1);
            chopLimit = item.size();
        } else if (c == ',' && !inQuotes) {
            if (!quoted) item.chopSpaces(chopLimit);
            items.push_back(item.take());
            item = TextBuilder();
            quoted = false;
            i = skipSpaces(s, i + 1);
            chopLimit = 0;
        } else {
            const std::size_t j = plainRunEnd(s, i, inQuotes);
            item.bytes(s.substr(i, j - i));
            i = j;
        }
    }
    if (!quoted) item.chopSpaces(chopLimit);
    items.push_back(item.take());
    return items;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> unescapeValue(std::string_view raw) {
    std::vector<std::string> items = unescapedItems(raw);
    if (items.size() != 1) return std::nullopt;
    std::string value = std::move(items.front());
    if (value.empty() || value.front() != '@') return value;
    if (value.rfind("@@", 0) == 0) return value.substr(1);
    if (value.back() == ')') {
        if (value.rfind("@String(", 0) == 0) return value.substr(8, value.size() - 9);
        for (const char* form : {"@ByteArray(", "@Variant(", "@Invalid(", "@Rect(", "@RectF(",
                                 "@Size(", "@SizeF(", "@Point(", "@PointF(", "@DateTime("})
            if (value.rfind(form, 0) == 0) return std::nullopt;
    }
    return value;
}

std::string unescapeKey(std::string_view raw) {
    TextBuilder key;
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        if (c == '\\') {
            key.bytes("/");
            ++i;
        } else if (c == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 &&
                   hexValue(raw[i + 2]) >= 0) {
            key.unit(static_cast<std::uint32_t>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2])));
            i += 3;
        } else if (c == '%' && i + 5 < raw.size() && raw[i + 1] == 'U' &&
                   hexValue(raw[i + 2]) >= 0 && hexValue(raw[i + 3]) >= 0 &&
                   hexValue(raw[i + 4]) >= 0 && hexValue(raw[i + 5]) >= 0) {
            std::uint32_t v = 0;
            for (std::size_t k = 2; k < 6; ++k)
                v = (v << 4) + static_cast<std::uint32_t>(hexValue(raw[i + k]));
            key.unit(v);
            i += 6;
        } else {
            std::size_t j = i + 1;
            while (j < raw.size() && raw[j] != '\\' && raw[j] != '%') ++j;
            key.bytes(raw.substr(i, j - i));
            i = j;
        }
    }
    return key.take();
}

namespace {

// The lines of a text, each without its line end.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool atEnd() const { return pos_ >= text_.size(); }
    std::string_view next() {
        const std::size_t end = text_.find_first_of("\r\n", pos_);
        std::string_view line =
            text_.substr(pos_, end == std::string_view::npos ? text_.size() - pos_ : end - pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        return line;
    }
    // The line end of CR LF is one: its LF starts no line of its own.
    void skipLfAfterCr() {
        if (!atEnd() && text_[pos_ - 1] == '\r' && text_[pos_] == '\n') ++pos_;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The group a [NAME] line starts. [General] holds the keys of no group; a
// group of that name is written [%General].
std::string groupOf(std::string_view line) {
    const std::size_t close = line.find(']');
    const std::string_view name =
        trimmed(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
    if (lowerAscii(name) == "general") return {};
    if (lowerAscii(name) == "%general") return std::string(name.substr(1));
    return unescapeKey(name);
}

// True when the text from start to end ends in an odd number of
// backslashes: an escaped line end that carries the value on.
bool endsInEscape(std::string_view text, std::size_t start, std::size_t end) {
    std::size_t backslashes = 0;
    while (end - backslashes > start && text[end - 1 - backslashes] == '\\') ++backslashes;
    return backslashes % 2 == 1;
}

// The raw value that starts at valueStart in text, first bytes long on its
// own line. A value ends with its line, unless an escaped line end carries
// it on: the raw text then runs on over such lines, taken from lines.
std::string_view rawValue(std::string_view text, std::size_t valueStart, std::size_t first,
                          LineReader& lines) {
    std::size_t valueEnd = valueStart + first;
    while (!lines.atEnd() && endsInEscape(text, valueStart, valueEnd)) {
        lines.skipLfAfterCr();
        const std::string_view more = lines.next();
        valueEnd = static_cast<std::size_t>(more.data() - text.data()) + more.size();
        while (valueEnd > valueStart && text[valueEnd - 1] == '\r') --valueEnd;
    }
    return text.substr(valueStart, valueEnd - valueStart);
}

}  // namespace

std::map<std::string, std::string> readIni(std::string_view text) {
    std::map<std::string, std::string> values;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
    std::string section;
    LineReader lines(text);
    while (!lines.atEnd()) {
        std::string_view line = trimmed(lines.next());
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            section = groupOf(line);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key = unescapeKey(trimmed(line.substr(0, eq)));
        if (key.empty()) continue;
        const std::size_t valueStart = static_cast<std::size_t>(line.data() - text.data()) + eq + 1;
        const std::string_view raw = rawValue(text, valueStart, line.size() - eq - 1, lines);
        const std::string full = section.empty() ? key : section + "/" + key;
        if (auto value = unescapeValue(raw))
            values[full] = std::move(*value);
        else
            values.erase(full);
    }
    return values;
}

}  // namespace kestrow::qsettings
