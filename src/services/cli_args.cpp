#include "services/cli_args.h"

namespace kestrow::cli {

std::optional<Args> parse(const std::vector<std::string>& args, const Syntax& syntax,
                          std::string& error) {
    Args out;
    bool onlyPositional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!onlyPositional && a == "--") {
            onlyPositional = true;
        } else if (!onlyPositional && a.size() > 1 && a[0] == '-') {
            if (syntax.flags.count(a)) {
                out.flags.insert(a);
            } else if (syntax.valued.count(a)) {
                if (i + 1 >= args.size()) {
                    error = "option " + a + " needs a value";
                    return std::nullopt;
                }
                out.values[a] = args[++i];
            } else {
                error = "unknown option " + a;
                return std::nullopt;
            }
        } else {
            out.positional.push_back(a);
        }
    }
    if (out.positional.size() < syntax.minPositional) {
        error = "missing argument";
        return std::nullopt;
    }
    if (out.positional.size() > syntax.maxPositional) {
        error = "unexpected argument " + out.positional[syntax.maxPositional];
        return std::nullopt;
    }
    return out;
}

}  // namespace kestrow::cli
