// Particle drawing: the 14 built-in shapes with their textures, the game's embedded images that
// replace them, and the draw of one system's particles into the batch.
//
// A particle is drawn with its type's sprite when that names an existing sprite, else with its
// type's shape (0..13): from the shape's embedded image when the game supplies one
// ("pt_shape_pixel" ... "pt_shape_snow"), else from its built-in texture, as a 64 x 64 image centred
// on the particle. A shape outside 0..13, a sprite without frames, an embedded image without a page
// entry or a texture that was never made draws nothing. Positions, sizes and angles are used as floats
// only, so non-finite ones give non-finite vertices and never reach an integer conversion.
//
// The shape textures are texture-table slots made at start-up and released by
// ParticleSystems_FreeAll (ParticleShapes_FreeTextures); the embedded images are looked up by index
// in g_EmbeddedImages each draw, so a table forgotten with its game data leaves nothing dangling.
// Main thread only.
#pragma once

#include <cstdint>

struct EmbeddedImage;

constexpr int32_t kParticleShapeCount = 14;
// Shapes 0..13 and the plain white 64 x 64 one.
constexpr int32_t kParticleShapeTextureCount = 15;
// The built-in image each shape's texture is made from: shape n from image n + 1.
constexpr int32_t kParticleShapeFirstImage = 1;
// The built-in image the room drawing uses, made into a texture beside the shapes.
constexpr int32_t kParticleRoomImage = 16;
// The in-memory white image: a 16-byte "RAW " header and 64 x 64 pixels of four 0xFF bytes.
constexpr uint32_t kParticleWhiteImageBytes = 16 + 64 * 64 * 4;

// Forgets the 15 texture slots (without releasing them: a new pass starts with a new table), then
// makes the shape textures from built-in images 1..14, the texture of image 16 and the white texture.
// A texture that cannot be made leaves its slot at -1, so that shape draws nothing.
void ParticleShapes_CreateTextures();
// After the embedded images are loaded: each shape takes the first embedded image whose name
// contains the shape's name, or none.
void ParticleShapes_InitFromEmbedded();
// Releases the 15 shape textures and image 16's texture, and forgets the embedded images.
void ParticleShapes_FreeTextures();
// Texture-table index of shape texture slot 0..14; -1 when not made or outside the range.
int32_t ParticleShapes_GetTexture(int32_t slot);
// Texture-table index of image 16's texture, -1 when not made.
int32_t ParticleShapes_GetRoomImageTexture();
// The embedded image replacing shape 0..13, null when none.
const EmbeddedImage* ParticleShapes_GetImage(int32_t shape);

// Draws every particle of the system under the current world matrix (global space: under the identity,
// put back afterwards), tinted by the colour (0xBBGGRR) and alpha besides the system's own. The four
// blend render states (6, 7, 34, 35) are as they were afterwards. Nothing for a missing system.
void ParticleSystem_Draw(int32_t index, uint32_t colour, float alpha);
// part_system_drawit: with W the world matrix, draws under T(-x, -y) x R(angle) x T(x, y) x W (stored
// in the system for emissions in global space) in white at alpha 1, then puts W back.
void ParticleSystem_DrawIt(int32_t index);

// The room drawing's particle-system element hooks (RoomDrawCalls). False for a system that is missing
// or does not draw itself (automatic_draw off), else its position and angle.
bool ParticleSystem_GetDrawInfo(int32_t index, float* x, float* y, float* angle);
// Stores the element's world matrix (already the renderer's) in the system and draws it.
void ParticleSystem_DrawElement(int32_t index, const float* world, uint32_t colour, float alpha);
