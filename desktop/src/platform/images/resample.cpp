/*
 * Crops and resizes RGBA pixels in two passes, first along the rows and then down the columns. For
 * each axis a table is computed once, giving every output position its first source sample and a
 * run of weights. The first pass writes the crop at the output width into a float buffer, and the
 * second combines rows of that buffer into output bytes. Keeping floats in between means that
 * rounding and clamping happen once, at the end.
 */
#include "desktop/src/platform/images/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vantoria_desktop::platform::images {
namespace {

constexpr double lobes = 3.0;

// The windowed sinc 3 sin(pi x) sin(pi x / 3) / (pi x)^2, which is 1 at the centre and 0 from a
// distance of 3 on. The centre is handled apart because the formula would divide zero by zero
// there.
double lanczos(double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1.0;
    if (x >= lobes) return 0.0;
    const double px = std::numbers::pi * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

// The source samples and their weights that make one output sample along an axis.
struct Taps {
    // Counted from the edge of the whole source, not of the crop.
    uint32_t first = 0;
    std::vector<float> weights;
};

// For each of `out` samples along an axis of `in` source samples (starting at `offset`), with
// pixel centres mapped onto each other.
std::vector<Taps> taps(uint32_t offset, uint32_t in, uint32_t out) {
    const double ratio = static_cast<double>(in) / out;
    // Shrinking stretches the filter over more source samples, while enlarging leaves it at three
    // samples to either side. From 100 to 50 the ratio is 2 and the support 6: output 10 has its
    // centre at 21 and reads samples 15 to 26.
    const double widen = std::max(ratio, 1.0);
    const double support = lobes * widen;
    std::vector<Taps> all(out);
    for (uint32_t o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * ratio;
        const auto low = static_cast<int64_t>(std::floor(centre - support));
        const auto high = static_cast<int64_t>(std::ceil(centre + support));
        // Near an edge the run is cut to the samples of the crop, so pixels just outside the crop
        // never bleed into the result.
        const uint32_t first = static_cast<uint32_t>(std::max<int64_t>(0, low));
        const uint32_t end = static_cast<uint32_t>(std::min<int64_t>(in, high));
        std::vector<double> weights;
        double sum = 0;
        for (uint32_t i = first; i < end; ++i) {
            weights.push_back(lanczos((i + 0.5 - centre) / widen));
            sum += weights.back();
        }
        Taps& t = all[o];
        t.first = offset + first;
        // Dividing by the sum makes the weights add up to 1, also where an edge cut the run short;
        // without it flat areas would change brightness. A sum of zero falls back to equal
        // weights.
        for (double w : weights)
            t.weights.push_back(static_cast<float>(sum != 0 ? w / sum : 1.0 / weights.size()));
    }
    return all;
}

uint8_t to_byte(float value) {
    // The filter has negative lobes, so a sharp edge can overshoot to, say, -12 or 270; these
    // become 0 and 255 instead of wrapping around in the byte.
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

Pixels crop_resize(const Pixels& source, const Rect& from, uint32_t width, uint32_t height) {
    const std::vector<Taps> across = taps(from.x, from.width, width);
    const std::vector<Taps> down = taps(from.y, from.height, height);
    const size_t stride = static_cast<size_t>(source.width) * 4;

    // Rows of the crop first, each resampled to the output width.
    std::vector<float> rows(static_cast<size_t>(from.height) * width * 4);
    for (uint32_t r = 0; r < from.height; ++r) {
        const uint8_t* line = source.rgba.data() + (from.y + r) * stride;
        float* into = rows.data() + static_cast<size_t>(r) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            const Taps& t = across[x];
            float sum[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                const uint8_t* pixel = line + (t.first + k) * 4;
                for (int c = 0; c < 4; ++c)
                    sum[c] += t.weights[k] * pixel[c];
            }
            std::copy(sum, sum + 4, into + x * 4);
        }
    }

    Pixels out;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    std::vector<float> sum(static_cast<size_t>(width) * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const Taps& t = down[y];
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (size_t k = 0; k < t.weights.size(); ++k) {
            // The taps count rows from the top of the source, but the buffer starts at the crop's
            // first row, so from.y is taken off again.
            const float* row = rows.data() + (t.first - from.y + k) * width * 4;
            for (size_t i = 0; i < sum.size(); ++i)
                sum[i] += t.weights[k] * row[i];
        }
        uint8_t* into = out.rgba.data() + static_cast<size_t>(y) * width * 4;
        std::transform(sum.begin(), sum.end(), into, to_byte);
    }
    return out;
}

}  // namespace vantoria_desktop::platform::images
