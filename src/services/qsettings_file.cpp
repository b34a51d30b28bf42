/*
 * Turns the text of a QSettings INI file into a flat map from "section/key" to decoded UTF-8 text.
 * readIni takes lines from IniLines, keeps the current section, decodes each key with unescapeKey
 * and hands the raw value to unescapeValue, which splits and unescapes it through ValueReader.
 * Keys and values are both assembled in a TextBuilder, so UTF-16 surrogate pairs are joined in one
 * place. Lines and raw values are views into the caller's text, which must stay alive during the
 * call; the map holds its own strings.
 */
#include "services/qsettings_file.h"

#include <cstdint>
#include <vector>

namespace kestrow::qsettings {

namespace {

// Appends one Unicode scalar value as UTF-8.
void appendUtf8(std::string& out, std::uint32_t cp) {
    // The leading byte carries the top bits and each later byte six more: U+4E2D becomes E4 B8 AD.
    // TextBuilder replaces lone surrogates before calling, so none is encoded here.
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
        // A high surrogate still waiting can no longer find its pair once other text follows, so
        // its replacement character has to go in first to keep the order.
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
            // Each half gives ten bits: D83D then DE00 is 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600. The largest pair gives U+10FFFF, which still fits four UTF-8 bytes.
            appendUtf8(text_, 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
            high_ = 0;
            return;
        }
        flush();
        // Only a low surrogate without a high one before it can be replaced here; high ones
        // returned above.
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
    // Moves the text out, so the builder is spent afterwards; ValueReader puts a fresh one in its
    // place for the next item.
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
    // The high surrogate waiting for its low half; 0 means none, which no surrogate can equal.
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
        // 0 means "no simple escape". A written \0 is not lost by this, since readEscape takes it
        // as an octal number.
        default: return 0;
    }
}

// The escape after a backslash at s[i - 1] into item; the place after it.
std::size_t readEscape(std::string_view s, std::size_t i, TextBuilder& item) {
    // The caller must make sure that i is inside s; items() stops at a backslash that ends the
    // value.
    const char e = s[i++];
    if (const char plain = simpleEscape(e)) {
        item.unit(static_cast<unsigned char>(plain));
    } else if (e == 'x') {
        std::uint32_t v = 0;
        const std::size_t from = i;
        // Takes every hex digit that follows, with no limit of two or four. Excess high digits
        // fall away: \x1F600 leaves the unit F600. An \x without digits adds nothing.
        for (; i < s.size() && hexValue(s[i]) >= 0; ++i)
            v = (v << 4) + static_cast<std::uint32_t>(hexValue(s[i]));
        if (i > from) item.unit(v);
    } else if (e >= '0' && e <= '7') {
        std::uint32_t v = static_cast<std::uint32_t>(e - '0');
        // Octal digits are also taken without limit: \101 runs 1, 8, 65 and gives "A".
        for (; i < s.size() && s[i] >= '0' && s[i] <= '7'; ++i)
            v = (v << 3) + static_cast<std::uint32_t>(s[i] - '0');
        item.unit(v);
    } else if ((e == '\n' || e == '\r') && i < s.size() && (s[i] == '\n' || s[i] == '\r') &&
               s[i] != e) {
        ++i;  // a line continued on the next one, its line end of two bytes
    }
    // An escaped line end arrives here with nothing added, which joins the two lines; an unknown
    // escape likewise drops its character.
    return i;
}

// The items of a value as QSettings splits and unescapes them: more than
// one when unquoted commas separate them.
class ValueReader {
public:
    explicit ValueReader(std::string_view s) : s_(s) {}

    std::vector<std::string> items() {
        skipSpaces();
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\\') {
                if (++i_ >= s_.size()) break;
                i_ = readEscape(s_, i_, item_);
                // What an escape produced must survive the trimming at the item's end: a\x20
                // followed by a plain space has limit 2, so only the last space is removed.
                chopLimit_ = item_.size();
            } else if (c == '"') {
                quote();
            } else if (c == ',' && !inQuotes_) {
                endItem();
                ++i_;
                skipSpaces();
            } else {
                plainRun();
            }
        }
        // Also runs when no comma was met, so an empty value yields one empty item, and "a,"
        // yields "a" and an empty one.
        endItem();
        return std::move(items_);
    }

private:
    void skipSpaces() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }
    void quote() {
        ++i_;
        quoted_ = true;
        inQuotes_ = !inQuotes_;
        // Spaces between a closing quote and the next comma are layout, not text; after an opening
        // quote they belong to the item.
        if (!inQuotes_) skipSpaces();
        chopLimit_ = item_.size();
    }
    // Spaces written unquoted at an item's end are not part of it.
    void endItem() {
        // A quote anywhere in the item turns the trimming off, so spaces inside the quotes are
        // kept.
        if (!quoted_) item_.chopSpaces(chopLimit_);
        items_.push_back(item_.take());
        item_ = TextBuilder();
        quoted_ = false;
        chopLimit_ = 0;
    }
    void plainRun() {
        // The first character is taken untested, since items() has already ruled out a special
        // meaning for it; this also guarantees progress, for instance on a comma inside quotes.
        std::size_t j = i_ + 1;
        while (j < s_.size() && s_[j] != '\\' && s_[j] != '"' && (s_[j] != ',' || inQuotes_)) ++j;
        item_.bytes(s_.substr(i_, j - i_));
        i_ = j;
    }

    std::string_view s_;
    // chopLimit_ is the length of item_ up to which trailing spaces may not be removed.
    std::size_t i_ = 0, chopLimit_ = 0;
    bool inQuotes_ = false, quoted_ = false;
    TextBuilder item_;
    std::vector<std::string> items_;
};

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Returns a view into the same bytes, not a copy; IniLines::value needs this to find a line's
// offset in the text.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> unescapeValue(std::string_view raw) {
    std::vector<std::string> items = ValueReader(raw).items();
    // An unquoted comma makes a list, which has no single text: a, b gives nullopt, while "a, b"
    // in quotes is one item.
    if (items.size() != 1) return std::nullopt;
    std::string value = std::move(items.front());
    if (value.empty() || value.front() != '@') return value;
    // A leading @ marks a typed value, so a text that itself starts with one is written with two:
    // @@home gives @home.
    if (value.rfind("@@", 0) == 0) return value.substr(1);
    if (value.back() == ')') {
        // Cuts the eight characters of the prefix and the closing parenthesis: @String(abc) has 12
        // characters, and 12 - 9 leaves the three of abc.
        if (value.rfind("@String(", 0) == 0) return value.substr(8, value.size() - 9);
        for (const char* form : {"@ByteArray(", "@Variant(", "@Invalid(", "@Rect(", "@RectF(",
                                 "@Size(", "@SizeF(", "@Point(", "@PointF(", "@DateTime("})
            if (value.rfind(form, 0) == 0) return std::nullopt;
    }
    // Text that starts with @ but matches no known form is kept as it stands.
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
            // The two digits are a character number, not a raw UTF-8 byte: %E9 is U+00E9 and comes
            // out as C3 A9.
            key.unit(static_cast<std::uint32_t>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2])));
            i += 3;
        } else if (c == '%' && i + 5 < raw.size() && raw[i + 1] == 'U' &&
                   hexValue(raw[i + 2]) >= 0 && hexValue(raw[i + 3]) >= 0 &&
                   hexValue(raw[i + 4]) >= 0 && hexValue(raw[i + 5]) >= 0) {
            std::uint32_t v = 0;
            for (std::size_t k = 2; k < 6; ++k)
                v = (v << 4) + static_cast<std::uint32_t>(hexValue(raw[i + k]));
            // Goes through unit() so that %UD83D%UDE00 joins into one character.
            key.unit(v);
            i += 6;
        } else {
            // A % that starts no valid escape lands here and is kept literally; starting the
            // search at i + 1 steps over it.
            std::size_t j = i + 1;
            while (j < raw.size() && raw[j] != '\\' && raw[j] != '%') ++j;
            key.bytes(raw.substr(i, j - i));
            i = j;
        }
    }
    return key.take();
}

namespace {

// The group a section line names: [General] holds the keys of no group; a
// group of that name is written [%General].
std::string sectionOf(std::string_view line) {
    const std::size_t close = line.find(']');
    const std::string_view name =
        trimmed(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
    if (lowerAscii(name) == "general") return {};
    // Needs its own case because %Ge is no hex escape, so unescapeKey would leave the percent sign
    // in the name.
    if (lowerAscii(name) == "%general") return std::string(name.substr(1));
    return unescapeKey(name);
}

// The lines of a settings file, and the raw values that run on over
// lines whose end an odd number of backslashes escapes.
class IniLines {
public:
    explicit IniLines(std::string_view text) : text_(text) {}
    bool more() const { return pos_ < text_.size(); }
    std::string_view next() {
        const std::size_t end = text_.find_first_of("\r\n", pos_);
        const std::string_view line =
            text_.substr(pos_, end == std::string_view::npos ? text_.size() - pos_ : end - pos_);
        // Either byte ends a line, so CR LF yields an extra empty line, which readIni skips.
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
        return line;
    }
    // The value that starts at from inside line (the line's end after it),
    // with the lines it runs on over.
    std::string_view value(std::string_view line, std::size_t from) {
        // line must be a view into text_ and the one next() gave last, because the continuation is
        // read from pos_.
        const std::size_t start = offsetOf(line) + from;
        std::size_t end = offsetOf(line) + line.size();
        while (more() && oddBackslashesBefore(start, end)) {
            // Steps over the LF of a CR LF pair; otherwise next() would return the empty piece
            // between them and the continuation would end there.
            if (text_[pos_ - 1] == '\r' && text_[pos_] == '\n') ++pos_;
            const std::string_view line2 = next();
            end = offsetOf(line2) + line2.size();
            while (end > start && text_[end - 1] == '\r') --end;
        }
        // The view still holds the backslashes and line ends between the joined lines; readEscape
        // drops them.
        return text_.substr(start, end - start);
    }

private:
    std::size_t offsetOf(std::string_view part) const {
        return static_cast<std::size_t>(part.data() - text_.data());
    }
    bool oddBackslashesBefore(std::size_t start, std::size_t end) const {
        std::size_t n = 0;
        while (end - n > start && text_[end - 1 - n] == '\\') ++n;
        // Backslashes pair up from the left: two are one escaped backslash and end the value,
        // three leave one over that escapes the line end.
        return n % 2 == 1;
    }
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::map<std::string, std::string> readIni(std::string_view text) {
    std::map<std::string, std::string> values;
    // With the UTF-8 byte order mark left in, a section on the first line would not start with "["
    // and would be missed.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
    std::string section;
    IniLines lines(text);
    while (lines.more()) {
        const std::string_view line = trimmed(lines.next());
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            section = sectionOf(line);
            continue;
        }
        // The first = divides the line, so one inside a key has to be written %3D; later ones
        // belong to the value.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key = unescapeKey(trimmed(line.substr(0, eq)));
        if (key.empty()) continue;
        // unescapeKey turns backslashes into slashes, so b under [a] and a\b under [General] name
        // the same entry.
        const std::string full = section.empty() ? key : section + "/" + key;
        // The value is taken from lines rather than cut from line, because it may run on; this
        // also moves the reader past the continuation lines, so they are not read as keys.
        if (auto value = unescapeValue(lines.value(line, eq + 1)))
            values[full] = std::move(*value);
        else
            values.erase(full);
    }
    return values;
}

}  // namespace kestrow::qsettings
