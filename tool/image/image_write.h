// Picture files the tool writes besides the standard pattern: PNG (through stb_image_write) and
// BMP, chosen by the file name's extension.
#pragma once

#include "image/image.h"
#include "image/raster.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvex {

enum class PictureFormat { Png, Bmp };

// By the extension, in any case: ".png" or ".bmp"; nothing for another one.
std::optional<PictureFormat> pictureFormatOf(const std::string &path);

// Throws ToolError(Internal) if the encoder fails (an empty image).
std::vector<unsigned char> encodePng(const GrayImage &image);
std::vector<unsigned char> encodePng(const RgbImage &image);
// A 16-bit PNG, 1 (grey) or 3 (RGB) channels of `samples`, rows top first; PNG stores them
// big-endian whatever the machine. Throws ToolError(Internal) for a size that does not match.
std::vector<unsigned char> encodePng16(int width, int height, int channels, const std::vector<std::uint16_t> &samples);
std::vector<unsigned char> encodePicture(const GrayImage &image, PictureFormat format);

} // namespace morvex
