#include "errors.h"
#include "mesh.h"

namespace morvex {

MeshFile buildMesh(const PointGrid &, const PointGrid &, const MeshParams &, MeshReport *)
{
    throw ToolError(ExitCode::Internal, "mesh computation is not built yet");
}

void writeMeshFile(const std::string &, const MeshFile &)
{
    throw ToolError(ExitCode::Internal, "mesh file writing is not built yet");
}

MeshFile readMeshFile(const std::string &)
{
    throw ToolError(ExitCode::Internal, "mesh file reading is not built yet");
}

} // namespace morvex
