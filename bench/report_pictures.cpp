// The pictures of docs/report/: a rendered calibration run through the tool's own commands.
//
//   morvex_report_pictures DIR
//
// renders a photo of a display showing its dot pattern through a camera with keystone and a
// strong barrel lens, then runs, as a user would: generate (with its record, picture and
// overlay; a speck of glare on one dot gets it flagged), apply of the distortion map to the pattern (what the display must show), inspect,
// and diff against a second calibration from a photo taken a little later (the camera moved).
// It also renders what the camera sees of the display showing apply's output, which is the
// regular grid again, and the same for the anti-distortion map wrongly used as a sampling map.
// Then verify measures what is left in a photo of the display showing the warped pattern
// (verify.svg). Last, a camera calibration: eight photos of the display at tilts through a barrel lens and one
// taken through another lens, which camera names as not fitting (camera.yml.svg), and a small
// noiseless photo with apply --camera taking its lens out (camera-photo.png, camera-undistorted.png).
#include "base/outfile.h"
#include "cli/console.h"
#include "cli/program.h"
#include "image/image.h"
#include "image/image_write.h"
#include "mesh/warp_sampling.h"
#include "simulate/render.h"

#include <algorithm>

#include <cstdio>
#include <string>
#include <vector>

using namespace morvex;

namespace {

DotPattern pattern()
{
    DotPattern p;
    p.width = 1280;
    p.height = 720;
    p.cols = 15;
    p.rows = 9;
    p.pitchX = p.pitchY = 80;
    p.startX = 80;
    p.startY = 40;
    p.radius = 14;
    return p;
}

CameraParams camera(double rotation, Point offset, double size = 1.0)
{
    CameraParams c;
    c.displayWidth = 1280;
    c.displayHeight = 720;
    c.photoWidth = static_cast<int>(1600 * size);
    c.photoHeight = static_cast<int>(1000 * size);
    c.magnification = 1.08 * size;
    c.rotationDegrees = rotation;
    c.offset = offset;
    c.keystoneX = 0.04;
    c.keystoneY = -0.03;
    c.k1 = 0.12;
    return c;
}

PhotoOptions photoOptions(double size = 1.0)
{
    PhotoOptions o;
    o.width = static_cast<int>(1600 * size);
    o.height = static_cast<int>(1000 * size);
    o.blurSigma = 1.0;
    o.noiseSigma = 0.8;
    o.vignetteCorner = 0.8;
    return o;
}

// What the camera sees of the display showing `shown`: each photo pixel takes the display
// image at the display point it looks at, black beyond the display.
GrayImage photograph(const GrayImage &shown, const CameraParams &params)
{
    const SyntheticCamera cam(params);
    GrayImage photo(params.photoWidth, params.photoHeight, 8);
    for (int y = 0; y < photo.height; ++y)
        for (int x = 0; x < photo.width; ++x) {
            const Point d = cam.toDisplay({double(x), double(y)});
            photo.pixel(x, y) = static_cast<std::uint8_t>(std::max(8.0, sampleBilinear(shown, d)));
        }
    return photo;
}

// A speck of glare on the right edge of one dot: its centre found there is off by a few tenths of a pixel,
// which the fit flags.
void addGlare(GrayImage &photo, Point at)
{
    for (int y = static_cast<int>(at.y) - 9; y <= static_cast<int>(at.y) + 9; ++y)
        for (int x = static_cast<int>(at.x) - 9; x <= static_cast<int>(at.x) + 9; ++x)
            if (photo.width > x && x >= 0 && photo.height > y && y >= 0 && length(Point{double(x), double(y)} - at) <= 3.0)
                photo.pixel(x, y) = static_cast<std::uint8_t>(std::min(255, photo.pixel(x, y) + 40));
}

void save(const std::string &path, const GrayImage &image)
{
    writeFileAtomically(path, path, encodePicture(image, *pictureFormatOf(path)));
}

int tool(const std::vector<std::string> &arguments)
{
    StandardConsole console;
    std::printf("$ MorvexCLi.exe");
    for (const std::string &a : arguments)
        std::printf(" %s", a.c_str());
    std::printf("\n");
    std::fflush(stdout);
    return runTool(arguments, console);
}

std::vector<std::string> generateArgs(const std::string &dir, const std::string &photo, const std::string &mesh)
{
    return {"generate", "-w1280", "-h720", "--ncol=15", "--nrow=9", "--srcblk_w=80", "--srcblk_h=80",
            "--act_hstart=80", "--act_vstart=40", "--dis_pic=" + dir + "/" + photo, "--out_bin=" + dir + "/" + mesh};
}

std::vector<std::string> simulateArgs(const std::vector<std::string> &camera, const std::vector<std::string> &pose,
                                      const std::string &photo)
{
    std::vector<std::string> args{"simulate", "-w1280", "-h720", "--ncol=15", "--nrow=9", "--srcblk_w=80", "--srcblk_h=80",
                                  "--act_hstart=80", "--act_vstart=40", "--dot_radius=14"};
    args.insert(args.end(), camera.begin(), camera.end());
    args.insert(args.end(), pose.begin(), pose.end());
    args.push_back("--out_pic=" + photo);
    return args;
}

int calibrateCamera(const std::string &dir)
{
    const std::vector<std::string> lens{"--photo_w=1600", "--photo_h=1000", "--focal=1200", "--lens_k1=-0.2",
                                        "--lens_k2=0.08", "--lens_p1=0.001", "--lens_p2=-0.0008"};
    const std::vector<std::vector<std::string>> poses{
        {"--tilt_x=25", "--magnification=0.95"},
        {"--tilt_y=30", "--magnification=0.95"},
        {"--tilt_x=-25", "--tilt_y=-15", "--magnification=0.95", "--rotation=3"},
        {"--tilt_x=20", "--tilt_y=20", "--magnification=0.5", "--shift_x=-420", "--shift_y=-260"},
        {"--tilt_x=-20", "--tilt_y=20", "--magnification=0.5", "--shift_x=420", "--shift_y=-260"},
        {"--tilt_x=20", "--tilt_y=-20", "--magnification=0.5", "--shift_x=-420", "--shift_y=260"},
        {"--tilt_x=-20", "--tilt_y=-20", "--magnification=0.5", "--shift_x=420", "--shift_y=260"},
        {"--tilt_y=-35", "--magnification=0.8", "--rotation=-4"}};
    std::vector<std::string> calibrate{"camera", "--pic"};
    int code = 0;
    for (std::size_t i = 0; i < poses.size(); ++i) {
        const std::string photo = dir + "/camera-" + std::to_string(i + 1) + ".png";
        std::vector<std::string> pose = poses[i];
        pose.push_back("--seed=" + std::to_string(i + 1));
        code |= tool(simulateArgs(lens, pose, photo));
        calibrate.push_back(photo);
    }
    // Taken through another lens.
    const std::string other = dir + "/camera-other-lens.png";
    code |= tool(simulateArgs({"--photo_w=1600", "--photo_h=1000", "--focal=1200", "--lens_k1=-0.08"},
                              {"--tilt_x=15", "--tilt_y=-10", "--magnification=0.8"}, other));
    calibrate.push_back(other);
    calibrate.insert(calibrate.end(), {"--ncol=15", "--nrow=9", "--pitch_x=80", "--pitch_y=80",
                                       "--out_profile=" + dir + "/camera.yml"});
    code |= tool(calibrate);
    // The lens taken out of a photo: small and noiseless, for the docs.
    code |= tool(simulateArgs({"--photo_w=800", "--photo_h=500", "--focal=600", "--lens_k1=-0.2", "--lens_k2=0.08",
                               "--noise=0", "--camera_truth=" + dir + "/camera-small.yml"},
                              {"--tilt_x=20", "--tilt_y=-15", "--magnification=0.5"}, dir + "/camera-photo.png"));
    code |= tool({"apply", "--camera=" + dir + "/camera-small.yml", "--in_pic=" + dir + "/camera-photo.png",
                  "--out_pic=" + dir + "/camera-undistorted.png"});
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvex_report_pictures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const GrayImage shown = renderPattern(pattern());
    save(dir + "/pattern.png", shown);
    const CameraParams first = camera(1.5, {10, -6});
    const CameraParams later = camera(1.6, {12, -5});
    GrayImage photo = renderPhoto(pattern(), SyntheticCamera(first).toDisplayMap(), photoOptions());
    addGlare(photo, SyntheticCamera(first).toPhoto(pattern().centre(3, 5)) + Point{15.0, 3.0});
    save(dir + "/photo.png", photo);
    // A small photo for the detection overlays of the docs, one of them failing: 10 rows asked of 9.
    const CameraParams small = camera(1.5, {5, -3}, 0.5);
    // Noiseless, so that the overlays' PNGs stay small.
    PhotoOptions smallOptions = photoOptions(0.5);
    smallOptions.noiseSigma = 0.0;
    save(dir + "/photo-small.png", renderPhoto(pattern(), SyntheticCamera(small).toDisplayMap(), smallOptions));
    PhotoOptions again = photoOptions();
    again.seed = 2;
    save(dir + "/photo-later.png", renderPhoto(pattern(), SyntheticCamera(later).toDisplayMap(), again));

    std::vector<std::string> run = generateArgs(dir, "photo.png", "calibration.bin");
    run.push_back("--overlay=" + dir + "/overlay.png");
    int code = tool(run);
    std::vector<std::string> reverse = generateArgs(dir, "photo.png", "anti.bin");
    reverse.insert(reverse.end(), {"--reverse", "--report=none"});
    code |= tool(reverse);
    code |= tool(generateArgs(dir, "photo-later.png", "later.bin"));
    code |= tool({"apply", "--bin=" + dir + "/calibration.bin", "--in_pic=" + dir + "/pattern.png",
                  "--out_pic=" + dir + "/prewarped.png"});
    code |= tool({"apply", "--bin=" + dir + "/anti.bin", "--in_pic=" + dir + "/pattern.png",
                  "--out_pic=" + dir + "/prewarped-anti.png"});
    code |= tool({"detect", "--pic=" + dir + "/photo-small.png", "--ncol=15", "--nrow=9", "--csv=" + dir + "/dots.csv",
                  "--overlay=" + dir + "/overlay-detect.png"});
    if (tool({"detect", "--pic=" + dir + "/photo-small.png", "--ncol=15", "--nrow=10",
              "--overlay=" + dir + "/overlay-failed.png"}) != 4)
        code = 1;
    code |= tool({"inspect", "--bin=" + dir + "/calibration.bin", "--svg=" + dir + "/inspect.svg"});
    code |= tool({"diff", "--bin=" + dir + "/calibration.bin", "--bin2=" + dir + "/later.bin", "--svg=" + dir + "/diff.svg"});
    code |= calibrateCamera(dir);
    if (code != 0)
        return 1;
    // What the camera sees of the display showing each warped pattern.
    save(dir + "/seen-prewarped.png", photograph(loadGrayImage(dir + "/prewarped.png"), first));
    save(dir + "/seen-prewarped-anti.png", photograph(loadGrayImage(dir + "/prewarped-anti.png"), first));
    // verify on the camera's photo of the display showing the warped pattern, rendered as simulate
    // --show_pic renders it, with noise of its own.
    PhotoOptions seenOptions = photoOptions();
    seenOptions.seed = 3;
    save(dir + "/verify-photo.png",
         renderPhoto(loadGrayImage(dir + "/prewarped.png"), SyntheticCamera(first).toDisplayMap(), seenOptions));
    if (tool({"verify", "-w1280", "-h720", "--ncol=15", "--nrow=9", "--srcblk_w=80", "--srcblk_h=80", "--act_hstart=80",
              "--act_vstart=40", "--camera=none", "--bin=" + dir + "/calibration.bin", "--pic=" + dir + "/verify-photo.png",
              "--svg=" + dir + "/verify.svg", "--json=" + dir + "/verify.json"}) != 0)
        return 1;
    return 0;
}
