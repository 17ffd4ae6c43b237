/*
 * Turns packed pixels into a 256-entry palette and answers nearest-entry lookups against it. The
 * constructor does the whole build: it seeds a grey ramp, lets Learn pull entries towards sampled
 * pixels, then has FixAndIndex round, sort and index them, so Search and Colour read finished
 * tables. Learn asks Contest which entry to move and uses the two Alter methods to move it and its
 * neighbours. Channels are stored blue, green, red, while the packed words and the public methods
 * start with red.
 */
#include "Files/Function/Gif_NeuQuant.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace {
// Entries 0 to 2 stay out of the contest and the neighbour updates, so these colours come through
// learning unchanged.
constexpr int32_t kReserved = 3;
constexpr int32_t kCycles = 100;
constexpr int32_t kRadiusBiasShift = 6;
constexpr int32_t kInitialRadius = 32;
constexpr int32_t kRadiusDecrease = 30;
constexpr int32_t kInitialAlpha = 1 << 10;
constexpr double kAlphaScale = 1024.0;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kGamma = 1024.0;
// The product is exactly 1: a contest adds an entry's whole frequency to its bias and takes 1 from
// the bias of the nearest entry.
constexpr double kBetaGamma = kBeta * kGamma;
constexpr int32_t kPrimes[4] = {499, 491, 487, 503};
} // namespace

NeuQuant::NeuQuant(const uint32_t* pixels, int32_t count, int32_t sampleFactor) {
    for (int32_t i = 0; i < kEntries; ++i) {
        // Entry 3 starts at 0 and entry 255 at 255 * 252 / 253, about 254, so entries close in
        // index also begin close in colour.
        const double grey =
            i < kReserved ? 0.0 : 255.0 * double(i - kReserved) / double(kEntries - kReserved);
        for (double& c : m_network[i]) c = grey;
        m_frequency[i] = 1.0 / kEntries;
        m_bias[i] = 0.0;
    }
    for (double& c : m_network[1]) c = 255.0;
    Learn(pixels, count, sampleFactor < 1 ? 1 : sampleFactor);
    FixAndIndex();
}

// One pass finds two winners. The nearest entry by plain distance gains frequency and loses bias;
// the entry returned for training is the nearest once bias is subtracted. An entry that wins often
// therefore looks farther away, and a neglected one gains bias until it is chosen. Byte channels
// differ by at most 765 in sum, so both positions get set.
int32_t NeuQuant::Contest(double b, double g, double r) {
    double best = 1e30, bestBiased = 1e30;
    int32_t bestPos = -1, bestBiasedPos = -1;
    for (int32_t i = kReserved; i < kEntries; ++i) {
        const double* n = m_network[i];
        const double dist = std::fabs(n[0] - b) + std::fabs(n[1] - g) + std::fabs(n[2] - r);
        if (dist < best) {
            best = dist;
            bestPos = i;
        }
        const double biased = dist - m_bias[i];
        if (biased < bestBiased) {
            bestBiased = biased;
            bestBiasedPos = i;
        }
        m_frequency[i] -= kBeta * m_frequency[i];
        m_bias[i] += kBetaGamma * m_frequency[i];
    }
    m_frequency[bestPos] += kBeta;
    m_bias[bestPos] -= kBetaGamma;
    return bestBiasedPos;
}

void NeuQuant::AlterSingle(double alpha, int32_t i, double b, double g, double r) {
    double* n = m_network[i];
    n[0] -= alpha * (n[0] - b);
    n[1] -= alpha * (n[1] - g);
    n[2] -= alpha * (n[2] - r);
}

void NeuQuant::AlterNeighbours(double alpha, int32_t radius, int32_t i, double b, double g, double r) {
    const double r2 = double(radius) * radius;
    for (int32_t d = 1; d < radius; ++d) {
        // The pull fades with the square of the distance: at radius 32, d = 16 gets (1024 - 256) /
        // 1024 = 0.75 of alpha.
        const double a = alpha * (r2 - double(d) * d) / r2;
        if (i + d < kEntries) AlterSingle(a, i + d, b, g, r);
        if (i - d >= kReserved) AlterSingle(a, i - d, b, g, r);
    }
}

void NeuQuant::Learn(const uint32_t* pixels, int32_t count, int32_t sampleFactor) {
    if (pixels == nullptr || count <= 0) return;
    const int32_t alphaDecrement = 30 + (sampleFactor - 1) / 3;
    const int32_t samples = count / sampleFactor;
    int32_t delta = samples / kCycles;
    // With fewer than 100 samples delta would be 0 and the modulo at the loop's end would divide
    // by zero.
    if (delta < 1) delta = 1;
    int32_t alpha = kInitialAlpha;
    int32_t biasRadius = kInitialRadius << kRadiusBiasShift;
    int32_t radius = biasRadius >> kRadiusBiasShift;
    if (radius <= 1) radius = 0;
    int32_t step = kPrimes[3];
    // A prime step that does not divide count reaches every pixel before repeating one. For count
    // 998 (2 * 499) 499 is rejected and 491 taken; 503 remains when all three divide count.
    for (int32_t k = 0; k < 3; ++k) {
        if (count % kPrimes[k] != 0) {
            step = kPrimes[k];
            break;
        }
    }
    int64_t position = 0;
    for (int32_t i = 0; i < samples; ++i) {
        const uint32_t p = pixels[position];
        const double r = double(p & 0xFF), g = double((p >> 8) & 0xFF), b = double((p >> 16) & 0xFF);
        // Stored before the reserved check below, so the first sample matches a reserved entry and
        // trains nothing.
        if (i == 0) {
            m_network[2][0] = b;
            m_network[2][1] = g;
            m_network[2][2] = r;
        }
        int32_t winner = -1;
        for (int32_t j = 0; j < kReserved && winner < 0; ++j)
            if (m_network[j][0] == b && m_network[j][1] == g && m_network[j][2] == r) winner = j;
        if (winner < 0) winner = Contest(b, g, r);
        if (winner >= kReserved) {
            // Alpha starts at 1024, a factor of 1.0 that puts the winner right on the pixel; one
            // shrink by a thirtieth leaves 990 / 1024, about 0.97.
            const double a = double(alpha) / kAlphaScale;
            AlterSingle(a, winner, b, g, r);
            if (radius > 0) AlterNeighbours(a, radius, winner, b, g, r);
        }
        position += step;
        while (position >= count) position -= count;
        if ((i + 1) % delta == 0) {
            alpha -= alpha / alphaDecrement;
            // The six extra bits keep the slow shrink from being lost to truncation: 2048 - 68 =
            // 1980, which gives radius 30.
            biasRadius -= biasRadius / kRadiusDecrease;
            radius = biasRadius >> kRadiusBiasShift;
            if (radius <= 1) radius = 0;
        }
    }
}

void NeuQuant::FixAndIndex() {
    for (int32_t i = 0; i < kEntries; ++i) {
        for (int32_t c = 0; c < 3; ++c) {
            int32_t v = int32_t(m_network[i][c] + 0.5);
            m_map[i][c] = v < 0 ? 0 : v > 255 ? 255 : v;
        }
    }
    // Greens 0, 0, 0, 4 give m_greenStart[0] = (0 + 3) >> 1 = 1, the middle of the run, and 1 to 3
    // point at position 3, the first larger green.
    int32_t previous = 0, start = 0;
    for (int32_t i = 0; i < kEntries; ++i) {
        int32_t smallest = i;
        for (int32_t j = i + 1; j < kEntries; ++j)
            if (m_map[j][1] < m_map[smallest][1]) smallest = j;
        if (smallest != i)
            for (int32_t c = 0; c < 3; ++c) std::swap(m_map[i][c], m_map[smallest][c]);
        const int32_t green = m_map[i][1];
        if (green != previous) {
            m_greenStart[previous] = (start + i) >> 1;
            for (int32_t j = previous + 1; j < green; ++j) m_greenStart[j] = i;
            previous = green;
            start = i;
        }
    }
    m_greenStart[previous] = (start + kEntries - 1) >> 1;
    for (int32_t j = previous + 1; j < 256; ++j) m_greenStart[j] = kEntries - 1;
}

int32_t NeuQuant::Search(int32_t red, int32_t green, int32_t blue) const {
    // 1000 is above the largest distance between byte colours, 765, so the first entry looked at
    // is accepted.
    int32_t best = 1000, bestPos = -1;
    int32_t up = m_greenStart[green & 0xFF], down = up - 1;
    while (up < kEntries || down >= 0) {
        if (up < kEntries) {
            const int32_t* p = m_map[up];
            int32_t dist = p[1] - green;
            // Greens only grow in this direction, so once the green difference alone reaches best,
            // no later entry can win and this side ends.
            if (dist >= best) {
                up = kEntries;
            } else {
                ++up;
                dist = std::abs(dist) + std::abs(p[0] - blue);
                if (dist < best) {
                    dist += std::abs(p[2] - red);
                    if (dist < best) {
                        best = dist;
                        bestPos = up - 1;
                    }
                }
            }
        }
        if (down >= 0) {
            const int32_t* p = m_map[down];
            int32_t dist = green - p[1];
            if (dist >= best) {
                down = -1;
            } else {
                --down;
                dist = std::abs(dist) + std::abs(p[0] - blue);
                if (dist < best) {
                    dist += std::abs(p[2] - red);
                    if (dist < best) {
                        best = dist;
                        bestPos = down + 1;
                    }
                }
            }
        }
    }
    return bestPos < 0 ? 0 : bestPos;
}

void NeuQuant::Colour(int32_t i, uint8_t* red, uint8_t* green, uint8_t* blue) const {
    *red = uint8_t(m_map[i][2]);
    *green = uint8_t(m_map[i][1]);
    *blue = uint8_t(m_map[i][0]);
}
