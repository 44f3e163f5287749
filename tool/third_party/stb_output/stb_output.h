// The parts of stb_image_write and stb_easy_font the tool uses, built in stb_output.cpp without
// the warnings of the project's own code. Used only through image_write.h and raster.h.
#pragma once

namespace morvex::stb {

// Called with each piece of the encoded file.
using WriteFunction = void(void *context, void *data, int size);

// 1 (grey) or 3 (RGB) channels, rows top first, no padding; 0 on failure.
int writePng(WriteFunction *write, void *context, int width, int height, int channels, const void *pixels);
int writeBmp(WriteFunction *write, void *context, int width, int height, int channels, const void *pixels);

// zlib's stream of `size` bytes (deflate, as PNG's IDAT holds it), allocated with malloc: the
// caller frees it. Null on failure.
unsigned char *zlibCompress(const unsigned char *data, int size, int *outSize);

// stb_easy_font: the quads of `text` drawn at (x, y), 4 vertices of 16 bytes each (x, y, z as
// floats, then 4 colour bytes); returns the number of quads written into `buffer`.
int fontQuads(float x, float y, const char *text, void *buffer, int bufferBytes);
int fontWidth(const char *text);  // in font pixels
int fontHeight(const char *text);

} // namespace morvex::stb
