#include "detection/blobs.h"

#include "base/parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

namespace morvex {
namespace {

constexpr int B = ThresholdMap::kBlock;

// Sliding minimum or maximum over 2r+1 entries along a line, in place (n small: block counts).
template <class Pick>
void slide(std::vector<float> &line, int r, Pick pick)
{
    const int n = static_cast<int>(line.size());
    std::vector<float> out(n);
    for (int i = 0; i < n; ++i) {
        float v = line[i];
        for (int k = std::max(0, i - r); k <= std::min(n - 1, i + r); ++k)
            v = pick(v, line[k]);
        out[i] = v;
    }
    line.swap(out);
}

template <class Pick>
void slide2d(std::vector<float> &grid, int cols, int rows, int r, Pick pick)
{
    std::vector<float> line;
    for (int y = 0; y < rows; ++y) {
        line.assign(grid.begin() + y * cols, grid.begin() + (y + 1) * cols);
        slide(line, r, pick);
        std::copy(line.begin(), line.end(), grid.begin() + y * cols);
    }
    line.resize(rows);
    for (int x = 0; x < cols; ++x) {
        for (int y = 0; y < rows; ++y)
            line[y] = grid[y * cols + x];
        slide(line, r, pick);
        for (int y = 0; y < rows; ++y)
            grid[y * cols + x] = line[y];
    }
}

// Robust noise level: the median absolute difference of horizontal neighbours on every 8th row,
// sigma = median / (0.6745 * sqrt 2) for Gaussian noise.
double estimateNoise(const GrayImage &image)
{
    std::array<std::uint64_t, 256> histogram{};
    std::uint64_t total = 0;
    for (int y = 0; y < image.height; y += 8) {
        const std::uint8_t *p = image.row(y);
        for (int x = 0; x + 1 < image.width; ++x)
            ++histogram[std::abs(p[x + 1] - p[x])];
        total += image.width > 1 ? image.width - 1 : 0;
    }
    std::uint64_t seen = 0;
    for (int d = 0; d < 256; ++d) {
        seen += histogram[d];
        if (2 * seen >= total)
            return d / (0.6745 * std::sqrt(2.0));
    }
    return 0.0;
}

int find(std::vector<int> &parent, int i)
{
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

// Fill tolerance of dotShaped: pixel sets of small blobs are coarse, so they may stray further.
constexpr double kFillTolerance = 0.25;
constexpr double kSmallFillTolerance = 0.45;
constexpr double kSmallBlobArea = 40.0; // px: below this a blob counts as small
// Longest axis over shortest: a dot seen at up to about 70 degrees of tilt, not a streak or a bar.
constexpr double kMaxAspect = 3.0;
// Pure noise spans about 4 sigma over a window of 2x2 means; below this absolute span (grey
// levels) even a noiseless photo holds no dot worth finding.
constexpr double kMinContrastLevels = 8.0;

// Per block: an integer threshold that makes "beyond" a single comparison, or one that nothing
// passes where the block has no contrast.
std::vector<int> blockLimits(const ThresholdMap &map, bool dark)
{
    std::vector<int> limit(map.level.size());
    for (std::size_t k = 0; k < limit.size(); ++k) {
        if (map.contrast[k] < map.minContrast)
            limit[k] = dark ? -1 : 256;
        else
            limit[k] = dark ? static_cast<int>(std::ceil(map.level[k])) : static_cast<int>(std::floor(map.level[k]));
    }
    return limit;
}

// Runs of pixels beyond their block's limit, row by row.
std::vector<std::vector<Run>> thresholdRuns(const GrayImage &image, const ThresholdMap &map, const std::vector<int> &limit,
                                            bool dark, int threads)
{
    const int w = image.width, h = image.height;
    std::vector<std::vector<Run>> rowRuns(h);
    parallelBands(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const int *blockLimit = limit.data() + static_cast<std::size_t>(y / B) * map.cols;
            const std::uint8_t *p = image.row(y);
            auto &runs = rowRuns[y];
            int x = 0;
            while (x < w) {
                // Skip whole blocks that cannot hold a dot.
                const int t = blockLimit[x / B];
                if (t == 256 || t == -1) {
                    x = (x / B + 1) * B;
                    continue;
                }
                const bool beyond = dark ? p[x] < t : p[x] > t;
                if (!beyond) {
                    ++x;
                    continue;
                }
                const int start = x;
                for (++x; x < w; ++x) {
                    const int tx = blockLimit[x / B];
                    if (dark ? !(p[x] < tx) : !(p[x] > tx))
                        break;
                }
                runs.push_back({start, x - 1});
            }
        }
    });
    return rowRuns;
}

// Union of overlapping runs of neighbouring rows (8-connected): the root of each run's region,
// runs numbered row by row through offset.
std::vector<int> connectRuns(const std::vector<std::vector<Run>> &rowRuns, const std::vector<int> &offset)
{
    std::vector<int> parent(offset.back());
    std::iota(parent.begin(), parent.end(), 0);
    for (std::size_t y = 1; y < rowRuns.size(); ++y) {
        const auto &above = rowRuns[y - 1], &here = rowRuns[y];
        std::size_t i = 0;
        for (std::size_t j = 0; j < here.size(); ++j) {
            while (i < above.size() && above[i].x1 < here[j].x0 - 1)
                ++i;
            for (std::size_t k = i; k < above.size() && above[k].x0 <= here[j].x1 + 1; ++k) {
                const int a = find(parent, offset[y - 1] + static_cast<int>(k));
                const int b = find(parent, offset[y] + static_cast<int>(j));
                if (a != b)
                    parent[std::max(a, b)] = std::min(a, b);
            }
        }
    }
    for (std::size_t k = 0; k < parent.size(); ++k)
        parent[k] = find(parent, static_cast<int>(k));
    return parent;
}

// Moments of each region, summed run by run.
std::vector<Blob> regionMoments(const std::vector<std::vector<Run>> &rowRuns, const std::vector<int> &offset,
                                const std::vector<int> &root, int firstRow)
{
    std::vector<int> blobOf(root.size(), -1);
    std::vector<Blob> blobs;
    // sum of x^2 for x = 0..m
    auto squares = [](double m) { return m * (m + 1) * (2 * m + 1) / 6.0; };
    for (std::size_t r = 0; r < rowRuns.size(); ++r) {
        const int y = firstRow + static_cast<int>(r);
        for (std::size_t j = 0; j < rowRuns[r].size(); ++j) {
            const int k = root[offset[r] + static_cast<int>(j)];
            if (blobOf[k] < 0) {
                blobOf[k] = static_cast<int>(blobs.size());
                Blob b;
                b.minX = std::numeric_limits<int>::max();
                b.minY = y;
                b.maxX = std::numeric_limits<int>::min();
                b.maxY = y;
                blobs.push_back(b);
            }
            Blob &b = blobs[blobOf[k]];
            const Run &run = rowRuns[r][j];
            const double n = run.x1 - run.x0 + 1;
            const double sx = n * (run.x0 + run.x1) / 2.0;
            b.area += n;
            b.sumX += sx;
            b.sumY += n * y;
            b.sumXX += squares(run.x1) - squares(run.x0 - 1.0);
            b.sumXY += sx * y;
            b.sumYY += n * double(y) * y;
            b.minX = std::min(b.minX, run.x0);
            b.maxX = std::max(b.maxX, run.x1);
            b.maxY = y;
        }
    }
    return blobs;
}

} // namespace

ThresholdMap localThreshold(const GrayImage &image, int windowRadius, double noiseFloor, int threads)
{
    ThresholdMap map;
    const int w = image.width, h = image.height;
    const int quadCols = (w + 1) / 2, quadRows = (h + 1) / 2;
    map.cols = (quadCols + B / 2 - 1) / (B / 2);
    map.rows = (quadRows + B / 2 - 1) / (B / 2);
    std::vector<float> lo(static_cast<std::size_t>(map.cols) * map.rows, 1e9f);
    std::vector<float> hi(lo.size(), -1e9f);

    // Extremes of 2x2 means per block: a single hot pixel or the noise of one pixel moves them little.
    parallelBands(map.rows, threads, [&](int begin, int end) {
        for (int by = begin; by < end; ++by)
            for (int qy = by * B / 2; qy < std::min(quadRows, (by + 1) * B / 2); ++qy) {
                const std::uint8_t *a = image.row(2 * qy);
                const std::uint8_t *b = image.row(std::min(2 * qy + 1, h - 1));
                for (int qx = 0; qx < quadCols; ++qx) {
                    const int x0 = 2 * qx, x1 = std::min(2 * qx + 1, w - 1);
                    const float s = 0.25f * (a[x0] + a[x1] + b[x0] + b[x1]);
                    const std::size_t k = static_cast<std::size_t>(by) * map.cols + qx / (B / 2);
                    lo[k] = std::min(lo[k], s);
                    hi[k] = std::max(hi[k], s);
                }
            }
    });
    const int r = std::max(1, (windowRadius + B - 1) / B);
    slide2d(lo, map.cols, map.rows, r, [](float a, float b) { return std::min(a, b); });
    slide2d(hi, map.cols, map.rows, r, [](float a, float b) { return std::max(a, b); });

    map.noiseSigma = estimateNoise(image);
    map.minContrast = std::max(kMinContrastLevels, noiseFloor * map.noiseSigma);
    map.level.resize(lo.size());
    map.contrast.resize(lo.size());
    for (std::size_t k = 0; k < lo.size(); ++k) {
        map.level[k] = 0.5f * (lo[k] + hi[k]);
        map.contrast[k] = hi[k] - lo[k];
    }
    return map;
}

double brightFraction(const GrayImage &image, const ThresholdMap &map)
{
    std::uint64_t above = 0, total = 0;
    for (int y = 0; y < image.height; y += 3) {
        const std::uint8_t *p = image.row(y);
        const std::size_t rowBase = static_cast<std::size_t>(y / B) * map.cols;
        for (int x = 0; x < image.width; x += 3) {
            const std::size_t k = rowBase + x / B;
            if (map.contrast[k] < map.minContrast)
                continue;
            ++total;
            above += p[x] > map.level[k];
        }
    }
    return total == 0 ? 0.0 : double(above) / double(total);
}

double Blob::aspect() const
{
    // Pixels are unit squares: each adds 1/12 to the variance of a continuous region.
    const double vx = varX() + 1.0 / 12, vy = varY() + 1.0 / 12, cxy = covXY();
    const double mean = 0.5 * (vx + vy), spread = std::sqrt(0.25 * (vx - vy) * (vx - vy) + cxy * cxy);
    const double major = mean + spread, minor = mean - spread;
    return minor > 0.0 ? std::sqrt(major / minor) : 0.0;
}

bool dotShaped(const Blob &b)
{
    const double vx = b.varX() + 1.0 / 12, vy = b.varY() + 1.0 / 12, cxy = b.covXY();
    const double det = vx * vy - cxy * cxy;
    const double aspect = b.aspect();
    if (det <= 0.0 || aspect <= 0.0 || aspect > kMaxAspect)
        return false;
    const double fill = b.area / (4.0 * kPi * std::sqrt(det));
    const double tolerance = b.area >= kSmallBlobArea ? kFillTolerance : kSmallFillTolerance;
    return std::abs(fill - 1.0) <= tolerance;
}

std::vector<Blob> blobsFromRuns(const std::vector<std::vector<Run>> &runs, int firstRow, int minArea)
{
    std::vector<int> offset(runs.size() + 1, 0);
    for (std::size_t y = 0; y < runs.size(); ++y)
        offset[y + 1] = offset[y] + static_cast<int>(runs[y].size());
    std::vector<Blob> blobs = regionMoments(runs, offset, connectRuns(runs, offset), firstRow);
    blobs.erase(std::remove_if(blobs.begin(), blobs.end(), [&](const Blob &b) { return b.area < minArea; }),
                blobs.end());
    return blobs;
}

std::vector<Blob> findBlobs(const GrayImage &image, const ThresholdMap &map, bool dark, int minArea, int threads)
{
    return blobsFromRuns(thresholdRuns(image, map, blockLimits(map, dark), dark, threads), 0, minArea);
}

} // namespace morvex
