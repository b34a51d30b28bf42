#pragma once
// The program folder: where it is, and the files and folders the program
// keeps in it. Each name below is joined to the program folder as it stands
// (programFolder + kConversionSettings); each begins with "/".
#include <string>

namespace kestrow::platform {

// The folder that holds the running executable.
std::string executableFolder();

// ---- folders -----------------------------------------------------------------
inline constexpr const char* kBinFolder = "/bin";
inline constexpr const char* kSkinFolder = "/skin";
// Patch archives the conversion window offers; a patch is kPatchFolder + "/" + name.
inline constexpr const char* kPatchFolder = "/游戏补丁";
// Each batch extracts what it probes into a folder of its own, this prefix and
// six random characters, removed when the batch ends: two batches on one
// program folder never read each other's files.
inline constexpr const char* kWorkFolderPrefix = "/sce_sys-";

// ---- settings files (GBK, CR LF, "key=value" lines) ---------------------------
inline constexpr const char* kConversionSettings = "/bin/Ver.ini";        // sdk=, msys2=
inline constexpr const char* kClassificationSettings = "/bin/Ver66.ini";  // sdk=, msys2=
inline constexpr const char* kSkinSettings = "/bin/Ver4.ini";             // pifu=
inline constexpr const char* kSearchSettings = "/bin/Ver6.ini";           // password=, url=

// ---- data files in bin/ ---------------------------------------------------------
// The template every install list starts from.
inline constexpr const char* kInstallListTemplate = "/bin/kvr4803170.txt";
// TITLE_ID=name lines that rename classification folders.
inline constexpr const char* kLookupTable = "/bin/对照表.txt";
inline constexpr const char* kGameTable = "/bin/xzb.zip";           // the encrypted game table
inline constexpr const char* kGameTableText = "/bin/xzb.txt";       // only while a search runs
inline constexpr const char* kGameTableDownload = "/bin/xzb1.zip";  // the table update's download
// A private font, registered at start when present.
inline constexpr const char* kPrivateFont = "/bin/myfont.ttf";
// A 7-Zip program in bin/ makes archive work run through it instead of the
// built-in engine: its command-line program, and the windowed one where there
// is one (on Linux the windowed choice runs the command-line program).
#ifdef _WIN32
inline constexpr const char* kSevenZipPrograms[] = {"/bin/7z.exe"};
inline constexpr const char* kSevenZipWindowed = "7zG.exe";
#else
inline constexpr const char* kSevenZipPrograms[] = {"/bin/7zz", "/bin/7z"};
#endif

// ---- record files beside the executable ---------------------------------------
// TITLE_ID " = " TITLE lines of converted and classified games, and their
// de-duplicated copy.
inline constexpr const char* kConversionRecord = "/转换记录.txt";
inline constexpr const char* kConversionRecordDeduped = "/去重复转换记录.txt";
// The same for the title record tool's param.sfo files.
inline constexpr const char* kTitleRecord = "/存档记录.txt";
inline constexpr const char* kTitleRecordDeduped = "/去重复存档记录.txt";

}  // namespace kestrow::platform
