// Breaks the direction: image links stb privately, so it passes stb on to no one.
#pragma once

#include "image/image.h"
#include "third_party/stb/stb_image.h"
