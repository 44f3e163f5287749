/* Debian's stb_image_write, compiled for the target of a cross build: its libstb is the build machine's. */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
