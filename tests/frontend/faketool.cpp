// A stand-in for the calibration tool in front-end tests. It writes its
// arguments, one per line, to the file named by FAKE_TOOL_ARGS (when set), then
// follows FAKE_TOOL_SCRIPT, a ';'-separated list of steps:
//   out:HEX   write these bytes to standard output and flush
//   err:HEX   the same on standard error
//   sleep:MS  wait
//   exit:N    end with exit code N
//   crash     die of a segmentation fault signal
//   loop      print "tick" every 20 ms forever, appending a byte to the file
//             named by FAKE_TOOL_HEARTBEAT on each tick
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string fromHex(const std::string &hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

void write(std::FILE *stream, const std::string &bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[])
{
    if (const char *argsFile = std::getenv("FAKE_TOOL_ARGS")) {
        std::ofstream out(argsFile, std::ios::binary);
        for (int i = 1; i < argc; ++i)
            out << argv[i] << '\n';
    }

    const char *script = std::getenv("FAKE_TOOL_SCRIPT");
    std::istringstream steps(script ? script : "");
    std::string step;
    while (std::getline(steps, step, ';')) {
        const std::string::size_type colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? std::string() : step.substr(colon + 1);
        if (verb == "out") {
            write(stdout, fromHex(arg));
        } else if (verb == "err") {
            write(stderr, fromHex(arg));
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg)));
        } else if (verb == "exit") {
            return std::stoi(arg);
        } else if (verb == "crash") {
            std::raise(SIGSEGV);
        } else if (verb == "loop") {
            const char *heartbeat = std::getenv("FAKE_TOOL_HEARTBEAT");
            for (;;) {
                write(stdout, "tick\n");
                if (heartbeat)
                    std::ofstream(heartbeat, std::ios::app | std::ios::binary) << '.';
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    return 0;
}
