// Any bytes as a .bin file: readMeshFile reads them or refuses them with its own error, and
// allocates no more than the file holds. The reader takes a path, so each input goes through a
// file of this process's own.
#include "base/errors.h"
#include "mesh/mesh.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct InputFile {
    std::string path =
        (std::filesystem::temp_directory_path() / ("meshfile_fuzzer-" + std::to_string(::getpid()) + ".bin")).string();
    ~InputFile() { std::remove(path.c_str()); }
};

const std::string &inputPath()
{
    static const InputFile file;
    return file.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::FILE *file = std::fopen(inputPath().c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
    try {
        const morvex::MeshFile mesh = morvex::readMeshFile(inputPath());
        if (mesh.nodes.size() != static_cast<std::size_t>(mesh.cols) * mesh.rows || 44 + 8 * mesh.nodes.size() != size)
            std::abort(); // what was read is what the file holds
    } catch (const morvex::ToolError &error) {
        if (error.code() != morvex::ExitCode::Input)
            std::abort();
    }
    return 0;
}
