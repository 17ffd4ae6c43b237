// NeuQuant colour quantisation in its floating-point form with three reserved colours (black, white
// and the first sampled pixel): a 256-entry network learns a frame's colours from a sample of its
// pixels, is rounded, sorted by green and indexed so that each pixel finds its nearest entry. The
// GIF writer gives every quantised frame its own colour table this way.
#pragma once

#include <cstdint>

class NeuQuant {
public:
    static constexpr int32_t kEntries = 256;

    // pixels: count 32-bit words, red in bits 0-7, green 8-15, blue 16-23. sampleFactor 1 (every
    // pixel) to 30. Learns, rounds and indexes at once.
    NeuQuant(const uint32_t* pixels, int32_t count, int32_t sampleFactor);

    // The sorted position of the entry nearest the colour.
    int32_t Search(int32_t red, int32_t green, int32_t blue) const;
    // Entry i (sorted order) as red, green, blue.
    void Colour(int32_t i, uint8_t* red, uint8_t* green, uint8_t* blue) const;

private:
    void Learn(const uint32_t* pixels, int32_t count, int32_t sampleFactor);
    int32_t Contest(double b, double g, double r);
    void AlterSingle(double alpha, int32_t i, double b, double g, double r);
    void AlterNeighbours(double alpha, int32_t radius, int32_t i, double b, double g, double r);
    void FixAndIndex();

    // Blue, green, red per entry while learning; then the rounded, green-sorted map.
    double m_network[kEntries][3];
    double m_frequency[kEntries];
    double m_bias[kEntries];
    int32_t m_map[kEntries][3];
    int32_t m_greenStart[256];
};
