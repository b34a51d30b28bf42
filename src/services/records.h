#pragma once
// Append-only record files and their de-duplicated copies.
#include <string>

namespace kestrow::records {

// A value (a TITLE_ID, a TITLE) as a record line holds it: a line break
// (CR LF, CR or LF) and every other control character each become one
// space, so no value can end its line early or forge another.
std::string lineValue(const std::string& value);

// Appends one line (plus CR LF, GBK) to the record file; creates it when missing.
bool appendRecord(const std::string& recordFile, const std::string& line);

// The records are GBK, which cannot hold every character a TITLE may have
// (an emoji, a rare ideograph): each such character is written as one "?".
// The note the file's problem list then carries, naming the title as it
// was; "" when the record holds the title whole.
std::string cutTitleNote(const std::string& title);

// DedupRecords: writes a copy of a record file without repeated lines.
// Rewrites copyFile with every distinct line of recordFile once, in the order of
// first occurrence (exact comparison). Linear time, any length. A missing record
// gives an empty copy. Failures are not reported.
void DedupRecords(const std::string& recordFile, const std::string& copyFile);

}  // namespace kestrow::records
