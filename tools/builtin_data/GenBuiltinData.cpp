// Writes the runner's built-in data as C++ sources: the default font (a bold monospace face at size
// 11 rendered into a 256 x 128 PNG, glyphs 32 to 127, with its glyph table) and the built-in image
// table (image 0 plain white, 1 to 14 the particle shapes, 15 the overlay's bitmap font with its
// glyph table, 16 a small PNG). The output is committed; builds never run this.
//
//   genbuiltindata MONO_BOLD_TTF SANS_BOLD_TTF OUT_DIR
//
// writes OUT_DIR/Font_BuiltinData.cpp and OUT_DIR/BuiltinImage_Data.cpp.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string& what) {
    fprintf(stderr, "genbuiltindata: %s\n", what.c_str());
    exit(1);
}

// White pixels whose alpha carries the picture.
struct AlphaImage {
    int w, h;
    std::vector<uint8_t> a;
    AlphaImage(int width, int height) : w(width), h(height), a(size_t(width) * size_t(height), 0) {}
    void Max(int x, int y, int value) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t& p = a[size_t(y) * size_t(w) + size_t(x)];
        p = uint8_t(std::max<int>(p, std::clamp(value, 0, 255)));
    }
};

void Append32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> EncodeRaw(const AlphaImage& img) {
    std::vector<uint8_t> out = {'R', 'A', 'W', ' '};
    Append32(&out, uint32_t(img.w));
    Append32(&out, uint32_t(img.h));
    Append32(&out, 0);
    for (uint8_t alpha : img.a) {
        out.insert(out.end(), {255, 255, 255, alpha});
    }
    return out;
}

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void PngFlush(png_structp) {}

std::vector<uint8_t> EncodePng(const AlphaImage& img) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) Die("png encoding failed");
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, uint32_t(img.w), uint32_t(img.h), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(img.w) * 4);
    for (int y = 0; y < img.h; ++y) {
        for (int x = 0; x < img.w; ++x) {
            uint8_t* p = &row[size_t(x) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = img.a[size_t(y) * size_t(img.w) + size_t(x)];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Copies a rendered glyph bitmap into img with its top-left at (x, y).
void Blit(AlphaImage* img, const FT_Bitmap& bm, int x, int y) {
    for (unsigned r = 0; r < bm.rows; ++r) {
        for (unsigned c = 0; c < bm.width; ++c) {
            img->Max(x + int(c), y + int(r), bm.buffer[int(r) * bm.pitch + int(c)]);
        }
    }
}

void Check(FT_Error e, const char* what) {
    if (e != 0) Die(std::string(what) + " failed");
}

// ---- The default font.

struct Glyph {
    int code, x, y, w, h, shift, offset;
};

void BuildFont(FT_Library lib, const char* path, std::vector<uint8_t>* png, std::vector<Glyph>* glyphs) {
    FT_Face face;
    Check(FT_New_Face(lib, path, 0, &face), "opening the monospace face");
    Check(FT_Set_Char_Size(face, 0, 11 * 64, 96, 96), "setting size 11");
    const int ascender = int((face->size->metrics.ascender + 63) >> 6);
    const int descender = int((-face->size->metrics.descender + 63) >> 6);
    const int lineHeight = ascender + descender;
    AlphaImage img(256, 128);
    int x = 1, y = 1;
    for (int code = 32; code <= 127; ++code) {
        Check(FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL),
              "rendering a glyph");
        const FT_GlyphSlot g = face->glyph;
        const int advance = int((g->advance.x + 32) >> 6);
        const int left = g->bitmap.width > 0 ? g->bitmap_left : 0;
        const int boxLeft = std::min(0, left);
        const int boxRight = std::max(advance, left + int(g->bitmap.width));
        const int w = boxRight - boxLeft;
        if (x + w + 1 > img.w) {
            x = 1;
            y += lineHeight + 2;
        }
        if (y + lineHeight + 1 > img.h) Die("the default font does not fit 256 x 128");
        Blit(&img, g->bitmap, x + left - boxLeft, y + ascender - g->bitmap_top);
        glyphs->push_back({code, x, y, w, lineHeight, advance, boxLeft});
        x += w + 2;
    }
    *png = EncodePng(img);
    FT_Done_Face(face);
}

// ---- The overlay's bitmap font: 105 cells {u, v, width, height} for codes 32 to 136.

void BuildOverlayFont(FT_Library lib, const char* path, AlphaImage* img,
                      std::vector<std::array<int, 4>>* cells) {
    FT_Face face;
    Check(FT_New_Face(lib, path, 0, &face), "opening the sans face");
    Check(FT_Set_Pixel_Sizes(face, 0, 11), "setting the overlay's pixel size");
    // Rows: codes 32-63 on the first two, 64-95 on the next two, 96-136 on the rest.
    const int rowTop[] = {2, 17, 32, 47, 65, 81, 97, 113};
    auto firstRow = [](int code) { return code < 64 ? 0 : code < 96 ? 2 : 4; };
    auto lastRow = [](int code) { return code < 64 ? 1 : code < 96 ? 3 : 7; };
    int row = 0, u = 0;
    for (int code = 32; code <= 136; ++code) {
        if (code == 64 || code == 96) {
            row = firstRow(code);
            u = 0;
        }
        const int height = row >= 4 ? 14 : 13;
        const bool drawable = code < 127;
        int width = 5;
        if (drawable) {
            Check(FT_Load_Char(face, FT_ULong(code), FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL), "rendering");
            width = std::max(5, int((face->glyph->advance.x + 32) >> 6) + 1);
        }
        // The cells the overlay's users rely on.
        switch (code) {
        case ' ':
            width = 5;
            break;
        case '!':
            width = 7;
            break;
        case '@':
            width = 12;
            break;
        case 'A':
            width = 11;
            break;
        case '`':
            width = 9;
            break;
        case 'a':
            width = 9;
            break;
        default:
            break;
        }
        if (u + width > img->w) {
            ++row;
            u = 0;
        }
        if (row > lastRow(code)) Die("the overlay font's rows overflow");
        const int v = rowTop[row];
        if (drawable && face->glyph->bitmap.width > 0) {
            const FT_Bitmap& bm = face->glyph->bitmap;
            const int gx = u + (width - int(bm.width)) / 2;
            const int gy = v + 10 - face->glyph->bitmap_top;
            for (unsigned r = 0; r < bm.rows; ++r) {
                for (unsigned c = 0; c < bm.width; ++c) {
                    const int px = gx + int(c), py = gy + int(r);
                    if (px >= u && px < u + width && py >= v && py < v + height)
                        img->Max(px, py, bm.buffer[int(r) * bm.pitch + int(c)]);
                }
            }
        }
        cells->push_back({u, v, width, height});
        u += width + 2;
    }
    FT_Done_Face(face);
}

// ---- Particle shapes: 64 x 64, the shape in the alpha channel around pixel (32, 32).

uint32_t Hash(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}
// Smooth value noise in 0..1 over a lattice of `cell` pixels.
double Noise(double x, double y, double cell, uint32_t seed) {
    const double fx = x / cell, fy = y / cell;
    const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
    auto at = [&](int a, int b) {
        return double(Hash(uint32_t(a * 73856093) ^ uint32_t(b * 19349663) ^ seed) & 0xFFFF) / 65535.0;
    };
    const double tx = fx - ix, ty = fy - iy;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * sx;
    const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * sx;
    return top + (bottom - top) * sy;
}
double Lerp(double a, double b, double t) {
    return a + (b - a) * std::clamp(t, 0.0, 1.0);
}

int ShapeAlpha(int shape, int x, int y) {
    const double dx = x - 32, dy = y - 32;
    const double r = std::sqrt(dx * dx + dy * dy);
    const double angle = std::atan2(dy, dx);
    switch (shape) {
    case 0: { // pixel
        const int ax = std::abs(x - 32), ay = std::abs(y - 32);
        if (ax == 0 && ay == 0) return 255;
        if (ax + ay == 1) return 118;
        if (ax == 1 && ay == 1) return 45;
        if ((ax == 2 && ay == 0) || (ax == 0 && ay == 2)) return 26;
        return 0;
    }
    case 1: // disk
        return r <= 24 ? 255 : r >= 29 ? 0 : int(255 * (29 - r) / 5);
    case 2: { // square
        const bool inner = x >= 4 && x <= 59 && y >= 4 && y <= 59;
        const bool edge = x >= 3 && x <= 60 && y >= 3 && y <= 60;
        return inner ? 255 : edge ? 105 : 0;
    }
    case 3: { // line
        if (x < 4 || x > 59 || y < 27 || y > 37) return 0;
        const double vertical = y >= 29 && y <= 34   ? 1.0
                                : y == 28 || y == 35 ? 0.66
                                : y == 27 || y == 36 ? 0.33
                                                     : 0.15;
        const int end = std::min(x - 4, 59 - x);
        const double horizontal = end >= 4 ? 1.0 : (end + 1) / 5.0;
        return int(255 * vertical * horizontal);
    }
    case 4: { // five-pointed star
        const double sector = std::fmod(angle + M_PI / 2 + 4 * M_PI, 2 * M_PI / 5) / (2 * M_PI / 5);
        const double reach =
            Lerp(25.0, 10.0, std::abs(sector - 0.5) < 0.5 ? 1.0 - std::abs(sector - 0.5) * 2 : 0.0);
        if (r > reach + 1) return 0;
        const double edge = std::clamp(reach + 1 - r, 0.0, 1.0);
        return int(edge * std::min(222.0, 175 + 47 * (1 - r / 10)));
    }
    case 5: // thin circle
        return int(206 * std::max(0.0, 1 - std::abs(r - 24.5) / 2));
    case 6: // ring
        return r >= 24 ? int(228 * std::max(0.0, (28 - r) / 4)) : int(228 * std::max(0.0, (r - 8) / 16));
    case 7: // sphere
        return int(238 * std::max(0.0, 1 - r / 30));
    case 8: // flare
        if (r <= 3) return 255;
        if (r <= 10) return int(Lerp(255, 94, (r - 3) / 7));
        if (r <= 20) return int(Lerp(94, 24, (r - 10) / 10));
        if (r <= 32) return int(Lerp(24, 10, (r - 20) / 12));
        return int(Lerp(10, 0, (r - 32) / 13));
    case 9: { // spark
        if (r <= 2) return 255;
        const double spikes = 0.5 + 0.5 * std::cos(angle * 7) * std::cos(angle * 3 + 1);
        const double reach = 12 + 14 * spikes * (0.6 + 0.4 * Noise(angle * 10 + 40, 0, 3, 9));
        if (r >= reach || r >= 26) return 0;
        return int(Lerp(Lerp(255, 56, (r - 2) / 8), 0, (r - 10) / (reach - 10)) * (r < 10 ? 1.0 : 1.0));
    }
    case 10: { // explosion
        const double n = Noise(x, y, 6, 10) * 0.6 + Noise(x, y, 3, 11) * 0.4;
        const double base = r <= 20 ? Lerp(200, 160, r / 20) : Lerp(160, 10, (r - 20) / 12);
        return int(std::max(0.0, base * (0.75 + 0.5 * n)) * (r > 34 ? 0.0 : 1.0));
    }
    case 11: { // cloud
        const double n = Noise(x, y, 10, 12) * 0.7 + Noise(x, y, 4, 13) * 0.3;
        return int(std::min(92.0, 30 * (0.4 + 1.6 * n) * std::max(0.0, 1 - r / 46)));
    }
    case 12: { // smoke
        const double n = Noise(x, y, 8, 14);
        const double base = r <= 21 ? Lerp(205, 100, r / 21) : Lerp(100, 5, (r - 21) / 11);
        return int(std::max(0.0, base * (0.85 + 0.3 * n)) * (r > 33 ? 0.0 : 1.0));
    }
    case 13: { // six-armed flake
        if (r <= 12) return 255;
        if (r > 28) return 0;
        const double arm = std::fmod(angle + 4 * M_PI, M_PI / 3);
        const double off = std::min(arm, M_PI / 3 - arm) * r; // distance from the nearest arm
        return off <= 1.0 ? 255 : off <= 2.0 ? int(255 * (2.0 - off)) : 0;
    }
    default:
        return 0;
    }
}

AlphaImage ParticleShape(int shape) {
    AlphaImage img(64, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) img.Max(x, y, ShapeAlpha(shape, x, y));
    }
    return img;
}

// ---- Output.

void WriteBytes(FILE* f, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        fprintf(f, "%u,%s", bytes[i], (i % 24 == 23 || i + 1 == bytes.size()) ? "\n" : "");
    }
}

FILE* Open(const std::string& path) {
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) Die("cannot write " + path);
    return f;
}

const char* kGenerated = "// Generated by tools/builtin_data (genbuiltindata); do not edit.\n// clang-format off\n";

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) Die("usage: genbuiltindata MONO_BOLD_TTF SANS_BOLD_TTF OUT_DIR");
    FT_Library lib;
    Check(FT_Init_FreeType(&lib), "starting the font library");

    std::vector<uint8_t> fontPng;
    std::vector<Glyph> glyphs;
    BuildFont(lib, argv[1], &fontPng, &glyphs);
    FILE* f = Open(std::string(argv[3]) + "/Font_BuiltinData.cpp");
    fprintf(f, "%s#include \"Files/Font/Font_BuiltinData.h\"\n\n", kGenerated);
    fprintf(f, "const BuiltinGlyph g_BuiltinFontGlyphs[%zu] = {\n", glyphs.size());
    for (const Glyph& g : glyphs)
        fprintf(f, "    {%d, %d, %d, %d, %d, %d, %d},\n", g.code, g.x, g.y, g.w, g.h, g.shift, g.offset);
    fprintf(f, "};\n\nconst uint32_t g_BuiltinFontPngSize = %zu;\nconst uint8_t g_BuiltinFontPng[%zu] = {\n",
            fontPng.size(), fontPng.size());
    WriteBytes(f, fontPng);
    fprintf(f, "};\n");
    fclose(f);

    std::vector<std::vector<uint8_t>> images;
    AlphaImage white(64, 64);
    std::fill(white.a.begin(), white.a.end(), 255);
    images.push_back(EncodeRaw(white));
    for (int shape = 0; shape < 14; ++shape) images.push_back(EncodeRaw(ParticleShape(shape)));
    AlphaImage overlay(256, 128);
    std::vector<std::array<int, 4>> cells;
    BuildOverlayFont(lib, argv[2], &overlay, &cells);
    images.push_back(EncodeRaw(overlay));
    AlphaImage small(8, 8);
    std::fill(small.a.begin(), small.a.end(), 255);
    images.push_back(EncodePng(small));

    std::vector<uint8_t> table;
    Append32(&table, uint32_t(images.size()));
    uint32_t offset = uint32_t(4 + 8 * images.size());
    for (const auto& image : images) {
        Append32(&table, uint32_t(image.size()));
        Append32(&table, offset);
        offset += uint32_t(image.size());
    }
    for (const auto& image : images) table.insert(table.end(), image.begin(), image.end());

    f = Open(std::string(argv[3]) + "/BuiltinImage_Data.cpp");
    fprintf(f, "%s#include \"Files/Font/BuiltinImage.h\"\n\n", kGenerated);
    fprintf(f, "const uint8_t g_BuiltinOverlayGlyphs[%zu][4] = {\n", cells.size());
    for (const auto& c : cells) fprintf(f, "    {%d, %d, %d, %d},\n", c[0], c[1], c[2], c[3]);
    fprintf(f, "};\n\nconst uint32_t g_BuiltinImageTableSize = %zu;\n", table.size());
    fprintf(f, "alignas(4) const uint8_t g_BuiltinImageTable[%zu] = {\n", table.size());
    WriteBytes(f, table);
    fprintf(f, "};\n");
    fclose(f);
    FT_Done_FreeType(lib);
    return 0;
}
