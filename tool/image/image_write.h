// Picture files the tool writes besides the standard pattern: PNG (through stb_image_write) and
// BMP, chosen by the file name's extension.
#pragma once

#include "image/image.h"
#include "image/raster.h"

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
std::vector<unsigned char> encodePicture(const GrayImage &image, PictureFormat format);

} // namespace morvex
