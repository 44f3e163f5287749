// Any bytes as an image file: the reader decodes them or refuses them with its own error; it
// never crashes, hangs or runs out of memory. Images are limited to 1 megapixel here so that
// each run stays short; the size checks are the ones the tool runs, with a lower figure.
#include "base/errors.h"
#include "image/image.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        const morvex::GrayImage image = morvex::decodeGrayImage(data, size, "input", std::uint64_t(1) << 20);
        if (image.width <= 0 || image.height <= 0 ||
            image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
            std::abort(); // a decoded image must be whole
    } catch (const morvex::ToolError &error) {
        if (error.code() != morvex::ExitCode::Input)
            std::abort();
    }
    return 0;
}
