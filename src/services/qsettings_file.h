#pragma once
// Reads the INI files Qt's QSettings writes (QSettings::IniFormat, the form
// it uses on Linux for a program's settings), without Qt: the sections, the
// escaped keys (%XX, %UXXXX, "\" between groups) and the values as QSettings
// writes them (quoted where they hold ",", ";", "=" or edge spaces,
// backslash escapes, \xHHHH for characters older Qt versions did not write
// as UTF-8, "@" forms of values that are no plain text).
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::qsettings {

// Every plain text value of the file by its key as QSettings names it: a
// key of section [General] by itself ("appsPath"), a key of another section
// after its name and "/" ("Group/key"). Values that are lists, byte arrays
// or other variants are left out; of two with one key the later wins.
std::map<std::string, std::string> readIni(std::string_view text);

// One value as QSettings reads it back, nullopt when it is no plain text
// (a list of several, "@ByteArray(...)", "@Variant(...)", ...).
std::optional<std::string> unescapeValue(std::string_view raw);

// A key or section name as QSettings reads it back (%XX and %UXXXX
// escapes; "\" turned into the group separator "/").
std::string unescapeKey(std::string_view raw);

}  // namespace kestrow::qsettings
