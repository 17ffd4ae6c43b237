// The particle builtins: single particles and regions, flags, the pending group definition and the
// world's group table, group queries, particle data into buffers and the system's settings. Lengths
// and positions cross in room units (x the world's scale on the way in, / on the way out), angles
// in degrees. The two draws put one textured quad of a sprite frame at each selected particle.
#include "Files/Function/Function_PhysicsParticle.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/IBuffer.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace function_physics_particle {
namespace {

constexpr float kPi = 3.14159265358979323846f;
using Args = RValue*;

// The current room's world; without one the builtin's own message (its name and the sentence) and,
// where it returns a value, -1.
PhysicsWorld* WorldFor(const char* name, RValue* result) {
    PhysicsWorld* world = CurrentRoom != nullptr ? CurrentRoom->m_pPhysicsWorld : nullptr;
    // A world without a particle system counts as no world, so callers may use m_pParticles
    // without checking it.
    if (world != nullptr && world->m_pParticles != nullptr) return world;
    // The result first: the error raiser returns here only when the user ignores the error.
    if (result != nullptr) RValue_SetReal(result, -1.0);
    QxError("%s() The current room does not have a physics world representation", name);
    return nullptr;
}

// Red sits in the lowest byte of the script's colour: 0xFF8000 gives r = 0, g = 128, b = 255. Bits
// above the third byte are ignored, and alpha comes from its own argument.
ParticleColour ColourOf(int32_t colour, float alpha) {
    ParticleColour c;
    c.r = uint8_t(colour & 0xFF);
    c.g = uint8_t((colour >> 8) & 0xFF);
    c.b = uint8_t((colour >> 16) & 0xFF);
    // Alpha is held to 0..1 before the cast, because converting an out-of-range float to uint8_t
    // is undefined. The cast truncates, so 0.5 gives 127. NaN and both infinities become 0, so an
    // infinite alpha is transparent and not opaque.
    const float a = std::isfinite(alpha) ? std::fmin(std::fmax(alpha, 0.0f), 1.0f) : 0.0f;
    c.a = uint8_t(a * 255.0f);
    return c;
}

// True when no value is NaN or infinite. Callers use it to drop a request before any of its values
// are stored or drawn.
bool Finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Position and velocity both contain lengths, so both take the scale. The last argument becomes
// the particle's user data, which the draws and F_SetCategoryFlags use as its category.
void F_Create(RValue& result, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_create", &result);
    if (world == nullptr) return;
    const float s = world->m_scale;
    ParticleDef def;
    def.flags = QxGetUint32(args, 0);
    def.position = {QxGetFloat(args, 1) * s, QxGetFloat(args, 2) * s};
    def.velocity = {QxGetFloat(args, 3) * s, QxGetFloat(args, 4) * s};
    def.colour = ColourOf(QxGetInt32(args, 5), QxGetFloat(args, 6));
    def.userData = QxGetInt32(args, 7);
    RValue_SetReal(&result, double(world->m_pParticles->CreateParticle(def)));
}

void F_Delete(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    if (PhysicsWorld* world = WorldFor("physics_particle_delete", nullptr))
        world->m_pParticles->DestroyParticle(QxGetInt32(args, 0));
}

// The shape carries only the radius; its centre goes in separately as the position, and both take
// the scale.
void F_DeleteRegionCircle(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_delete_region_circle", nullptr);
    if (world == nullptr) return;
    const float s = world->m_scale;
    world->m_pParticles->DestroyParticlesInShape(ParticleShape::MakeCircle(QxGetFloat(args, 2) * s),
                                                 {QxGetFloat(args, 0) * s, QxGetFloat(args, 1) * s}, 0.0f);
}

// Arguments 0 and 1 place the box and 2 and 3 size it. The angle of 0 keeps its sides parallel to
// the axes.
void F_DeleteRegionBox(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_delete_region_box", nullptr);
    if (world == nullptr) return;
    const float s = world->m_scale;
    world->m_pParticles->DestroyParticlesInShape(
        ParticleShape::MakeBox(QxGetFloat(args, 2) * s, QxGetFloat(args, 3) * s),
        {QxGetFloat(args, 0) * s, QxGetFloat(args, 1) * s}, 0.0f);
}

void F_DeleteRegionPoly(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_delete_region_poly", nullptr);
    if (world == nullptr) return;
    const CDS_List* list = DsList_Find(QxGetInt32(args, 0));
    if (list == nullptr) {
        QxError("Data structure with index does not exist.");
        return;
    }
    // Fewer than 3 points make no region: nothing is deleted.
    ParticleShape shape = ParticleShape::MakePolygon();
    const float s = world->m_scale;
    // The list is flat, x then y for each point. An odd last entry is ignored: 7 entries give 3
    // points, from indices 0 to 5.
    for (int32_t i = 0; i + 1 < list->Size(); i += 2) {
        const float x = float(RValue_ToReal(list->GetItem(i))),
                    y = float(RValue_ToReal(list->GetItem(i + 1)));
        // Once the shape refuses a point the rest of the list is skipped, and the region is built
        // from the points already taken.
        if (!shape.AddPoint({x * s, y * s})) break;
    }
    // The points are already world positions, so the shape is placed at the origin without a turn.
    world->m_pParticles->DestroyParticlesInShape(shape, {0.0f, 0.0f}, 0.0f);
}

void F_SetFlags(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    if (PhysicsWorld* world = WorldFor("physics_particle_set_flags", nullptr))
        world->m_pParticles->SetFlags(QxGetInt32(args, 0), QxGetUint32(args, 1));
}

// Applies the flags to each particle of one category. Category 0 matches every particle, so those
// whose own category is 0 cannot be picked out alone.
void F_SetCategoryFlags(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_set_category_flags", nullptr);
    if (world == nullptr) return;
    const int32_t category = QxGetInt32(args, 0);
    const uint32_t flags = QxGetUint32(args, 1);
    PhysicsParticleSystem& particles = *world->m_pParticles;
    for (int32_t i = 0; i < particles.Count(); ++i)
        if (category == 0 || particles.UserData()[i] == category) particles.SetFlags(i, flags);
}

// An empty or invalid slot is ignored without an error.
void F_SetGroupFlags(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_set_group_flags", nullptr);
    if (world == nullptr) return;
    if (ParticleGroup* group = world->ParticleGroupAt(QxGetInt32(args, 0)))
        group->SetGroupFlags(QxGetUint32(args, 1));
}

// Answers 0 for an empty or invalid slot, the same as for a group without flags; only a missing
// world gives -1.
void F_GetGroupFlags(RValue& result, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_get_group_flags", &result);
    if (world == nullptr) return;
    const ParticleGroup* group = world->ParticleGroupAt(QxGetInt32(args, 0));
    RValue_SetReal(&result, group != nullptr ? double(group->GroupFlags()) : 0.0);
}

// ---- The pending group definition ----

void F_GroupBegin(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_group_begin", nullptr);
    if (world == nullptr) return;
    // Everything that could be unusable is read and converted into locals first, so the check
    // below can still turn the call down before the definition is touched.
    const float s = world->m_scale;
    const float x = QxGetFloat(args, 2) * s, y = QxGetFloat(args, 3) * s;
    // The angle is negated as well as converted: 90 degrees is stored as about -1.571.
    const float angle = QxGetFloat(args, 4) * -kPi / 180.0f;
    const float vx = QxGetFloat(args, 5) * s, vy = QxGetFloat(args, 6) * s;
    const float spin = QxGetFloat(args, 7) * kPi / 180.0f;
    const float strength = QxGetFloat(args, 10);
    // A value the solver cannot take leaves the whole previous definition in place.
    if (!Finite({x, y, angle, vx, vy, spin, strength})) return;
    // The world holds a single pending definition, so a second begin overwrites the first. The
    // shape is not touched here: one set earlier stays until a shape builtin replaces it, and
    // F_GroupEnd uses whatever is there.
    ParticleGroupDef& def = world->m_pendingGroup;
    def.flags = QxGetUint32(args, 0);
    def.groupFlags = QxGetUint32(args, 1);
    def.position = {x, y};
    def.angle = angle;
    def.linearVelocity = {vx, vy};
    def.angularVelocity = spin;
    def.colour = ColourOf(QxGetInt32(args, 8), QxGetFloat(args, 9));
    def.strength = strength;
    def.destroyAutomatically = true;
    def.userData = QxGetInt32(args, 11);
}

// The radius loses its sign, so -8 at a scale of 0.1 gives 0.8. A zero or non-finite radius leaves
// the previous shape in place.
void F_GroupCircle(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_group_circle", nullptr);
    if (world == nullptr) return;
    const float radius = std::fabs(QxGetFloat(args, 0) * world->m_scale);
    if (!std::isfinite(radius) || radius <= 0.0f) return;
    world->m_pendingGroup.shape = ParticleShape::MakeCircle(radius);
}

void F_GroupBox(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_group_box", nullptr);
    if (world == nullptr) return;
    float w = QxGetFloat(args, 0), h = QxGetFloat(args, 1);
    // A side of 0 counts as 1 room unit. This has to happen before the scaling, since afterwards 1
    // would mean a world unit.
    if (w == 0.0f) w = 1.0f;
    if (h == 0.0f) h = 1.0f;
    w = std::fabs(w * world->m_scale);
    h = std::fabs(h * world->m_scale);
    // One unusable side rejects the whole box and the earlier shape stays.
    if (!Finite({w, h})) return;
    world->m_pendingGroup.shape = ParticleShape::MakeBox(w, h);
}

// Starts an empty polygon and drops the previous shape with its points, so it has to come before
// the calls that add points.
void F_GroupPolygon(RValue&, CInstance*, CInstance*, int32_t, Args) {
    if (PhysicsWorld* world = WorldFor("physics_particle_group_polygon", nullptr))
        world->m_pendingGroup.shape = ParticleShape::MakePolygon();
}

// A non-finite coordinate drops just that point; the polygon goes on with the others.
void F_GroupAddPoint(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_group_add_point", nullptr);
    if (world == nullptr) return;
    const float x = QxGetFloat(args, 0) * world->m_scale, y = QxGetFloat(args, 1) * world->m_scale;
    if (Finite({x, y})) world->m_pendingGroup.shape.AddPoint({x, y}); // a 33rd point: silently ignored
}

// Creates the group from the pending definition and answers its slot in the world's group table,
// the number the other group builtins take. Nothing here resets the definition, so its values
// remain for the next group unless they are set again.
void F_GroupEnd(RValue& result, CInstance*, CInstance*, int32_t, Args) {
    PhysicsWorld* world = WorldFor("physics_particle_group_end", &result);
    if (world == nullptr) return;
    // No shape, or a polygon of fewer than 3 points, makes nothing.
    ParticleGroup* group = world->m_pParticles->CreateGroup(world->m_pendingGroup);
    RValue_SetReal(&result, group != nullptr ? double(world->AddParticleGroup(group)) : -1.0);
}

void F_GroupJoin(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_group_join", nullptr);
    if (world == nullptr) return;
    const int32_t a = QxGetInt32(args, 0), b = QxGetInt32(args, 1);
    ParticleGroup* ga = world->ParticleGroupAt(a);
    ParticleGroup* gb = world->ParticleGroupAt(b);
    // Two slots must hold two different groups; joining a group to itself would otherwise also
    // clear the slot of the group that should remain.
    if (ga == nullptr || gb == nullptr || ga == gb) return;
    world->m_pParticles->JoinGroups(ga, gb);
    // Group b has been merged into group a, so its slot must no longer lead to it. The script goes
    // on with a's number.
    world->ClearParticleGroupSlot(b);
}

void F_GroupDelete(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_group_delete", nullptr);
    if (world == nullptr) return;
    const int32_t slot = QxGetInt32(args, 0);
    if (ParticleGroup* group = world->ParticleGroupAt(slot)) {
        world->m_pParticles->DestroyGroup(group);
        // Without this the table would keep a pointer to a destroyed group and later queries on
        // the slot would follow it.
        world->ClearParticleGroupSlot(slot);
    }
}

// ---- Drawing ----

// One sprite frame as the particle draws place it: its texture, texture coordinates, and its
// rectangle relative to the point it is drawn at (origin and crop offsets applied, unscaled).
struct ParticleFrame {
    GLTexture* native = nullptr;
    // Texture coordinates as fractions of the texture. The defaults matter: FrameOf leaves uL and
    // vT at 0 for a frame that is a whole texture.
    float uL = 0, vT = 0, uR = 0, vB = 0;
    float left = 0, top = 0, right = 0, bottom = 0;
};

// The frame (subimage wrapped into the frame count, negative values from the end); false when the
// sprite has no frame whose texture is available.
bool FrameOf(const CSprite& sprite, int32_t subimage, ParticleFrame* out) {
    // The value has two meanings, told apart by m_ppFrames: the address of a texture page entry
    // when the sprite has a frame table, otherwise a texture number. -1 means no frame in both
    // cases.
    const int64_t frame = sprite.GetTPE(subimage);
    if (frame == -1) return false;
    const float xorig = float(sprite.m_xOrigin), yorig = float(sprite.m_yOrigin);
    if (sprite.m_ppFrames != nullptr) {
        const auto* tpe = reinterpret_cast<const uint8_t*>(intptr_t(frame));
        if (tpe == nullptr) return false;
        const TexturePageEntryFields f = GR_Texture_ReadPageEntry(tpe);
        const TextureEntry* e = GR_TPE_PageTexture(f);
        if (e == nullptr || e->native == nullptr) return false;
        // A crop of 0 draws 1 wide (or high).
        const float width = f.cropWidth == 0 ? 1.0f : float(f.cropWidth);
        const float height = f.cropHeight == 0 ? 1.0f : float(f.cropHeight);
        out->native = e->native;
        // Pixels on the page become fractions of its texture: x = 64 and w = 32 on a texture 256
        // wide give uL = 0.25 and uR = 0.375.
        out->uL = float(f.x) * e->invTextureWidth;
        out->vT = float(f.y) * e->invTextureHeight;
        out->uR = float(f.x + f.w) * e->invTextureWidth;
        out->vB = float(f.y + f.h) * e->invTextureHeight;
        // The crop offset restores where the trimmed image sat in the full sprite, and subtracting
        // the origin makes it relative to the draw point. An offset of 4, an origin of 16 and a
        // crop width of 24 give left = -12 and right = 12.
        out->left = float(f.xOffset) - xorig;
        out->top = float(f.yOffset) - yorig;
        out->right = out->left + width;
        out->bottom = out->top + height;
        return true;
    }
    // A frame that is a whole texture (sprites made at run time).
    const TextureEntry* e = GR_Texture_Get(int32_t(frame), false, false, false, true);
    // Reached only without a frame table. The output is still untouched here, so a false return
    // leaves the frame at its defaults.
    if (e == nullptr || e->native == nullptr) return false;
    out->native = e->native;
    // Stays below 1 when the texture is larger than the image in it, so the unused border is not
    // drawn.
    out->uR = float(e->width) * e->invTextureWidth;
    out->vB = float(e->height) * e->invTextureHeight;
    out->left = -xorig;
    out->top = -yorig;
    out->right = out->left + float(e->width);
    out->bottom = out->top + float(e->height);
    return true;
}

// How each quad is placed and coloured.
struct QuadStyle {
    // The defaults describe the plain draw, which passes an empty style: no scaling, no turn, each
    // particle in its own colour.
    float xscale = 1.0f, yscale = 1.0f;
    bool turn = false;
    float sine = 0.0f, cosine = 1.0f;
    bool ownColours = true;   // the particle's colour and alpha, else corners
    uint32_t corners[4] = {}; // top-left, top-right, bottom-right, bottom-left
};

// The order and size of these fields are the memory layout handed to the batch, so a field cannot
// be added or moved on its own.
struct TexturedVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};
// Two floats, one 4-byte colour and three floats make 8 + 4 + 12 = 24 bytes, the same 24 that
// DrawParticles passes as the vertex size.
static_assert(sizeof(TexturedVertex) == 24, "the batch's textured-triangle layout");

// The particle's own colour at every corner, the corner ids marked when that mode is on.
void ParticleCorners(const ParticleColour& c, uint32_t out[4]) {
    static constexpr uint32_t kCornerIds[4] = {0u, 1u, 0x10000u, 0x10001u};
    // Packs alpha in the top byte, then blue, green and red, with red lowest.
    const uint32_t word = uint32_t(c.a) << 24 | uint32_t(c.b) << 16 | uint32_t(c.g) << 8 | c.r;
    // The id replaces the lowest bit of red and of blue, so each corner can be told apart at the
    // cost of one colour step. For 0xFF804020 the third corner becomes 0xFF814020 and the fourth
    // 0xFF814021.
    for (int i = 0; i < 4; ++i) out[i] = g_CornerIdsEnabled ? (word & ~0x10001u) | kCornerIds[i] : word;
}

// Writes exactly six vertices, two triangles, so v must have room for them. px and py are in room
// units, like the frame's rectangle.
void WriteQuad(TexturedVertex* v, const ParticleFrame& f, const QuadStyle& style, float px, float py,
               const uint32_t c[4]) {
    // The rectangle is relative to the draw point, so scaling it here grows the quad around the
    // sprite's origin: left = -12 at a scale of 2 lands at px - 24. A negative scale mirrors the
    // quad.
    const float l = f.left * style.xscale, t = f.top * style.yscale;
    const float r = f.right * style.xscale, b = f.bottom * style.yscale;
    float x[4], y[4];
    if (!style.turn) {
        // Corners run top-left, top-right, bottom-right, bottom-left, the same order as the
        // colours in c.
        x[0] = x[3] = px + l;
        x[1] = x[2] = px + r;
        y[0] = y[1] = py + t;
        y[2] = y[3] = py + b;
    } else {
        // A positive angle turns counter-clockwise on the y-down screen, as sprites turn.
        const float s = style.sine, k = style.cosine;
        const float cl[4] = {l, r, r, l}, ct[4] = {t, t, b, b};
        for (int i = 0; i < 4; ++i) {
            // For 90 degrees s is 1 and k is 0, so a corner 10 to the right of the point, offset
            // (10, 0), moves to (0, -10), straight above it.
            x[i] = px + cl[i] * k + ct[i] * s;
            y[i] = py - cl[i] * s + ct[i] * k;
        }
    }
    const float z = g_DrawDepth;
    // The triangles are corners 0, 1, 2 and 2, 3, 0 and share one diagonal. kU and kV must follow
    // the same sequence: for each vertex they pick the right or left and the bottom or top texture
    // edge of its corner.
    static constexpr int kCorner[6] = {0, 1, 2, 2, 3, 0};
    static constexpr int kU[6] = {0, 1, 1, 1, 0, 0}, kV[6] = {0, 0, 1, 1, 1, 0};
    for (int i = 0; i < 6; ++i) {
        const int k = kCorner[i];
        v[i] = {kU[i] != 0 ? f.uR : f.uL, kV[i] != 0 ? f.vB : f.vT, c[k], x[k], y[k], z};
    }
}

// Draws every selected particle: flags 0 or sharing a bit with the type mask, and, for a category
// other than 0, that category. runLimit: the most vertices one request asks for (a multiple of 6).
void DrawParticles(const PhysicsWorld& world, uint32_t typeMask, int32_t category, const ParticleFrame& frame,
                   const QuadStyle& style, int64_t runLimit) {
    // Works in two passes. The first counts the selected particles, because vertices must be
    // requested in exact numbers; the second walks the particles again and fills the requests one
    // after another.
    PhysicsParticleSystem& particles = *world.m_pParticles;
    const int32_t count = particles.Count();
    const uint32_t* flags = particles.Flags();
    const int32_t* categories = particles.UserData();
    // With a type mask of 6, a particle with flags 4 is drawn and one with flags 8 is not; one
    // with flags 0 passes the mask whatever it is. Both passes use this same test, which keeps the
    // count and the quads written in step.
    const auto selected = [&](int32_t i) {
        return (flags[i] == 0 || (flags[i] & typeMask) != 0) && (category == 0 || categories[i] == category);
    };
    int64_t remaining = 0;
    for (int32_t i = 0; i < count; ++i)
        if (selected(i)) ++remaining;
    const float s = world.m_scale;
    // Lives outside the loop so that each request continues where the last one stopped; starting
    // over would draw the first particles again.
    int32_t next = 0;
    while (remaining > 0) {
        // With a limit of 6000 vertices a request holds 1000 quads, so 2500 particles go out as
        // 1000, 1000 and 500.
        const int64_t quads = std::min(remaining, runLimit / 6);
        // A limit below 6 gives 0 quads and would never reduce remaining, so the loop has to end
        // here. The second test keeps the vertex count within int32_t for the cast below.
        if (quads <= 0 || quads * 6 > INT32_MAX) return;
        auto* v = static_cast<TexturedVertex*>(
            Graphics::AllocVertices(PRIM_TRIANGLELIST, frame.native, 24, int32_t(quads * 6)));
        if (v == nullptr) return;
        // q counts quads written and next counts particles looked at, so a skipped particle uses
        // up no vertices. The loop needs no bounds check on next: at least quads selected
        // particles still lie ahead.
        for (int64_t q = 0; q < quads; ++next) {
            if (!selected(next)) continue;
            uint32_t own[4];
            if (style.ownColours) ParticleCorners(particles.Colours()[next], own);
            const PhysicsVec2 p = particles.Positions()[next];
            // Particle positions are in world units, and dividing by the scale brings them to room
            // units: 3.2 at a scale of 0.1 is drawn at 32.
            WriteQuad(v + q * 6, frame, style, p.x / s, p.y / s, style.ownColours ? own : style.corners);
            ++q;
        }
        remaining -= quads;
    }
}

// What both draws read first: the world, the type mask, the category, and the frame of the sprite
// argument. Null when nothing can be drawn.
struct DrawStart {
    // Doubles as the success mark: it is set only after the frame was found, so a non-null world
    // means that frame is filled.
    PhysicsWorld* world = nullptr;
    uint32_t typeMask = 0;
    int32_t category = 0;
    ParticleFrame frame;
};
DrawStart StartDraw(Args args) {
    DrawStart start;
    PhysicsWorld* world = WorldFor("physics_particles_draw", nullptr);
    if (world == nullptr) return start;
    start.typeMask = QxGetUint32(args, 0);
    start.category = QxGetInt32(args, 1);
    const int32_t index = QxGetRefBounded(args, 2, REFTYPE_SPRITE, g_Sprites.count,
                                          reinterpret_cast<void* const*>(g_Sprites.items), false, false);
    const int32_t subimage = QxGetInt32(args, 3);
    const CSprite* sprite = Sprite_Get(index);
    // On failure the world stays null and the callers draw nothing, without an error for the
    // sprite here.
    if (sprite != nullptr && FrameOf(*sprite, subimage, &start.frame)) start.world = world;
    return start;
}

void F_Draw(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    const DrawStart start = StartDraw(args);
    if (start.world == nullptr) return;
    // Rounds the batch size down to whole quads, so none is split between two requests: 10000
    // becomes 9996.
    const int64_t limit = Graphics::MaxBatchVertices() / 6 * 6;
    DrawParticles(*start.world, start.typeMask, start.category, start.frame, QuadStyle{}, limit);
}

void F_DrawExt(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    const DrawStart start = StartDraw(args);
    if (start.world == nullptr) return;
    QuadStyle style;
    style.xscale = QxGetFloat(args, 4);
    style.yscale = QxGetFloat(args, 5);
    const float angle = QxGetFloat(args, 6) * kPi / 180.0f;
    const uint32_t colour = uint32_t(QxGetInt32(args, 7));
    const float alpha = QxGetFloat(args, 8);
    // Values that would put quads nowhere draw nothing.
    if (!Finite({style.xscale, style.yscale, angle})) return;
    // Below 0.001 radians, about 0.06 degrees, the quad is placed without turning, which spares
    // the per-corner rotation.
    style.turn = std::fabs(angle) >= 0.001f;
    style.sine = std::sin(angle);
    style.cosine = std::cos(angle);
    // From here on one colour and one alpha apply to all particles, and the particles' own colours
    // are not read.
    style.ownColours = false;
    const uint32_t* corners = GR_Draw_CornerColours(colour, double(alpha));
    // The style keeps its own copy of the four colours instead of the returned pointer.
    std::copy(corners, corners + 4, style.corners);
    // All quads in one request.
    DrawParticles(*start.world, start.typeMask, start.category, start.frame, style, INT32_MAX / 6 * 6);
}

// ---- Queries ----

void F_Count(RValue& result, CInstance*, CInstance*, int32_t, Args) {
    if (PhysicsWorld* world = WorldFor("physics_particle_count", &result))
        RValue_SetReal(&result, double(world->m_pParticles->Count()));
}

// A group figure: the builtin's own message without a world, 0 for an empty or invalid slot.
template <typename Figure> void GroupQuery(RValue& result, Args args, const char* name, Figure figure) {
    // WorldFor has already set -1 and raised the error when this is null. The figure runs only
    // with a group that exists, so the lambdas below can use it unchecked.
    PhysicsWorld* world = WorldFor(name, &result);
    if (world == nullptr) return;
    const ParticleGroup* group = world->ParticleGroupAt(QxGetInt32(args, 0));
    RValue_SetReal(&result, group != nullptr ? double(figure(*world, *group)) : 0.0);
}

void F_GroupCount(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_count",
               [](PhysicsWorld&, const ParticleGroup& g) { return g.Count(); });
}
// Mass, like inertia below, is answered as the particle system gives it, with no conversion to
// room units.
void F_GroupMass(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_mass",
               [](PhysicsWorld& w, const ParticleGroup& g) { return w.m_pParticles->GroupMass(&g); });
}
void F_GroupInertia(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_inertia",
               [](PhysicsWorld& w, const ParticleGroup& g) { return w.m_pParticles->GroupInertia(&g); });
}
// The centre comes back in world units and is divided by the scale: 3.2 at a scale of 0.1 answers
// 32.
void F_GroupCentreX(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_centre_x", [](PhysicsWorld& w, const ParticleGroup& g) {
        return w.m_pParticles->GroupCentre(&g).x / w.m_scale;
    });
}
void F_GroupCentreY(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_centre_y", [](PhysicsWorld& w, const ParticleGroup& g) {
        return w.m_pParticles->GroupCentre(&g).y / w.m_scale;
    });
}
// A velocity contains a length, so it is divided by the scale, undoing the multiplication
// F_GroupBegin applies.
void F_GroupVelX(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_vel_x", [](PhysicsWorld& w, const ParticleGroup& g) {
        return w.m_pParticles->GroupLinearVelocity(&g).x / w.m_scale;
    });
}
void F_GroupVelY(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_vel_y", [](PhysicsWorld& w, const ParticleGroup& g) {
        return w.m_pParticles->GroupLinearVelocity(&g).y / w.m_scale;
    });
}
// Radians to degrees, the reverse of the spin conversion in F_GroupBegin: pi / 2 answers 90. No
// length is involved, so the scale plays no part.
void F_GroupAngVel(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_ang_vel", [](PhysicsWorld& w, const ParticleGroup& g) {
        return w.m_pParticles->GroupAngularVelocity(&g) * 180.0f / kPi;
    });
}
// The position held by the group itself, a separate figure from the centre the particle system
// reports.
void F_GroupX(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_x",
               [](PhysicsWorld& w, const ParticleGroup& g) { return g.Position().x / w.m_scale; });
}
void F_GroupY(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_y",
               [](PhysicsWorld& w, const ParticleGroup& g) { return g.Position().y / w.m_scale; });
}
void F_GroupAngle(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_angle",
               [](PhysicsWorld&, const ParticleGroup& g) { return g.Angle() * 180.0f / kPi; });
}

// ---- Particle data into buffers ----

// The records of particles first to last - 1 at the buffer's position, which is put back afterwards.
void WriteRecords(PhysicsWorld& world, IBuffer* buffer, uint32_t bits, int32_t first, int32_t last) {
    PhysicsParticleSystem& particles = *world.m_pParticles;
    // The whole range must lie within the existing particles; a range partly outside is refused,
    // not shortened. An empty range writes nothing either, and in each of these cases the buffer
    // is not touched.
    if (first < 0 || first >= last || last > particles.Count()) return;
    // Remembers where the buffer stood; the last line seeks back there, so a script can read the
    // records without seeking first.
    const int32_t position = buffer->Seek(1, 0);
    const float s = world.m_scale;
    // A single value is reused for all writes; put refills it each time.
    RValue v{};
    const auto put = [&](int32_t type, double value) {
        RValue_SetReal(&v, value);
        buffer->Write(type, &v);
    };
    for (int32_t i = first; i < last; ++i) {
        // Each set bit adds its fields to every particle's record, in the order of the tests here.
        // With bits = 3 a record is the flags, x and y; a reader has to use the same bits to find
        // its way through the data.
        if ((bits & 1) != 0) put(BUFFER_U32, double(particles.Flags()[i]));
        if ((bits & 2) != 0) {
            put(BUFFER_F32, particles.Positions()[i].x / s);
            put(BUFFER_F32, particles.Positions()[i].y / s);
        }
        if ((bits & 4) != 0) {
            put(BUFFER_F32, particles.Velocities()[i].x / s);
            put(BUFFER_F32, particles.Velocities()[i].y / s);
        }
        if ((bits & 8) != 0) {
            const ParticleColour c = particles.Colours()[i];
            // Red stands above green and blue in this word, while ParticleCorners puts blue above
            // green and red. An opaque red particle is written as 0xFFFF0000.
            put(BUFFER_U32, double(uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b));
        }
        if ((bits & 16) != 0) put(BUFFER_S32, double(particles.UserData()[i]));
    }
    buffer->Seek(0, position);
}

void F_GetData(RValue& result, CInstance*, CInstance*, int32_t, Args args) {
    // Set before anything can fail, which is why WorldFor gets no result to fill. The data itself
    // goes only into the buffer.
    RValue_SetReal(&result, -1.0);
    PhysicsWorld* world = WorldFor("physics_particle_data", nullptr);
    if (world == nullptr) return;
    IBuffer* buffer = Function_BufferArg(args, 0);
    if (buffer != nullptr)
        WriteRecords(*world, buffer, QxGetUint32(args, 1), 0, world->m_pParticles->Count());
}

void F_GetDataParticle(RValue& result, CInstance*, CInstance*, int32_t, Args args) {
    RValue_SetReal(&result, -1.0);
    PhysicsWorld* world = WorldFor("physics_particle_get_data_particle", nullptr);
    if (world == nullptr) return;
    const int32_t index = QxGetInt32(args, 0);
    IBuffer* buffer = Function_BufferArg(args, 1);
    // The limit keeps index + 1 from overflowing. Negative indices and those past the last
    // particle are turned away by WriteRecords.
    if (buffer != nullptr && index < INT32_MAX)
        WriteRecords(*world, buffer, QxGetUint32(args, 2), index, index + 1);
}

void F_GroupGetData(RValue& result, CInstance*, CInstance*, int32_t, Args args) {
    RValue_SetReal(&result, -1.0);
    PhysicsWorld* world = WorldFor("physics_particle_group_get_data", nullptr);
    if (world == nullptr) return;
    const ParticleGroup* group = world->ParticleGroupAt(QxGetInt32(args, 0));
    IBuffer* buffer = Function_BufferArg(args, 1);
    // A group's particles are read as one unbroken run of the system's arrays: a buffer index of
    // 40 and a count of 10 cover particles 40 to 49.
    if (buffer != nullptr && group != nullptr)
        WriteRecords(*world, buffer, QxGetUint32(args, 2), group->BufferIndex(),
                     group->BufferIndex() + group->Count());
}

// ---- Settings ----

void F_GetMaxCount(RValue& r, CInstance*, CInstance*, int32_t, Args) {
    if (PhysicsWorld* w = WorldFor("physics_particle_max_count", &r))
        RValue_SetReal(&r, w->m_pParticles->MaxCount());
}
// The radius is the one length among these settings, so it alone is converted; the others are
// answered as stored.
void F_GetRadius(RValue& r, CInstance*, CInstance*, int32_t, Args) {
    if (PhysicsWorld* w = WorldFor("physics_particle_radius", &r))
        RValue_SetReal(&r, w->m_pParticles->Radius() / w->m_scale);
}
void F_GetDensity(RValue& r, CInstance*, CInstance*, int32_t, Args) {
    if (PhysicsWorld* w = WorldFor("physics_particle_density", &r))
        RValue_SetReal(&r, w->m_pParticles->Density());
}
void F_GetDamping(RValue& r, CInstance*, CInstance*, int32_t, Args) {
    if (PhysicsWorld* w = WorldFor("physics_particle_damping", &r))
        RValue_SetReal(&r, w->m_pParticles->Damping());
}
void F_GetGravityScale(RValue& r, CInstance*, CInstance*, int32_t, Args) {
    if (PhysicsWorld* w = WorldFor("physics_particle_gravity_scale", &r))
        RValue_SetReal(&r, w->m_pParticles->GravityScale());
}
void F_SetMaxCount(RValue&, CInstance*, CInstance*, int32_t, Args a) {
    if (PhysicsWorld* w = WorldFor("physics_particle_set_max_count", nullptr))
        w->m_pParticles->SetMaxCount(QxGetInt32(a, 0));
}
// Mirrors F_GetRadius: 5 room units at a scale of 0.1 are stored as 0.5 and read back as 5.
void F_SetRadius(RValue&, CInstance*, CInstance*, int32_t, Args a) {
    if (PhysicsWorld* w = WorldFor("physics_particle_set_radius", nullptr))
        w->m_pParticles->SetRadius(QxGetFloat(a, 0) * w->m_scale);
}
// Density, like damping and gravity scale below, is handed on without scaling or a range check at
// this level.
void F_SetDensity(RValue&, CInstance*, CInstance*, int32_t, Args a) {
    if (PhysicsWorld* w = WorldFor("physics_particle_set_density", nullptr))
        w->m_pParticles->SetDensity(QxGetFloat(a, 0));
}
void F_SetDamping(RValue&, CInstance*, CInstance*, int32_t, Args a) {
    if (PhysicsWorld* w = WorldFor("physics_particle_set_damping", nullptr))
        w->m_pParticles->SetDamping(QxGetFloat(a, 0));
}
void F_SetGravityScale(RValue&, CInstance*, CInstance*, int32_t, Args a) {
    if (PhysicsWorld* w = WorldFor("physics_particle_set_gravity_scale", nullptr))
        w->m_pParticles->SetGravityScale(QxGetFloat(a, 0));
}

} // namespace

// The sequence of these calls matters: inserting, removing or moving one shifts the place of each
// builtin registered after it.
void Register() {
    Function_Add("physics_particle_create", F_Create, 8, true);
    Function_Add("physics_particle_delete", F_Delete, 1, true);
    Function_Add("physics_particle_delete_region_circle", F_DeleteRegionCircle, 3, true);
    Function_Add("physics_particle_delete_region_box", F_DeleteRegionBox, 4, true);
    Function_Add("physics_particle_delete_region_poly", F_DeleteRegionPoly, 1, true);
    Function_Add("physics_particle_set_flags", F_SetFlags, 2, true);
    Function_Add("physics_particle_set_category_flags", F_SetCategoryFlags, 2, true);
    Function_Add("physics_particle_draw", F_Draw, 4, true);
    Function_Add("physics_particle_draw_ext", F_DrawExt, 9, true);
    Function_Add("physics_particle_count", F_Count, 0, true);
    Function_Add("physics_particle_get_data", F_GetData, 2, true);
    Function_Add("physics_particle_get_data_particle", F_GetDataParticle, 2, true);
    Function_Add("physics_particle_group_begin", F_GroupBegin, 12, true);
    Function_Add("physics_particle_group_circle", F_GroupCircle, 2, true);
    Function_Add("physics_particle_group_box", F_GroupBox, 3, true);
    Function_Add("physics_particle_group_polygon", F_GroupPolygon, 1, true);
    Function_Add("physics_particle_group_add_point", F_GroupAddPoint, 3, true);
    Function_Add("physics_particle_group_end", F_GroupEnd, 0, true);
    Function_Add("physics_particle_group_join", F_GroupJoin, 2, true);
    Function_Add("physics_particle_group_delete", F_GroupDelete, 1, true);
    Function_Add("physics_particle_group_count", F_GroupCount, 1, true);
    Function_Add("physics_particle_group_get_data", F_GroupGetData, 3, true);
    Function_Add("physics_particle_group_get_mass", F_GroupMass, 1, true);
    Function_Add("physics_particle_group_get_inertia", F_GroupInertia, 1, true);
    Function_Add("physics_particle_group_get_centre_x", F_GroupCentreX, 1, true);
    Function_Add("physics_particle_group_get_centre_y", F_GroupCentreY, 1, true);
    Function_Add("physics_particle_group_get_vel_x", F_GroupVelX, 1, true);
    Function_Add("physics_particle_group_get_vel_y", F_GroupVelY, 1, true);
    Function_Add("physics_particle_group_get_ang_vel", F_GroupAngVel, 1, true);
    Function_Add("physics_particle_group_get_x", F_GroupX, 1, true);
    Function_Add("physics_particle_group_get_y", F_GroupY, 1, true);
    Function_Add("physics_particle_group_get_angle", F_GroupAngle, 1, true);
    Function_Add("physics_particle_set_group_flags", F_SetGroupFlags, 2, true);
    Function_Add("physics_particle_get_group_flags", F_GetGroupFlags, 1, true);
    Function_Add("physics_particle_get_max_count", F_GetMaxCount, 0, true);
    Function_Add("physics_particle_get_radius", F_GetRadius, 0, true);
    Function_Add("physics_particle_get_density", F_GetDensity, 0, true);
    Function_Add("physics_particle_get_damping", F_GetDamping, 0, true);
    Function_Add("physics_particle_get_gravity_scale", F_GetGravityScale, 0, true);
    Function_Add("physics_particle_set_max_count", F_SetMaxCount, 1, true);
    Function_Add("physics_particle_set_radius", F_SetRadius, 1, true);
    Function_Add("physics_particle_set_density", F_SetDensity, 1, true);
    Function_Add("physics_particle_set_damping", F_SetDamping, 1, true);
    Function_Add("physics_particle_set_gravity_scale", F_SetGravityScale, 1, true);
}

} // namespace function_physics_particle
