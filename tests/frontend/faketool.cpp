// A stand-in for the calibration tool in front-end tests. It writes its
// arguments, one per line, to the file named by FAKE_TOOL_ARGS (when set), then
// follows FAKE_TOOL_SCRIPT, a ';'-separated list of steps:
//   out:HEX   write these bytes to standard output and flush
//   err:HEX   the same on standard error
//   sleep:MS  wait
//   exit:N    end with exit code N
//   crash     die of a segmentation fault signal
//   hold      stop until the test has read the output so far: create the file
//             named by FAKE_TOOL_HOLD plus ".held", wait until the test removes it
//   loop      every 20 ms forever, beat (append a byte to the file named by
//             FAKE_TOOL_HEARTBEAT), then print "tick"; while the file named by
//             FAKE_TOOL_HOLD exists, a beat first renames it to the ".held" name
//             and holds, so that a test can stop the tool just before a beat
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

const char *const hold = std::getenv("FAKE_TOOL_HOLD");

std::string heldPath()
{
    return std::string(hold) + ".held";
}

void waitWhileHeld()
{
    std::error_code error;
    while (std::filesystem::exists(heldPath(), error))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void beat(const char *heartbeat)
{
    if (hold && std::rename(hold, heldPath().c_str()) == 0)
        waitWhileHeld();
    if (heartbeat)
        std::ofstream(heartbeat, std::ios::app | std::ios::binary) << '.';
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
        } else if (verb == "hold") {
            if (hold) {
                std::ofstream{heldPath()};
                waitWhileHeld();
            }
        } else if (verb == "crash") {
            std::raise(SIGSEGV);
        } else if (verb == "loop") {
            const char *heartbeat = std::getenv("FAKE_TOOL_HEARTBEAT");
            for (;;) {
                // The beat first: a test that has seen a tick may rely on its
                // beat, even when the tool is killed right after the tick.
                beat(heartbeat);
                write(stdout, "tick\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    return 0;
}
