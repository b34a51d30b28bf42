#pragma once
// The report file of a batch: one row per package, as CSV (RFC 4180: fields
// with a comma, a quote or a line end in quotes, quotes doubled; CR LF
// between rows) in UTF-8 after a byte-order mark, so that a spreadsheet
// program on Windows opens the Chinese text right.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "services/file_problem.h"

namespace kestrow::report {

struct Row {
    std::string path{};
    std::string titleId{}, title{}, category{}, appVer{};
    std::string size{};     // bytes, "" when unknown
    std::string outcome{};  // what became of the package, or its verdict
    std::string step{};     // where it ended, "" when it went through
    std::string reasons{};  // joined by "；"
    std::string sha256{};   // of the package file, "" when it could not be read
};

// Makes a report's rows when, and only when, the report is written: a
// command without a report reads no package for it.
using RowMaker = std::function<std::vector<Row>()>;

// The report's columns in their order: the header row's name and the field
// of Row each row fills it from. A new column is a field of Row and a line
// here.
struct Column {
    const char* name;
    std::string Row::*field;
    bool paths = false;  // holds a path, shown as the system shows paths (platform::displayPath)
};
inline const Column kColumns[] = {
    {"路径", &Row::path, true},    {"TITLE_ID", &Row::titleId}, {"TITLE", &Row::title},
    {"类别", &Row::category},      {"APP_VER", &Row::appVer},   {"大小（字节）", &Row::size},
    {"结果", &Row::outcome, true}, {"步骤", &Row::step},        {"原因", &Row::reasons},
    {"SHA-256", &Row::sha256},
};

// One field as CSV writes it; a field that begins with =, +, -, @, a tab
// or a CR is written after a ' so that no spreadsheet takes it for a formula.
std::string field(const std::string& text);
// The whole file's text: the byte-order mark, the header, the rows.
std::string csv(const std::vector<Row>& rows);

// What a batch's problems say of one file: each problem as the reasons
// list it ("STEP：REASON", joined by "；"), the step of its first failure (a
// problem that is not a note), and its failures in order.
struct FileProblems {
    std::string reasons{};
    std::string step{};
    std::vector<const FileProblem*> failures{};
};
FileProblems problemsOf(const std::string& file, const std::vector<FileProblem>& problems);

// Row i's sha256 from the contents of files[i] ("" when it cannot be read),
// the files read in parallel; a row whose file is "" keeps its sha256.
void addHashes(std::vector<Row>& rows, const std::vector<std::string>& files);

// A row for each problem of a file that started is not in: the files the
// batch never started ("未开始" after a stop, else "未处理"), and notes on
// files it did not take ("需要留意").
void addUnstartedRows(std::vector<Row>& rows, const std::vector<FileProblem>& problems,
                      const std::set<std::string>& started);

// Writes the file under a work name and renames it into place when whole;
// "" on success, else why not.
std::string write(const std::string& path, const std::vector<Row>& rows);

}  // namespace kestrow::report
