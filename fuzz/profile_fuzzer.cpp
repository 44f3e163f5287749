// Any bytes as a camera profile: parseProfile reads them or refuses them with its own error
// (exit code 3), and what it reads is a camera the tool can use: written again in OpenCV's
// layout, it reads back the same; its fold check ends. The reader recurses over YAML's
// nesting, which it limits, so deep nesting is a refusal and never a stack overflow.
#include "base/errors.h"
#include "camera/lens.h"
#include "camera/profile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    morvex::CameraProfile profile;
    try {
        profile = morvex::parseProfile(text, "profile");
    } catch (const morvex::ToolError &error) {
        if (error.code() != morvex::ExitCode::Input)
            std::abort();
        return 0;
    }
    if (profile.imageWidth < 1 || profile.imageHeight < 1 || !(profile.intrinsics.fx > 0) || !(profile.intrinsics.fy > 0) ||
        !morvex::isCoefficientCount(profile.lens.count))
        std::abort();
    const morvex::CameraProfile again = morvex::parseProfile(morvex::profileText(profile), "written");
    if (again.imageWidth != profile.imageWidth || again.imageHeight != profile.imageHeight ||
        again.intrinsics.fx != profile.intrinsics.fx || again.intrinsics.cy != profile.intrinsics.cy ||
        again.lens.count != profile.lens.count || again.lens.values != profile.lens.values)
        std::abort();
    morvex::lensFoldInside(profile.model(), profile.imageWidth, profile.imageHeight);
    return 0;
}
