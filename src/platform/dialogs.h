#pragma once
// Message boxes, questions and file pickers, as the logic asks for them.
// The Qt implementation shows real dialogs, the console one talks on the
// terminal, and the test one records what was shown and answers from a script.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::platform {

// The title every message box without a title of its own carries.
inline constexpr const char* kAppTitle = "Kestrow";

enum class Icon { None, Question, Information, Warning };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A message with an OK button only.
    virtual void message(const std::string& text, const std::string& title = kAppTitle) = 0;
    // OK and Cancel; true for OK.
    virtual bool confirm(const std::string& text, const std::string& title, Icon icon) = 0;
    // Yes and No; true for Yes.
    virtual bool askYesNo(const std::string& text, const std::string& title, bool defaultYes,
                          Icon icon) = 0;
    // The folder chooser, opened at startFolder when that is a folder; nothing
    // when the user cancels.
    virtual std::optional<std::string> pickFolder(const std::string& prompt,
                                                  const std::string& startFolder) = 0;
    // The open-file chooser with one filter, e.g. name "Skin (*.she)", pattern "*.she".
    virtual std::optional<std::string> pickFile(const std::string& title,
                                                const std::string& startFolder,
                                                const std::string& filterName,
                                                const std::string& pattern) = 0;
    // The save-file chooser, opened on suggested (a folder and a name), with
    // one filter; it asks before a file is replaced. Nothing when the user
    // cancels.
    virtual std::optional<std::string> pickSaveFile(const std::string& title,
                                                    const std::string& suggested,
                                                    const std::string& filterName,
                                                    const std::string& pattern) = 0;
    // One of the items, picked from a list under text; nothing when the user
    // cancels, and where there is no such list (the command line).
    virtual std::optional<std::size_t> chooseOne(const std::string& text, const std::string& title,
                                                 const std::vector<std::string>& items) {
        (void)text, (void)title, (void)items;
        return std::nullopt;
    }
};

}  // namespace kestrow::platform
