/*
 * Turns CLI11's parse failures into one-line messages in the commands' own voice, and runs the
 * parse every command shares. setUpCommandLine registers help, version and order; parseCommandLine
 * then parses, handling help before version before the byte order, and returns -1 only when the
 * command should go on.
 */
#include "command_line.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace {

// CLI11's own sentences ("The following argument was not expected: ...")
// put in the voice of the commands' other errors: lower case, naming what
// was given, pointing to --help.
std::string commandLineError(const CLI::App& app, const CLI::ParseError& error) {
    // CLI11's exit code tells which kind of failure this is.
    const auto kind = static_cast<CLI::ExitCodes>(error.get_exit_code());
    std::string message = error.what();
    if (kind == CLI::ExitCodes::ExtrasError) {
        const std::vector<std::string> extras = app.remaining();
        const std::string first = extras.empty() ? std::string() : extras.front();
        // Only text longer than "-" that starts with a dash counts as an option: "-x" gives
        // "unknown option '-x'", while "-" alone gives "unexpected argument '-'".
        message =
            (first.size() > 1 && first[0] == '-' ? "unknown option '" : "unexpected argument '") +
            first + "'";
    } else if (kind == CLI::ExitCodes::ArgumentMismatch) {
        // The text before the message's first colon is taken as the option's name.
        message = "option " + message.substr(0, message.find(':')) + " needs a value";
    } else if (!message.empty()) {
        message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    }
    return message + " (see --help)";
}

}  // namespace

void reportError(const char* programName, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
}

void setUpCommandLine(CLI::App& app, CommonOptions& options) {
    // Removing CLI11's own help flag lets -h/--help set showHelp instead of making CLI11 stop the
    // parse.
    app.set_help_flag();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("-h,--help", options.showHelp);
    app.add_flag("--version", options.showVersion);
    app.add_option("--order", options.orderText);
}

int parseCommandLine(CLI::App& app, CommonOptions& options, int argc, char** argv,
                     const char* programName, const char* usageText, int badInputStatus) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        reportError(programName, commandLineError(app, error));
        return badInputStatus;
    }
    // Help wins even over a bad --order, exiting 0.
    if (options.showHelp) {
        std::fputs(usageText, stdout);
        return exitDone;
    }
    if (options.showVersion) {
        std::printf("%s %s\n", programName, PALETTE_TOOLKIT_VERSION);
        return exitDone;
    }
    if (!parseByteOrder(options.orderText, options.order)) {
        reportError(programName, "unknown order '" + options.orderText + "' (use bgra or rgba)");
        return badInputStatus;
    }
    return -1;
}
