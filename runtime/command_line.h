// The program's command line: what start-up takes from it, parsed without side effects.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rt {

struct CommandLine {
    std::string game_dir_option;  // "--game-dir" value, empty when not given
    std::string game_args;        // what followed "--", joined with single blanks
    bool explicit_args = false;   // "--" was given (even with nothing after it)
    bool trace = false;           // "--trace" was given
};

// `args` are the arguments after the program name. Returns nothing on a usage error.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args);

// The usage line for standard error, naming the program as it was started.
std::string usage_text(const char* program);

}  // namespace rt
