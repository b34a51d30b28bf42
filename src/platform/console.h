#pragma once
// Platform services for the command line: messages go to stdout, questions
// are asked on the terminal (No without one; Enter alone takes the question's
// default button, as in the window), waits simply sleep.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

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
    std::optional<std::string> pickFolder(const std::string& prompt,
                                          const std::string& startFolder) override;
    std::optional<std::string> pickSaveFile(const std::string&, const std::string&,
                                            const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> pickFile(const std::string& title, const std::string& startFolder,
                                        const std::string& filterName,
                                        const std::string& pattern) override;

private:
    bool ask(const std::string& text, const std::string& title, bool defaultYes);
    std::ostream& out_;
    std::istream& in_;
    bool interactive_;
};

// Sleeps through waits. When Ctrl+C has been pressed, the next wait runs
// onInterrupt once, so the running command can stop its work in order.
class SleepingPump : public EventPump {
public:
    void wait(int ms) override;
    void processEvents() override { checkInterrupt(); }
    std::function<void()> onInterrupt;

private:
    void checkInterrupt();
    bool reported_ = false;
};

// Catches the first Ctrl+C (later ones end the program at once): SIGINT,
// on Windows the console's Ctrl+C and Ctrl+Break.
void installInterruptHandler();
bool interrupted();

// True when standard input is a terminal a question can be asked on.
bool stdinIsTerminal();
bool stdoutIsTerminal();

// Readies standard output and error for the command line's text, once. On
// Windows a windowed program started from a console takes that console
// (it has none of its own), and text for a console handle is written as
// UTF-16 with WriteConsoleW (the C runtime's bytes come out as one
// character per byte there); pipes and files keep the UTF-8 bytes. Nothing
// to do elsewhere.
void openConsoleOutput();

// The program's arguments in UTF-8, the program's name first: argv as it
// came, but on Windows the wide command line's (argv there is in the
// system's code page, which cannot hold every name).
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace kestrow::platform
