// Several photos of one display, for generate and detect: their names in the log, and their dots
// combined (model/photo_set.h) with the log's lines on how each photo agrees, a warning for each
// photo or dot left out, and the refusal when no majority agrees.
#pragma once

#include "base/geometry.h"
#include "cli/console.h"
#include "cli/report_json.h"
#include "image/image.h"
#include "model/photo_set.h"

#include <optional>
#include <string>
#include <vector>

namespace morvex {

// One photo given, once its grid was looked for.
struct FoundPhoto {
    std::string name;               // as the log names it: "photo 2"
    std::string path;
    std::optional<PointGrid> grid;  // in the display's order, the lens taken out; none: not found
    double centreNoisePx = 0.0;     // its own dot check's (photoCentreNoisePx)
    std::string failure;            // why there is no grid: the message without the photo's name
};

// "photo 2" for the second of several (index from 0), `what` alone for one photo.
std::string photoName(const std::string &what, std::size_t index, std::size_t count);

// Refuses (ToolError(Usage)) a photo that `option` names twice.
void refuseRepeatedPhotos(const std::string &option, const std::vector<std::string> &paths);

// Refuses (ToolError(Input)) a photo of another size than the first one, `first` named
// `firstName`: photos of one display from one camera position are of one size.
void checkSameSize(const FoundPhoto &photo, const GrayImage &image, const std::string &firstName, const GrayImage &first);

// The message of a photo's grid failure, its "photo 2 'b.png': " in front taken off.
std::string failureOf(const FoundPhoto &photo, const std::string &message);

// Combines the photos' dots. Progress lines (when `verbose`) give each photo's agreement and the
// dots' scatter; each photo or dot left out is a warning, added to `warnings` and (verbose) a
// "warning: " line. Throws ToolError(Detection) when no photo's grid was found (the first
// failure), when no majority of the photos agrees, or a dot has none, naming what disagreed; and
// ToolError(Usage) naming `option` when two photos show the very same dots (one photo twice).
PhotoSet combineFoundPhotos(Console &console, const std::vector<FoundPhoto> &photos, const std::string &option,
                            bool verbose, std::vector<RecordWarning> &warnings);

// The uncertainty line's source for several photos: "from the 4 photos' scatter: ...".
std::string scatterSourceText(const PhotoSet &set, const CombinedNoise &noise);

} // namespace morvex
