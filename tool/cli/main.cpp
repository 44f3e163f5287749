// MorvexCLi.exe: finds the dot grid in a photo of a display and writes the display's warp mesh.
#include "base/outfile.h"
#include "cli/console.h"
#include "cli/program.h"

#include <string>
#include <vector>

int main(int argc, char **argv)
{
    morvex::guardStandardDescriptors();
    // A stopped run says so in the one error line the window shows.
    morvex::reportStops("MorvexCLi: error: ");
    // Paths may hold any character: the commands read the UTF-8 form of the arguments.
    std::vector<std::string> arguments = morvex::utf8Arguments(argc, argv);
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    morvex::StandardConsole console;
    return morvex::runTool(arguments, console);
}
