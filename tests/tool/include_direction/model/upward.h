// Breaks the direction twice: a header from the folder above, and one named without its folder.
#pragma once

#include "mesh/mesh.h"
#include "fits.h"
