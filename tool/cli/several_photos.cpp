/*
 * Combines the dots found in several photos of one display into one grid, and words what the user
 * is told about it. combineFoundPhotos does the main work: it first refuses input that cannot be
 * combined, then has combinePhotos do the arithmetic, then goes through the result photo by photo.
 * Results are matched by position, so photos[p] and set.photos[p] are the same photo throughout.
 * Warnings are stored before the refusals for want of a majority, so the caller's list holds them
 * even when the call throws. The helpers above it build the texts; rows and columns count from 0
 * in the data and from 1 in what is printed.
 */
#include "cli/several_photos.h"

#include "base/errors.h"
#include "base/text.h"
#include "cli/command_steps.h"
#include "cli/options.h"

#include <algorithm>

namespace morvex {
namespace {

// Dots listed one by one in a warning or message; the rest are counted.
constexpr std::size_t kListedDots = 5;

std::string px(double value) { return fixed(value, 4) + " photo px"; }

std::string dotAt(int row, int col)
{
    // The indices count from 0 and the text from 1: (0, 0) reads "row 1, column 1".
    return "row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1);
}

// failureOf() strips exactly this text and a colon from the front of a message, so a new wording
// here must also be the one that grid failures begin with.
std::string named(const FoundPhoto &photo) { return photo.name + " " + morvex::quoted(photo.path); }

std::string noiseText(const PhotoSet &set)
{
    // The figure is followed by its source, since a noise taken from the spread rests on other
    // evidence than one from the dot check.
    return px(set.noisePx) + (set.noiseFromDotCheck ? " (the photos' own dot check, median)"
                                                    : " (the photos' own spread: the grid is too small for the dot check)");
}

// Two photos whose every dot lies at the very same place are one photo given twice, whose
// scatter would measure nothing.
void refuseCopies(const std::vector<FoundPhoto> &photos, const std::string &option)
{
    // With b below a, a pair is compared once and no photo with itself. Photos without a grid have
    // no dots to compare and are passed over.
    for (std::size_t a = 0; a < photos.size(); ++a)
        for (std::size_t b = 0; b < a; ++b)
            if (photos[a].grid && photos[b].grid) {
                const std::vector<Point> &p = photos[a].grid->points, &q = photos[b].grid->points;
                // The form of std::equal with both ends returns false for lists of different
                // length instead of reading past the shorter. The comparison is exact on purpose:
                // a tolerance would also catch two honest photos that happen to agree very well.
                if (std::equal(p.begin(), p.end(), q.begin(), q.end(),
                               [](Point u, Point v) { return u.x == v.x && u.y == v.y; }))
                    usageError(option + ": " + named(photos[a]) + " shows the very same dots as " + named(photos[b]) +
                               ", to the last digit: one photo given twice? Give each photo once, each taken anew");
            }
}

// Shared by the refusals over whole photos and over one dot, for runs given just two photos.
const char *const kTakeAThird = "; of two photos neither outvotes the other: take a third";

[[noreturn]] void refuseWithoutMajority(const std::vector<FoundPhoto> &photos, const PhotoSet &set)
{
    const std::string within = "their centre noise is " + px(set.noisePx) +
                               ", and photos of one display from one camera position agree within " +
                               general(kPhotoOffSigmas) + " times it";
    // With both grids found, neither photo can be called the one that is off, so the message gives
    // their distance apart: an offset of 0.3 px for each reads as 0.6 px. If one of the two has no
    // grid, the general message below is used.
    if (photos.size() == 2 && set.photos[0].found && set.photos[1].found)
        // The median lies half-way: each photo is half their distance off it.
        throw ToolError(ExitCode::Detection, "the photos do not agree: " + named(photos[0]) + " and " + named(photos[1]) +
                                                 " lie " + px(2.0 * set.photos[0].medianOffsetPx) +
                                                 " apart (the median over their dots); " + within + kTakeAThird);
    // Lists the photos that count against a majority, each with its reason; those kept are not
    // named.
    std::vector<std::string> off;
    for (std::size_t p = 0; p < photos.size(); ++p) {
        const PhotoAgreement &a = set.photos[p];
        if (!a.found)
            off.push_back(named(photos[p]) + " shows no grid");
        else if (!a.kept)
            off.push_back(named(photos[p]) + " lies " + px(a.medianOffsetPx) + " off");
    }
    // Exactly half is not a majority: with 2 of 4 photos agreeing the run still ends here.
    throw ToolError(ExitCode::Detection,
                    "the photos do not agree: " + std::to_string(set.kept) + " of " + std::to_string(photos.size()) +
                        " agree, not more than half: " + joinWords(off, ", ", " and ") +
                        " (the median distance of its dots from the photos' median); " + within +
                        (photos.size() == 2 ? kTakeAThird : ""));
}

[[noreturn]] void refuseDotWithoutMajority(const std::vector<FoundPhoto> &photos, const PhotoSet &set)
{
    // The dot furthest off is the one to name.
    std::size_t k = set.dotsWithoutMajority.front();
    // Starting from 0, the first dot without a majority stays the choice unless a larger offset is
    // found.
    double furthest = 0.0;
    for (const PhotoAgreement &a : set.photos)
        for (const DotOff &d : a.dotsLeftOut) {
            // Dots are numbered row by row: in a grid of 11 columns, row 2 and column 3 give 2 *
            // 11 + 3 = 25. The division and remainder below turn 25 back into 2 and 3.
            const std::size_t at = static_cast<std::size_t>(d.row) * set.centres.cols + d.col;
            // A photo's dotsLeftOut also holds dots that the other photos settled between them;
            // the search keeps those from being named here, however far off they lie.
            if (d.offsetPx > furthest && std::find(set.dotsWithoutMajority.begin(), set.dotsWithoutMajority.end(), at) !=
                                             set.dotsWithoutMajority.end()) {
                furthest = d.offsetPx;
                k = at;
            }
        }
    const int row = int(k) / set.centres.cols, col = int(k) % set.centres.cols;
    // Two lists of the same photos: plain names for the message about a pair, names with distances
    // for the general one.
    std::vector<std::string> off, by;
    for (std::size_t p = 0; p < photos.size(); ++p)
        for (const DotOff &d : set.photos[p].dotsLeftOut)
            if (d.row == row && d.col == col) {
                off.push_back(named(photos[p]));
                by.push_back(named(photos[p]) + " by " + px(d.offsetPx));
            }
    // The named dot is one of those without a majority, hence the 1 taken off; at 0 the text
    // speaks of no others.
    const std::size_t more = set.dotsWithoutMajority.size() - 1;
    const std::string dot = "the dot in " + dotAt(row, col) + " (counting from 1 at the top left)" +
                            (more > 0 ? " and " + std::to_string(more) + (more == 1 ? " other dot" : " other dots") : "");
    const std::string noise = "times their centre noise (" + px(set.noisePx) + ")";
    // Of two kept photos the median lies midway, so both are off by the same amount and the
    // distance between them is twice it. The limit is doubled in the text to match. A third photo
    // is asked for only when two were given; otherwise more were taken and some dropped out.
    if (set.kept == 2 && off.size() == 2)
        throw ToolError(ExitCode::Detection, "the photos do not agree on " + dot + ": " + off[0] + " and " + off[1] +
                                                 " put it " + px(2.0 * furthest) + " apart, more than twice " +
                                                 general(kDotOffSigmas) + " " + noise +
                                                 ": is it covered, or a speck on it, in one of them" +
                                                 (photos.size() == 2 ? kTakeAThird
                                                                     : "; of the two photos kept neither outvotes the other"));
    throw ToolError(ExitCode::Detection,
                    "the photos do not agree on " + dot + ": it lies more than " + general(kDotOffSigmas) + " " + noise +
                        " from the photos' median in " + std::to_string(off.size()) + " of the " +
                        std::to_string(set.kept) + " photos kept (" + joinWords(by, ", ", " and ") +
                        "): is it covered, or a speck on it, in some of them");
}

std::string leftOutDots(const FoundPhoto &photo, const PhotoAgreement &a, const PhotoSet &set)
{
    const std::vector<DotOff> &dots = a.dotsLeftOut;
    const std::string limit = "more than " + general(kDotOffSigmas) + " times the centre noise of " + px(set.noisePx);
    // A single dot gets a sentence of its own, with its distance beside it, instead of a list of
    // one.
    if (dots.size() == 1)
        return named(photo) + ": the dot in " + dotAt(dots[0].row, dots[0].col) + " left out, " + px(dots[0].offsetPx) +
               " off the other photos' (" + limit + "): covered, a speck or a reflection in this photo";
    std::vector<std::string> listed;
    // The list stops at kListedDots so that a badly covered photo does not flood the log: of 8
    // dots, 5 are listed and the last entry reads "3 more".
    for (std::size_t i = 0; i < dots.size() && i < kListedDots; ++i)
        listed.push_back(dotAt(dots[i].row, dots[i].col) + " (" + px(dots[i].offsetPx) + ")");
    if (dots.size() > kListedDots)
        listed.push_back(std::to_string(dots.size() - kListedDots) + " more");
    // The word "and" goes before the closing count of the rest; a complete list is joined by
    // commas throughout.
    return named(photo) + ": " + std::to_string(dots.size()) + " dots left out, off the other photos' by " + limit +
           ": " + joinWords(listed, ", ", dots.size() > kListedDots ? " and " : ", ") +
           "; covered, specks or reflections in this photo";
}

} // namespace

std::string photoName(const std::string &what, std::size_t index, std::size_t count)
{
    // A lone photo needs no number; index 1 of 3 gives "photo 2".
    return count == 1 ? what : what + " " + std::to_string(index + 1);
}

void refuseRepeatedPhotos(const std::string &option, const std::vector<std::string> &paths)
{
    for (std::size_t i = 0; i < paths.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            try {
                // The comparison is left to refuseSameFile, whose error is caught as the sign that
                // both paths are one file. Its message speaks of two options, so it is replaced by
                // one that fits a single option named twice.
                refuseSameFile(option, paths[i], option, paths[j]);
            } catch (const ToolError &) {
                usageError(option + " names " + morvex::quoted(paths[i]) + " twice: each photo once");
            }
}

void checkSameSize(const FoundPhoto &photo, const GrayImage &image, const std::string &firstName, const GrayImage &first)
{
    auto size = [](const GrayImage &i) { return std::to_string(i.width) + " x " + std::to_string(i.height) + " px"; };
    // Dot positions are compared in photo px, which mean the same place only in photos of one
    // size.
    if (image.width != first.width || image.height != first.height)
        throw ToolError(ExitCode::Input, named(photo) + " is " + size(image) + ", " + firstName + " " + size(first) +
                                             ": photos of one display from one camera position are of one size");
}

std::string failureOf(const FoundPhoto &photo, const std::string &message)
{
    // Searching backwards from position 0 tests the very start of the message and nowhere else. A
    // message without the prefix is returned whole.
    const std::string prefix = named(photo) + ": ";
    return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

PhotoSet combineFoundPhotos(Console &console, const std::vector<FoundPhoto> &photos, const std::string &option,
                            bool verbose, std::vector<RecordWarning> &warnings)
{
    // A photo without a grid still takes its place, with an empty grid, so that the indices of the
    // result match those of `photos`.
    std::vector<PhotoDots> dots(photos.size());
    for (std::size_t p = 0; p < photos.size(); ++p)
        dots[p] = {photos[p].grid, photos[p].centreNoisePx};
    // Settled before combining, which needs at least one grid. `photos` must not be empty, since
    // the failure quoted is that of its first entry.
    const auto first = std::find_if(photos.begin(), photos.end(), [](const FoundPhoto &f) { return f.grid.has_value(); });
    if (first == photos.end())
        throw ToolError(ExitCode::Detection, named(photos.front()) + ": " + photos.front().failure +
                                                 "; the other photos show no grid either");
    refuseCopies(photos, option);
    const PhotoSet set = combinePhotos(dots);

    // The warning is recorded in any case; `verbose` decides only whether it is printed as well.
    auto warn = [&](const std::string &code, const std::string &message) {
        warnings.push_back({code, message});
        if (verbose)
            say(console, "warning: " + message);
    };
    for (std::size_t p = 0; p < photos.size(); ++p) {
        const FoundPhoto &photo = photos[p];
        const PhotoAgreement &a = set.photos[p];
        if (!a.found) {
            if (verbose)
                say(console, named(photo) + ": left out: its grid was not found");
            warn("photo_left_out", named(photo) + " left out: its grid was not found: " + photo.failure);
            // A photo without a grid has no offsets to report, so the agreement lines below are
            // skipped.
            continue;
        }
        if (verbose)
            say(console, named(photo) + ": off the combination by RMS " + fixed(a.rmsOffsetPx, 4) + ", max " +
                             px(a.maxOffsetPx) + " (" + dotAt(a.maxRow, a.maxCol) + "); its dots' median offset " +
                             px(a.medianOffsetPx) + (a.kept ? "" : "; left out") +
                             (a.dotsLeftOut.empty() ? "" : "; " + std::to_string(a.dotsLeftOut.size()) +
                                                               (a.dotsLeftOut.size() == 1 ? " dot" : " dots") + " left out"));
        // A photo left out whole gets one warning and none for its single dots. Without a majority
        // the dot warning is dropped too, because the refusal that follows makes it pointless.
        if (!a.kept)
            warn("photo_left_out", named(photo) + " left out: its dots lie " + px(a.medianOffsetPx) +
                                       " off the other photos' (the median over its dots), more than " +
                                       general(kPhotoOffSigmas) + " times their centre noise of " + px(set.noisePx) +
                                       ": the camera or the display moved");
        else if (!a.dotsLeftOut.empty() && set.majority)
            warn("dots_left_out", leftOutDots(photo, a, set));
    }
    // The photos are judged before the dots: a vote on a single dot means something only among
    // photos that agree as a whole.
    if (!set.majority)
        refuseWithoutMajority(photos, set);
    if (!set.dotsWithoutMajority.empty())
        refuseDotWithoutMajority(photos, set);
    if (verbose) {
        say(console, "photos: " + std::to_string(set.kept) + " of " + std::to_string(photos.size()) +
                         " combined, each dot the mean of its agreeing photos' centres; measured against a centre noise "
                         "of " + noiseText(set));
        // worstDot counts row by row, so the number of columns splits it into row and column.
        const int worst = static_cast<int>(set.worstDot);
        say(console, "scatter: per dot RMS " + fixed(set.scatterRmsPx, 4) + ", worst " + px(set.scatterPx[set.worstDot]) +
                         " (" + dotAt(worst / set.centres.cols, worst % set.centres.cols) +
                         ", counting from 1), per axis over the photos combined");
    }
    return set;
}

std::string scatterSourceText(const PhotoSet &set, const CombinedNoise &noise)
{
    // The standard error of a mean falls with the root of the count: a scatter of 0.02 px over 4
    // photos gives 0.01 px. The floor keeps a dot whose few centres happen to coincide from
    // claiming almost no uncertainty.
    std::string text = "from the " + std::to_string(set.kept) +
                       " photos' scatter: each combined centre's standard error, median " + px(noise.scatterMedianPx) +
                       " (its scatter / sqrt(photos), the scatter at least " + px(set.floorPx) + ", half the median dot's)";
    // Added only when the lower limit took effect for some dot, so the line does not mention a
    // rule that changed nothing.
    if (noise.raised > 0)
        text += ", and at least the combined dots' centre noise, " + px(noise.checkedPx) + ", for " +
                std::to_string(noise.raised) + " of " + std::to_string(noise.perDot.size()) +
                " dots: it also holds what repeats in every photo";
    return text;
}

} // namespace morvex
