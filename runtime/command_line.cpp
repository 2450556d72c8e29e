// The command-line grammar: --game-dir DIR, --trace, -- and the game's own arguments.
#include "runtime/command_line.h"

namespace rt {

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args) {
    CommandLine result;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--game-dir" && i + 1 < args.size()) {
            result.game_dir_option = args[++i];
        } else if (arg == "--trace") {
            result.trace = true;
        } else if (arg == "--") {
            result.explicit_args = true;
            for (++i; i < args.size(); ++i) {
                if (!result.game_args.empty()) result.game_args += ' ';
                result.game_args += args[i];
            }
            break;
        } else if (arg.size() >= 5 && arg.compare(0, 5, "-psn_") == 0) {
            // The process serial number macOS hands to programs started from the Finder.
        } else {
            return std::nullopt;
        }
    }
    return result;
}

std::string usage_text(const char* program) {
    return std::string("usage: ") + (program ? program : "skarvel") +
           " [--game-dir DIR] [--trace] [-- game args]\n";
}

}  // namespace rt
