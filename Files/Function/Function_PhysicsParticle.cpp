// The particle builtins: single particles and regions, flags, the pending group definition and the
// world's group table, group queries, particle data into buffers and the system's settings. Lengths
// and positions cross in room units (x the world's scale on the way in, / on the way out), angles
// in degrees.
#include "Files/Function/Function_PhysicsParticle.h"

#include <cmath>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Error.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Support/Support_DS_Containers.h"

namespace function_physics_particle {
namespace {

constexpr float kPi = 3.14159265358979323846f;
using Args = RValue*;

// The current room's world; without one the builtin's own message (its name and the sentence) and,
// where it returns a value, -1.
PhysicsWorld* WorldFor(const char* name, RValue* result) {
    PhysicsWorld* world = CurrentRoom != nullptr ? CurrentRoom->m_pPhysicsWorld : nullptr;
    if (world != nullptr && world->m_pParticles != nullptr) return world;
    // The result first: the error raiser returns here only when the user ignores the error.
    if (result != nullptr) RValue_SetReal(result, -1.0);
    QxError("%s() The current room does not have a physics world representation", name);
    return nullptr;
}

ParticleColour ColourOf(int32_t colour, float alpha) {
    ParticleColour c;
    c.r = uint8_t(colour & 0xFF);
    c.g = uint8_t((colour >> 8) & 0xFF);
    c.b = uint8_t((colour >> 16) & 0xFF);
    const float a = std::isfinite(alpha) ? std::fmin(std::fmax(alpha, 0.0f), 1.0f) : 0.0f;
    c.a = uint8_t(a * 255.0f);
    return c;
}

bool Finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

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

void F_DeleteRegionCircle(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_delete_region_circle", nullptr);
    if (world == nullptr) return;
    const float s = world->m_scale;
    world->m_pParticles->DestroyParticlesInShape(ParticleShape::MakeCircle(QxGetFloat(args, 2) * s),
                                                 {QxGetFloat(args, 0) * s, QxGetFloat(args, 1) * s}, 0.0f);
}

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
    for (int32_t i = 0; i + 1 < list->Size(); i += 2) {
        const float x = float(RValue_ToReal(list->GetItem(i))),
                    y = float(RValue_ToReal(list->GetItem(i + 1)));
        if (!shape.AddPoint({x * s, y * s})) break;
    }
    world->m_pParticles->DestroyParticlesInShape(shape, {0.0f, 0.0f}, 0.0f);
}

void F_SetFlags(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    if (PhysicsWorld* world = WorldFor("physics_particle_set_flags", nullptr))
        world->m_pParticles->SetFlags(QxGetInt32(args, 0), QxGetUint32(args, 1));
}

void F_SetCategoryFlags(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_set_category_flags", nullptr);
    if (world == nullptr) return;
    const int32_t category = QxGetInt32(args, 0);
    const uint32_t flags = QxGetUint32(args, 1);
    PhysicsParticleSystem& particles = *world->m_pParticles;
    for (int32_t i = 0; i < particles.Count(); ++i)
        if (category == 0 || particles.UserData()[i] == category) particles.SetFlags(i, flags);
}

void F_SetGroupFlags(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_set_group_flags", nullptr);
    if (world == nullptr) return;
    if (ParticleGroup* group = world->ParticleGroupAt(QxGetInt32(args, 0)))
        group->SetGroupFlags(QxGetUint32(args, 1));
}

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
    const float s = world->m_scale;
    const float x = QxGetFloat(args, 2) * s, y = QxGetFloat(args, 3) * s;
    const float angle = QxGetFloat(args, 4) * -kPi / 180.0f;
    const float vx = QxGetFloat(args, 5) * s, vy = QxGetFloat(args, 6) * s;
    const float spin = QxGetFloat(args, 7) * kPi / 180.0f;
    const float strength = QxGetFloat(args, 10);
    // A value the solver cannot take leaves the whole previous definition in place.
    if (!Finite({x, y, angle, vx, vy, spin, strength})) return;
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
    if (w == 0.0f) w = 1.0f;
    if (h == 0.0f) h = 1.0f;
    w = std::fabs(w * world->m_scale);
    h = std::fabs(h * world->m_scale);
    if (!Finite({w, h})) return;
    world->m_pendingGroup.shape = ParticleShape::MakeBox(w, h);
}

void F_GroupPolygon(RValue&, CInstance*, CInstance*, int32_t, Args) {
    if (PhysicsWorld* world = WorldFor("physics_particle_group_polygon", nullptr))
        world->m_pendingGroup.shape = ParticleShape::MakePolygon();
}

void F_GroupAddPoint(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_group_add_point", nullptr);
    if (world == nullptr) return;
    const float x = QxGetFloat(args, 0) * world->m_scale, y = QxGetFloat(args, 1) * world->m_scale;
    if (Finite({x, y})) world->m_pendingGroup.shape.AddPoint({x, y}); // a 33rd point: silently ignored
}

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
    if (ga == nullptr || gb == nullptr || ga == gb) return;
    world->m_pParticles->JoinGroups(ga, gb);
    world->ClearParticleGroupSlot(b);
}

void F_GroupDelete(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsWorld* world = WorldFor("physics_particle_group_delete", nullptr);
    if (world == nullptr) return;
    const int32_t slot = QxGetInt32(args, 0);
    if (ParticleGroup* group = world->ParticleGroupAt(slot)) {
        world->m_pParticles->DestroyGroup(group);
        world->ClearParticleGroupSlot(slot);
    }
}

// ---- Queries ----

void F_Count(RValue& result, CInstance*, CInstance*, int32_t, Args) {
    if (PhysicsWorld* world = WorldFor("physics_particle_count", &result))
        RValue_SetReal(&result, double(world->m_pParticles->Count()));
}

// A group figure: the builtin's own message without a world, 0 for an empty or invalid slot.
template <typename Figure> void GroupQuery(RValue& result, Args args, const char* name, Figure figure) {
    PhysicsWorld* world = WorldFor(name, &result);
    if (world == nullptr) return;
    const ParticleGroup* group = world->ParticleGroupAt(QxGetInt32(args, 0));
    RValue_SetReal(&result, group != nullptr ? double(figure(*world, *group)) : 0.0);
}

void F_GroupCount(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_count",
               [](PhysicsWorld&, const ParticleGroup& g) { return g.Count(); });
}
void F_GroupMass(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_mass",
               [](PhysicsWorld& w, const ParticleGroup& g) { return w.m_pParticles->GroupMass(&g); });
}
void F_GroupInertia(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_inertia",
               [](PhysicsWorld& w, const ParticleGroup& g) { return w.m_pParticles->GroupInertia(&g); });
}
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
void F_GroupAngVel(RValue& r, CInstance*, CInstance*, int32_t, Args a) {
    GroupQuery(r, a, "physics_particle_group_get_ang_vel", [](PhysicsWorld& w, const ParticleGroup& g) {
        return w.m_pParticles->GroupAngularVelocity(&g) * 180.0f / kPi;
    });
}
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
    if (first < 0 || first >= last || last > particles.Count()) return;
    const int32_t position = buffer->Seek(1, 0);
    const float s = world.m_scale;
    RValue v{};
    const auto put = [&](int32_t type, double value) {
        RValue_SetReal(&v, value);
        buffer->Write(type, &v);
    };
    for (int32_t i = first; i < last; ++i) {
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
            put(BUFFER_U32, double(uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b));
        }
        if ((bits & 16) != 0) put(BUFFER_S32, double(particles.UserData()[i]));
    }
    buffer->Seek(0, position);
}

void F_GetData(RValue& result, CInstance*, CInstance*, int32_t, Args args) {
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
    if (buffer != nullptr && index < INT32_MAX)
        WriteRecords(*world, buffer, QxGetUint32(args, 2), index, index + 1);
}

void F_GroupGetData(RValue& result, CInstance*, CInstance*, int32_t, Args args) {
    RValue_SetReal(&result, -1.0);
    PhysicsWorld* world = WorldFor("physics_particle_group_get_data", nullptr);
    if (world == nullptr) return;
    const ParticleGroup* group = world->ParticleGroupAt(QxGetInt32(args, 0));
    IBuffer* buffer = Function_BufferArg(args, 1);
    if (buffer != nullptr && group != nullptr)
        WriteRecords(*world, buffer, QxGetUint32(args, 2), group->BufferIndex(),
                     group->BufferIndex() + group->Count());
}

// ---- Settings ----

void F_GetMaxCount(RValue& r, CInstance*, CInstance*, int32_t, Args) {
    if (PhysicsWorld* w = WorldFor("physics_particle_max_count", &r))
        RValue_SetReal(&r, w->m_pParticles->MaxCount());
}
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
void F_SetRadius(RValue&, CInstance*, CInstance*, int32_t, Args a) {
    if (PhysicsWorld* w = WorldFor("physics_particle_set_radius", nullptr))
        w->m_pParticles->SetRadius(QxGetFloat(a, 0) * w->m_scale);
}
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

void Register() {
    Function_Add("physics_particle_create", F_Create, 8, true);
    Function_Add("physics_particle_delete", F_Delete, 1, true);
    Function_Add("physics_particle_delete_region_circle", F_DeleteRegionCircle, 3, true);
    Function_Add("physics_particle_delete_region_box", F_DeleteRegionBox, 4, true);
    Function_Add("physics_particle_delete_region_poly", F_DeleteRegionPoly, 1, true);
    Function_Add("physics_particle_set_flags", F_SetFlags, 2, true);
    Function_Add("physics_particle_set_category_flags", F_SetCategoryFlags, 2, true);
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
