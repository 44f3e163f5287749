/* Debian's stb_image, compiled for the target of a cross build: its libstb is the build machine's. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
