// Synthetic dot-grid images: the display's own pattern, and distorted "photos" of it whose
// true dot positions are known exactly.
//
// A photo pixel u shows the display point d = toDisplay(u). Its value is the display's emission
// around d (dots, background, bezel, the surroundings) averaged over the pixel by supersampling,
// then blurred, vignetted and given noise. SyntheticCamera defines toDisplay in closed form and
// inverts it to machine precision, so the true photo position of dot centre p is toPhoto(p).
#pragma once

#include "base/geometry.h"
#include "base/orientation.h"
#include "image/image.h"

#include <cstdint>
#include <functional>

namespace morvex {

// The dot grid as the display shows it: dot (i, j) centred at (startX + j*pitchX, startY + i*pitchY),
// of `radius`, or with `marker` the orientation marker's dots (base/orientation.h) larger.
struct DotPattern {
    int width = 0;  // display size, px
    int height = 0;
    int cols = 0;
    int rows = 0;
    double pitchX = 32.0;
    double pitchY = 32.0;
    double startX = 16.0;
    double startY = 16.0;
    double radius = 8.0;
    bool marker = false;

    Point centre(int row, int col) const { return {startX + col * pitchX, startY + row * pitchY}; }
    double radiusAt(int row, int col) const;
    double largestRadius() const;
};

// A soft-edged shadow across the scene: the light falls from 1 to `depth` across a straight edge
// (smoothstep over `width` px), multiplying what the photo shows there.
struct SoftShadow {
    double depth = 1.0;        // light left in the full shadow; 1: no shadow
    Point through;             // the middle of the edge, photo px
    double angleDegrees = 0.0; // direction from the lit side into the shadow, from the x axis (y down)
    double width = 0.0;        // px over which the light falls
};

// Stray light (glare): added light rising from 0 at a straight line to `level` over `width` px,
// flat beyond it.
struct StrayLight {
    double level = 0.0;        // grey levels; 0: none
    Point from;                // on the line where it starts, photo px
    double angleDegrees = 0.0; // direction in which it rises, from the x axis (y down)
    double width = 1.0;        // px
};

// Blobs on the dot lattice continued beyond the grid's sides: extra rows of grid-like blobs
// outside the target, or specks of a background that happen to lie in line with the grid.
struct LatticeBlobs {
    int top = 0;               // rows or columns of lattice places beyond each side of the grid
    int bottom = 0;
    int left = 0;
    int right = 0;
    double radius = 0.0;       // display px; 0: none
    double radiusSpread = 0.0; // each blob's radius is radius * (1 + u), u uniform in +-spread
    double level = 0.0;        // grey level, like dotLevel
    double jitter = 0.0;       // display px: each blob is moved by up to this much, at random
    double keep = 1.0;         // chance that a place holds a blob
};

struct PhotoOptions {
    int width = 0; // photo size, px
    int height = 0;
    double dotLevel = 220.0;        // grey levels before vignetting; dark dots: dotLevel < backgroundLevel
    double backgroundLevel = 20.0;  // the display between the dots
    double surroundLevel = 8.0;     // outside the display
    int supersample = 8;            // samples per axis on pixels that straddle an edge
    double blurSigma = 0.0;         // px
    double vignetteCorner = 1.0;    // relative brightness in the photo's corners
    // Light that changes steadily across the photo (a lamp to one side): everything the photo
    // shows is multiplied by 1 + shading . (u - photo centre), u in photo px; e.g. (0.0005, 0)
    // on a 1000 px wide photo, 25 % brighter at the right edge than in the middle.
    Point shading;
    double noiseSigma = 0.0;        // grey levels
    std::uint32_t seed = 1;
    // Distractors.
    double bezelGap = 0.0;          // display px between the display's edge and a bright frame
    double bezelWidth = 0.0;        // 0: no frame
    double bezelLevel = 240.0;
    int speckCount = 0;             // small bright spots scattered over the photo
    double speckRadiusMin = 0.6;
    double speckRadiusMax = 1.5;
    double speckLevel = 230.0;
    LatticeBlobs latticeBlobs;
    double surroundTexture = 0.0;   // amplitude of a random texture of the surroundings, grey levels
    double textureGrain = 6.0;      // display px: the size of the texture's grain
    SoftShadow shadow;
    StrayLight strayLight;
    Point reflectionCentre;         // a soft bright glare (photo px)
    double reflectionSigma = 0.0;   // 0: none
    double reflectionLevel = 120.0;
    int threads = 2;
};

// The pattern the display shows: width x height, dots 255 on 0, each pixel 255 times the exact
// part of it the dots cover.
GrayImage renderPattern(const DotPattern &pattern);

// Area of the disc of radius r centred at the origin that lies in [x0, x1] x [y0, y1].
double discAreaInBox(double r, double x0, double y0, double x1, double y1);

GrayImage renderPhoto(const DotPattern &pattern, const std::function<Point(Point)> &toDisplay,
                      const PhotoOptions &options);

// The same for a display showing `display`, an image of its size: each of its pixels a uniform
// square whose grey, 0 to 255, shows from backgroundLevel to dotLevel. Lattice blobs, the bezel
// and the texture of the surroundings are left out.
GrayImage renderPhoto(const GrayImage &display, const std::function<Point(Point)> &toDisplay,
                      const PhotoOptions &options);

// A camera looking at the display: keystone, rotation, scale and shift, then radial lens
// distortion about the photo's centre c with normalised radius r = |u - c| / (half diagonal):
//   display -> ideal:  h = d' / (1 + kx d'x + ky d'y), d' = d - display centre;  u' = o + s R(theta) h
//   photo -> ideal:    u' = c + (u - c) (1 + k1 r^2 + k2 r^4)     (k1 > 0: barrel, k1 < 0: pincushion)
struct CameraParams {
    int displayWidth = 0;
    int displayHeight = 0;
    int photoWidth = 0;
    int photoHeight = 0;
    double magnification = 1.0; // photo px per display px
    double rotationDegrees = 0.0;
    Point offset;                // o - photo centre: where the display's centre lands, relative
    double keystoneX = 0.0;      // kx * (displayWidth/2): the right edge is 1 / (1 + keystoneX) the middle's size
    double keystoneY = 0.0;
    double k1 = 0.0;
    double k2 = 0.0;
    // The camera sees the display's mirror image, left and right swapped about its middle (as
    // through a mirror), in place of d in the formulas above.
    bool mirrored = false;
};

class SyntheticCamera {
public:
    explicit SyntheticCamera(const CameraParams &params);
    Point toDisplay(Point photo) const;
    Point toPhoto(Point display) const; // exact inverse of toDisplay
    // Whether the photo point looks at the display's plane well in front of its vanishing line
    // (keystone), where toDisplay is far from blowing up.
    bool seesDisplayPlane(Point photo) const;
    std::function<Point(Point)> toDisplayMap() const;

private:
    Point mirrored(Point display) const; // the display point the camera sees in place of `display`

    CameraParams p_;
    Point displayCentre_;
    Point photoCentre_;
    double lensRadius_;
    double kx_, ky_, cos_, sin_;
};

} // namespace morvex
