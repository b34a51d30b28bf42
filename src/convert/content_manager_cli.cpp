/*
 * Looks up the content manager's PSP-save folders from the system environment and prints one line
 * for each, once the arguments have parsed.
 */
#include "convert/content_manager_cli.h"

#include <ostream>

#include "services/content_manager.h"

namespace kestrow::convert {

const char* const kContentManagerUsage = "kestrow [--program-folder DIR] content-manager";

int runContentManagerCommand(cli::Console& console, const std::vector<std::string>& args) {
    cli::Syntax syntax;
    if (!cli::parseCommand(console, args, syntax, "content-manager", kContentManagerUsage))
        return cli::kUsageExit;
    const auto found = contentmanager::findSaveFolders(contentmanager::systemEnvironment());
    // Finding no folder is a failure: the reason goes to err, this function writes nothing to out,
    // and the exit status is 1.
    if (found.folders.empty()) {
        console.err << "kestrow content-manager: " << found.reason << '\n';
        return 1;
    }
    for (const auto& folder : found.folders)
        console.out << contentmanager::describe(folder) << '\n';
    return 0;
}

}  // namespace kestrow::convert
