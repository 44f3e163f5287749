// MorvexCLi.exe: finds the dot grid in a photo of a display and writes the display's warp mesh.
#include "commands.h"
#include "console.h"
#include "errors.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

const char *const kExitCodes = R"(Exit codes:
  0  success
  1  internal fault of the tool
  2  usage error: a missing or bad option
  3  an input image cannot be read
  4  the dot grid cannot be found or ordered in an image
  5  the output file cannot be written)";

// Prints the error and hands back its exit code as an int, so the handlers in main can return the
// call's result directly.
int report(morvex::ExitCode code, const std::string &message)
{
    // Standard output is buffered apart from standard error. Flushing it first keeps the progress
    // lines ahead of the error when both go to the same place.
    std::fflush(stdout);
    // The message is an argument and not the format, so a percent sign in a path is printed as it
    // is.
    std::fprintf(stderr, "MorvexCLi: error: %s\n", morvex::toConsoleText(message).c_str());
    return static_cast<int>(code);
}

// Every value is read as text; the commands check it and name the option in their messages.
void addGridOptions(CLI::App *command, std::string &cols, std::string &rows)
{
    command->add_option("--ncol", cols, "dots per row (at least 3)")->type_name("<C>");
    command->add_option("--nrow", rows, "rows of dots (at least 3)")->type_name("<R>");
}

} // namespace

// Declares the subcommands, parses the arguments once into their structs, then runs the command
// that was named. Parsing and running have separate try blocks, since help and version requests
// also leave the parser as exceptions but end with exit code 0.
int main(int argc, char **argv)
{
    CLI::App app{"Calibrates the geometric distortion of a display from a photo of a dot grid it shows."};
    app.name("MorvexCLi.exe");
    // -h is the display height, so help is --help alone.
    app.set_help_flag("--help", "print this help and exit");
    app.set_version_flag("--version", std::string("MorvexCLi ") + MORVEX_VERSION, "print the version and exit");
    app.footer(kExitCodes);
    // Exactly one subcommand has to be given. Without one, parse throws a ParseError, which ends
    // below as a usage error; --help and --version still work alone.
    app.require_subcommand(1);

    // The options are bound to the fields of this struct by reference and filled during app.parse,
    // so it must live at least until then. The same holds for det and pat.
    morvex::GenerateArgs gen;
    // A new subcommand takes over the help flag and the footer that its parent has at this moment,
    // so both are set before it is created. Otherwise it would keep the library's default -h for
    // help, and adding the height option under the same name would throw.
    CLI::App *generate = app.add_subcommand(
        "generate", "find the dots in the photo and write the warp mesh (.bin); reference mode (--std_pic) takes "
                    "the display's dot positions from its standard image, automatic mode from --act_hstart/--act_vstart");
    generate->add_option("-w", gen.width, "display width, px")->type_name("<W>");
    generate->add_option("-h", gen.height, "display height, px")->type_name("<H>");
    addGridOptions(generate, gen.cols, gen.rows);
    generate->add_option("--srcblk_w", gen.blockWidth, "horizontal dot and node spacing, display px")->type_name("<BW>");
    generate->add_option("--srcblk_h", gen.blockHeight, "vertical dot and node spacing, display px")->type_name("<BH>");
    // 1024 means no zoom: 819/1024 is about 0.8 and 1229/1024 about 1.2.
    generate->add_option("--scale", gen.scale, "zoom in 1/1024, 819 to 1229")->type_name("<S>");
    generate->add_option("--theta", gen.theta, "rotation in degrees, -5 to 5")->type_name("<T>");
    generate->add_option("--dis_pic", gen.photo, "photo of the display showing the dot grid")->type_name("<path>");
    generate->add_option("--out_bin", gen.output, "mesh file to write")->type_name("<path>");
    generate->add_option("--std_pic", gen.standard, "reference mode: the standard dot image, W x H")->type_name("<path>");
    generate->add_option("--act_hstart", gen.startX, "automatic mode: x of the first dot, display px")->type_name("<X>");
    generate->add_option("--act_vstart", gen.startY, "automatic mode: y of the first dot, display px")->type_name("<Y>");
    generate->add_flag("--reverse", gen.reverse, "write the anti-distortion map instead of the distortion map");

    morvex::DetectArgs det;
    CLI::App *detect = app.add_subcommand(
        "detect", "find and order the dots of one image; print or write CSV lines row,col,x,y (pixel centre (0,0) "
                  "at 0,0, x right, y down; row 0, column 0 is the top-left dot)");
    detect->add_option("--pic", det.picture, "image to read")->type_name("<path>");
    addGridOptions(detect, det.cols, det.rows);
    detect->add_option("--csv", det.csv, "write the CSV to this file instead of standard output")->type_name("<path>");

    morvex::PatternArgs pat;
    CLI::App *pattern = app.add_subcommand(
        "pattern", "write the standard dot image the display shows: W x H 24-bit BMP, bright dots on black, dot (i, j) "
                   "at (X + j*BW, Y + i*BH)");
    pattern->add_option("-w", pat.width, "image width, px")->type_name("<W>");
    pattern->add_option("-h", pat.height, "image height, px")->type_name("<H>");
    addGridOptions(pattern, pat.cols, pat.rows);
    pattern->add_option("--srcblk_w", pat.blockWidth, "horizontal dot spacing, px")->type_name("<BW>");
    pattern->add_option("--srcblk_h", pat.blockHeight, "vertical dot spacing, px")->type_name("<BH>");
    pattern->add_option("--act_hstart", pat.startX, "x of the first dot, px")->type_name("<X>");
    pattern->add_option("--act_vstart", pat.startY, "y of the first dot, px")->type_name("<Y>");
    pattern->add_option("--dot_radius", pat.radius, "dot radius, px (default: a quarter of the spacing)")->type_name("<r>");
    pattern->add_option("--out_pic", pat.output, "BMP file to write")->type_name("<path>");

    // Paths may hold any character: parse the UTF-8 form of the arguments.
    const std::vector<std::string> arguments = morvex::utf8Arguments(argc, argv);
    // These point into the strings of arguments, which must stay unchanged until parse returns.
    // The loop takes each string by reference, because c_str() of a copy would dangle.
    std::vector<const char *> pointers;
    for (const std::string &argument : arguments)
        pointers.push_back(argument.c_str());
    // Help and version requests derive from ParseError, so their handlers must stand before the
    // general one; after it they would be reported as usage errors.
    try {
        // The first entry is taken as the program's name and skipped, as in argv.
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp &) {
        // After a subcommand the help is for that one, as in "generate --help"; without one it
        // covers the whole tool.
        std::fputs(app.help(app.get_subcommands().empty() ? "" : app.get_subcommands().front()->get_name()).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion &e) {
        // what() holds the text given to set_version_flag.
        std::printf("%s\n", e.what());
        return 0;
    } catch (const CLI::ParseError &e) {
        // The hint names the help page nearest to the mistake: a bad option after detect adds
        // "(see MorvexCLi.exe detect --help)".
        std::string message = e.what();
        const auto chosen = app.get_subcommands();
        message += chosen.empty() ? " (see MorvexCLi.exe --help)"
                                  : " (see MorvexCLi.exe " + chosen.front()->get_name() + " --help)";
        return report(morvex::ExitCode::Usage, message);
    }

    try {
        // require_subcommand(1) has made sure that one of these branches is taken.
        if (generate->parsed())
            morvex::runGenerate(gen);
        else if (detect->parsed())
            morvex::runDetect(det);
        else if (pattern->parsed())
            morvex::runPattern(pat);
        return 0;
    } catch (const morvex::ToolError &e) {
        return report(e.code(), e.what());
    } catch (const std::bad_alloc &) {
        // std::bad_alloc is itself a std::exception, so this handler has to come before the
        // general one to be reached.
        return report(morvex::ExitCode::Internal, "out of memory");
    } catch (const std::exception &e) {
        return report(morvex::ExitCode::Internal, std::string("internal fault: ") + e.what());
    }
}
