// stb_image_write and stb_easy_font compiled once, their functions static to this file (no
// clash with another copy a system library may carry), behind the few calls of stb_output.h.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"
#include "stb_easy_font.h"

#include "stb_output.h"

namespace morvex::stb {

int writePng(WriteFunction *write, void *context, int width, int height, int channels, const void *pixels)
{
    return stbi_write_png_to_func(write, context, width, height, channels, pixels, width * channels);
}

int writeBmp(WriteFunction *write, void *context, int width, int height, int channels, const void *pixels)
{
    return stbi_write_bmp_to_func(write, context, width, height, channels, pixels);
}

unsigned char *zlibCompress(const unsigned char *data, int size, int *outSize)
{
    return stbi_zlib_compress(const_cast<unsigned char *>(data), size, outSize, stbi_write_png_compression_level);
}

int fontQuads(float x, float y, const char *text, void *buffer, int bufferBytes)
{
    return stb_easy_font_print(x, y, const_cast<char *>(text), nullptr, buffer, bufferBytes);
}

int fontWidth(const char *text) { return stb_easy_font_width(const_cast<char *>(text)); }

int fontHeight(const char *text) { return stb_easy_font_height(const_cast<char *>(text)); }

} // namespace morvex::stb
