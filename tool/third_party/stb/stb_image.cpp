// The decoder built with what the tool reads and nothing else: BMP, PNG and JPEG from callbacks,
// no other format, no file functions.
//
// The tool checks every header against its own, lower limits (image.h) first and names the
// image's size when it refuses one; the decoder's limit, the largest side a JPEG can have, only
// stands behind that, and it refuses a larger PNG before the tool can read the size.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 65535
#include "stb_image.h"

namespace morvex {

// stbi_info for one format. stbi_info tries every format in turn and, when all refuse, reports
// "unknown image type"; asked for the one its signature names, it keeps that format's reason.
// BMP headers are image.cpp's own.
int stbInfo(char format, const stbi_io_callbacks *callbacks, void *user, int *width, int *height)
{
    stbi__context context;
    stbi__start_callbacks(&context, const_cast<stbi_io_callbacks *>(callbacks), user);
    int channels = 0;
    switch (format) {
    case 'P': return stbi__png_info(&context, width, height, &channels);
    case 'J': return stbi__jpeg_info(&context, width, height, &channels);
    default: return stbi__err("unknown image type", "Image not of any known type, or corrupt");
    }
}

} // namespace morvex
