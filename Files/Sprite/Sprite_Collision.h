// Pixel-exact collision tests: a sprite frame placed on an instance (position, scales, angle in
// degrees, and the instance's bounding box IB in room pixels) against another placed frame, a point,
// a rectangle, an ellipse, a line, or the tiles of a tile map. The instance layer decides when a
// precise test is needed and passes the boxes; these only read sprites and masks and answer true at
// the first solid pixel.
//
// Mapping a room point into frame pixels, with dx = px - x, dy = py - y and the origin (ox, oy):
// unrotated lx = ox + dx / xs, ly = oy + dy / ys; rotated, with a = angle x -3.1415927 / 180 (single
// precision), lx = ox + (sin a x dy + cos a x dx) / xs, ly = oy + (cos a x dy - sin a x dx) / ys.
// Float tests visit the pixel centres of the region, integer tests its integer points. The sprite,
// rectangle and tile tests take an angle as rotated when |angle| > the runtime's math epsilon; the
// point, integer rectangle and ellipse tests when |angle| >= 0.0001.
//
// Guards: zero, NaN or infinite scales, positions or box edges give false, and no such value reaches
// an integer conversion. A sprite whose frame has no mask is solid over its whole box. A tile-map cell
// whose quad has no width or height gives false.
//
// Tile-map inputs, built by the tile-map collision of the instance layer: the cell's screen quad Q
// and the tile's image quad T (four corners each, top-left, top-right, bottom-right, bottom-left; T in
// the tileset sprite's pixels, already turned by the tile's mirror, flip and rotation bits), the tile
// mask (the tileset sprite's first mask, or null) and the tileset sprite, whose box addresses it.
// Callers pass line ends ordered by x; the tile-map line tests get the line clipped to the cell.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Sprite/Sprite_Main.h"

// The instance's frame against one tile: the pixel centres of IB and Q's box where the instance is
// solid and, with a tile mask, the tile too.
bool Tilemap_CollideInstanceMask(const CSprite* sprite, int32_t frame, const SpriteRect& ib, const SpritePoint* quad,
                                 const SpritePoint* image, const uint8_t* tileMask, float x, float y, float xs,
                                 float ys, float angle, const CSprite* tileset);
// An ellipse (given by its box) against a cell without mask: its integer points.
bool Tilemap_EllipseHitsCell(const SpritePoint* quad, const SpriteRect& ellipse);
// An ellipse against a cell with a tile mask: pixel centres mapped into the tile.
bool Tilemap_EllipseHitsCellMask(const uint8_t* tileMask, const SpritePoint* quad, const SpritePoint* image,
                                 const SpriteRect& ellipse, const CSprite* tileset);
// A line against a cell without mask, in unit steps along its major axis.
bool Tilemap_LineHitsRect(const SpritePoint* quad, float x1, float y1, float x2, float y2);
// A line against a cell with a tile mask; a sample on the tile's far edge reads the last texel.
bool Tilemap_LineHitsCellMasks(const uint8_t* tileMask, const SpritePoint* quad, const SpritePoint* image, float x1,
                               float y1, float x2, float y2, const CSprite* tileset);
