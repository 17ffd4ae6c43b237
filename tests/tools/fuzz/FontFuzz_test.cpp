// The font-file fuzz target's inputs through its own input step: a whole font renders its first glyphs
// plain and as distance fields, and cut, corrupted or foreign bytes end cleanly; the AddressSanitizer
// build checks that nothing reads, writes or leaks what it should not.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/TextureTable.h"
#include "fuzz/FontFuzzInput.h"

namespace {

std::string DejaVuMono() {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Feed(const std::string& bytes) {
    return FontFuzz_OneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class FontFuzzTest : public ::testing::Test {
protected:
    void SetUp() override {
        GR_Texture_ClearTable();
        m_font = DejaVuMono();
        ASSERT_GT(m_font.size(), 100000u) << "fonts-dejavu-core provides DejaVuSansMono.ttf";
    }
    void TearDown() override { GR_Texture_FreeAll(); }
    std::string m_font;
};

} // namespace

TEST_F(FontFuzzTest, AWholeFontRendersItsFirstGlyphsBothWays) {
    // 48 glyph records tried twice; the two records of the space (the one made first and the
    // charmap's) have no pixels.
    EXPECT_EQ(Feed(m_font), 2u * 46u);
}

TEST_F(FontFuzzTest, CutCorruptAndForeignBytesEndCleanly) {
    std::string flipped = m_font;
    for (size_t i = 2000; i < flipped.size(); i += 997) flipped[i] = char(~flipped[i]);
    std::string zeroedTables = m_font;
    for (size_t i = 12; i < 12 + 16 * 20 && i < zeroedTables.size(); ++i) zeroedTables[i] = '\xFF';
    const struct {
        const char* what;
        std::string bytes;
        bool none;
    } cases[] = {
        {"empty", "", true},
        {"text", std::string(4096, 'x'), true},
        {"the header alone", m_font.substr(0, 12), true},
        {"cut at 1 KB", m_font.substr(0, 1024), true},
        {"cut at half", m_font.substr(0, m_font.size() / 2), false},
        {"flipped bytes", flipped, false},
        {"table directory overwritten", zeroedTables, true},
    };
    for (const auto& c : cases) {
        const size_t resident = Feed(c.bytes);
        if (c.none) {
            EXPECT_EQ(resident, 0u) << c.what;
        }
        EXPECT_LE(resident, 2u * 48u) << c.what;
    }
}
