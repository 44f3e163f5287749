// simulate's options for what lies between the display's pixels and the photo besides the face-on
// camera: the display's own distortion (terms, or a mesh file replayed), the camera's lens in
// OpenCV's model, a flat target at a tilt, and the two truths they write (the camera's profile,
// the display's own distortion as a mesh). Each is an option of its own; without any of them
// simulate renders exactly as before.
#pragma once

#include "base/outfile.h"
#include "cli/console.h"
#include "cli/options.h"
#include "simulate/optics.h"
#include "simulate/render.h"

#include <memory>
#include <string>
#include <vector>

namespace morvex {

// 8000 x 6000 (48 megapixels) is as large as a camera's photo gets and as generate reads.
constexpr int kMaxPhotoSide = 8000;

class SimulateOptics {
public:
    // The rows of these options in the command's table.
    void addOptions(Command &command);

    // The checks between these options and the camera's own (--lens, the keystone), before any
    // file is read: given once the command's options are parsed.
    void checkOptions(const Command &command, bool simpleLensGiven, bool keystoneGiven, const CameraParams &camera);

    // The truths' places, added to the run's set of outputs (and the display's mesh to its
    // inputs); none of them may be an input or another output.
    void checkOutputs(OutputSet &set, const std::vector<std::pair<std::string, std::string>> &files) const;

    // Reads --display_mesh and checks the display's optics for the display's size; then the whole
    // chain for the face-on camera (or the tilted target). Throws ToolError naming the option.
    SceneCamera camera(const CameraParams &faceOn, int displayWidth, int displayHeight);

    // Words for simulate's summary line ("" when none of these options was given).
    std::string summary() const;

    // The truths, staged in the set with the photo: the camera's profile and the display's own
    // distortion. Returns the lines to print once the set is committed.
    std::vector<std::string> stageTruths(OutputSet &set, const PointGrid &display, double pitchX, double pitchY) const;

    // generate's options that go with the truths: --camera=<profile> when it was written.
    std::vector<std::string> generateOptions() const;

    // A flat target at a tilt, in place of the face-on camera's keystone.
    bool tilted() const { return tiltGiven_; }

private:
    double focal_ = 0.0;
    double principalX_ = 0.0, principalY_ = 0.0;
    double k1_ = 0.0, k2_ = 0.0, k3_ = 0.0, p1_ = 0.0, p2_ = 0.0;
    double tiltX_ = 0.0, tiltY_ = 0.0, shiftX_ = 0.0, shiftY_ = 0.0;
    DisplayDistortion display_;
    std::string displayMesh_, cameraTruth_, displayTruth_;

    // Settled by checkOptions.
    bool lensGiven_ = false, tiltGiven_ = false, displayGiven_ = false, displayMeshGiven_ = false;
    bool cameraTruthGiven_ = false, displayTruthGiven_ = false;
    int photoWidth_ = 0, photoHeight_ = 0;
    int displayWidth_ = 0, displayHeight_ = 0;
    std::shared_ptr<const DisplayOptics> optics_;
};

} // namespace morvex
