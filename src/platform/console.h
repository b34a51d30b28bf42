#pragma once
// Platform services for the command line: messages go to stdout, questions
// are asked on the terminal (No without one), waits simply sleep.
#include <iosfwd>

#include "platform/dialogs.h"
#include "platform/event_pump.h"

namespace kestrow::platform {

class ConsoleDialogs : public Dialogs {
public:
    ConsoleDialogs(std::ostream& out, std::istream& in, bool interactive);
    void message(const std::string& text, const std::string& title) override;
    bool confirm(const std::string& text, const std::string& title, Icon icon) override;
    bool askYesNo(const std::string& text, const std::string& title, bool defaultYes,
                  Icon icon) override;
    std::optional<std::string> pickFolder(const std::string& prompt) override;
    std::optional<std::string> pickFile(const std::string& title, const std::string& startFolder,
                                        const std::string& filterName,
                                        const std::string& pattern) override;

private:
    bool ask(const std::string& text, const std::string& title, const char* choices);
    std::ostream& out_;
    std::istream& in_;
    bool interactive_;
};

class SleepingPump : public EventPump {
public:
    void wait(int ms) override;
    void processEvents() override {}
};

// True when standard input is a terminal a question can be asked on.
bool stdinIsTerminal();
bool stdoutIsTerminal();

}  // namespace kestrow::platform
