/*
 * Dispatches a command line to one of a fixed set of commands: the first argument either asks for
 * usage or the version, or names a command, and the rest is parsed with that command's syntax plus
 * the global options and --help before the command runs. Output and diagnostics go to the streams
 * passed in, and each outcome maps to an exit code, usage mistakes to EXIT_USAGE and any other
 * exception to EXIT_FAILED.
 */
#include "Cli.h"

#include "Commands.h"

#include <quenza/Version.h>

#include <dravik/Error.h>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>

namespace quenza::cli {

namespace {

// The order here is both the order of the usage listing and the set of names run accepts.
const Command* const COMMANDS[] = {&formatsCommand(), &infoCommand(), &convertCommand(), &previewCommand(),
                                   &demoCommand()};

void printUsage(std::ostream& out)
{
    fmt::print(out,
               "Usage: quenza COMMAND [OPTIONS]\n\nOpens, inspects and converts image files through the "
               "format plug-ins.\n\nCommands:\n");
    for (const Command* command : COMMANDS) {
        fmt::print(out, "  {:<10} {}\n", command->name, command->summary);
    }
    fmt::print(out,
               "\n{}\nRun 'quenza COMMAND --help' for the options of a command; 'quenza --version' for the "
               "version.\n",
               globalOptionsHelp());
}

} // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RunOptions& options)
{
    // An empty command line prints usage to the error stream with a usage failure, while an
    // explicit help request below prints it to normal output and succeeds.
    if (args.empty()) {
        printUsage(err);
        return EXIT_USAGE;
    }
    const std::string& first = args.front();
    if (first == "--help" || first == "-h" || first == "help") {
        printUsage(out);
        return EXIT_OK;
    }
    if (first == "--version") {
        fmt::print(out, "quenza {} (revision {})\n", QUENZA_VERSION_STRING, QUENZA_SHA);
        return EXIT_OK;
    }
    const Command* command = nullptr;
    // The loop does not stop at a match, so if two entries shared a name the later one would be
    // chosen.
    for (const Command* candidate : COMMANDS) {
        if (first == candidate->name) {
            command = candidate;
        }
    }
    if (command == nullptr) {
        fmt::print(err, "quenza: unknown command '{}'\nTry 'quenza --help'.\n", first);
        return EXIT_USAGE;
    }
    // Copied so that adding the global options and --help leaves the command's shared static
    // syntax unchanged.
    Arguments::Syntax syntax = command->syntax;
    addGlobalOptions(syntax);
    syntax.flags.insert("--help");
    try {
        // The command name itself is dropped; only the arguments after it are parsed.
        const Arguments parsed(std::vector<std::string>(args.begin() + 1, args.end()), syntax);
        // Help is answered before the command runs, so none of the command's own checks, such as
        // convert's positional count, apply.
        if (parsed.has("--help")) {
            fmt::print(out, "{}\n{}", command->help, globalOptionsHelp());
            return EXIT_OK;
        }
        return command->run(parsed, Console{out, err, options.errIsTerminal});
    } catch (const UsageError& e) {
        fmt::print(err, "quenza {}: {}\nTry 'quenza {} --help'.\n", command->name, e.what(), command->name);
        return EXIT_USAGE;
    } catch (const std::exception& e) {
        fmt::print(err, "quenza {}: {}\n", command->name, e.what());
        return EXIT_FAILED;
    }
}

} // namespace quenza::cli
