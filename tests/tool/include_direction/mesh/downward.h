// Keeps the direction: its own folder and the folders below it.
#pragma once

#include "base/geometry.h"
#include "mesh/mesh.h"
#include "model/model.h"
#include <vector>
