#pragma once
// The key=value settings files of bin/ (Ver.ini, Ver66.ini, Ver4.ini, Ver6.ini).
// GBK with CR LF on disk. Keys are passed without their equals sign ("sdk").
#include <string>

namespace kestrow::settings {

// The value after the first occurrence of key + "=" anywhere in the file, up to
// the next line end; "" when the key does not occur or the file is missing.
std::string readSetting(const std::string& file, const std::string& key);

// Replaces every occurrence of key=oldValue by key=newValue, drops blank lines
// (U+3000 taken out, spaces trimmed) and writes the lines back joined with CR LF
// plus a final CR LF. A key the file lacks gets its line appended; a missing
// file is created. False when the file cannot be written.
bool writeSetting(const std::string& file, const std::string& key, const std::string& value);

}  // namespace kestrow::settings
