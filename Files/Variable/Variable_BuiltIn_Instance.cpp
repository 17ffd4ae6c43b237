// The instance builtin variables: position and motion, sprite and image state, bounding box, depth and
// layer, alarms, path and time-line state, the physics body's values and the instance's place in
// sequences. Registered before every other row, so that they take the indices from 0. Self is the
// instance in every getter and setter; object-variable access reaches these rows only for instances.
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Convert.h"
#include "Files/Variable/Variable_BuiltIn_Rows.h"
#include "Platform/Timing.h"

using namespace builtin_rows;

namespace {

// The physics getters use this to turn the body's radians into the degrees that scripts read: an
// angle of 1.5707964 gives about 90.
constexpr double kRadiansToDegrees = 180.0 / 3.1415927;

// Self arrives typed as an instance whatever it is (a struct running code as self, say): it is read as
// the object it is until its kind says instance.
const QxObjectBase* AsObject(const CInstance* self) {
    return reinterpret_cast<const QxObjectBase*>(self);
}

// Null counts as not an instance, so callers can pass self on without a test of their own. The
// kind is read through the object header because the instance fields may not be there yet.
bool IsInstance(const CInstance* self) {
    return self != nullptr && AsObject(self)->m_objectKind == OBJECT_KIND_INSTANCE;
}

// The name comes from the instance's own object when that is linked and named, and otherwise from
// the object table by index. Self is read without a null test, so a caller that may have none must
// check first, as Physics_CheckSettable does.
const char* ObjectName(const CInstance* self) {
    if (self->m_pObject != nullptr && self->m_pObject->m_pName != nullptr) return self->m_pObject->m_pName;
    return Object_GetName(self->m_objectIndex);
}

// Scripts get the numbers 1 and 0, not a boolean value. With a mask of several bits, one set bit
// would be enough to give 1.
void Flag(RValue* out, const CInstance* self, uint32_t bit) {
    RValue_SetReal(out, (self->m_instanceFlags & bit) != 0 ? 1.0 : 0.0);
}

} // namespace

// Rows on a value that is not an instance read undefined and refuse writes: these rows read the
// instance's own fields, which other objects do not have.
#define INSTANCE_GETTER(Name)                                                                                \
    static bool GV_##Name##_Body(CInstance* self, int32_t arrayIndex, RValue* out);                          \
    static bool GV_##Name(CInstance* self, int32_t arrayIndex, RValue* out) {                                \
        if (!IsInstance(self)) {                                                                             \
            RValue_SetUndefined(out);                                                                        \
            return true;                                                                                     \
        }                                                                                                    \
        return GV_##Name##_Body(self, arrayIndex, out);                                                      \
    }                                                                                                        \
    static bool GV_##Name##_Body([[maybe_unused]] CInstance* self, [[maybe_unused]] int32_t arrayIndex,      \
                                 [[maybe_unused]] RValue* out)
// The macro ends in the header of the _Body function, so the braces written after a use become
// that body, with self, arrayIndex and value in scope. SV_Name, the function that is registered,
// runs the instance check first; a body can therefore read instance fields at once. Returning
// false is how a setter refuses the write.
#define INSTANCE_SETTER(Name)                                                                                \
    static bool SV_##Name##_Body(CInstance* self, int32_t arrayIndex, const RValue* value);                  \
    static bool SV_##Name(CInstance* self, int32_t arrayIndex, const RValue* value) {                        \
        if (!IsInstance(self)) return false;                                                                 \
        return SV_##Name##_Body(self, arrayIndex, value);                                                    \
    }                                                                                                        \
    static bool SV_##Name##_Body([[maybe_unused]] CInstance* self, [[maybe_unused]] int32_t arrayIndex,      \
                                 [[maybe_unused]] const RValue* value)

// A real read from an instance field.
#define REAL_GETTER(Name, expr)                                                                              \
    INSTANCE_GETTER(Name) {                                                                                  \
        RValue_SetReal(out, double(expr));                                                                   \
        return true;                                                                                         \
    }
// A float field stored as it is.
#define FLOAT_SETTER(Name, field)                                                                            \
    INSTANCE_SETTER(Name) {                                                                                  \
        self->field = FloatNumber(value);                                                                    \
        return true;                                                                                         \
    }
// Gives a row that reads one bit of m_instanceFlags. The setter, where there is one, is written
// separately, because the flags differ in how they turn a number into on or off and in what else
// must change.
#define FLAG_GETTER(Name, bit)                                                                               \
    INSTANCE_GETTER(Name) {                                                                                  \
        Flag(out, self, bit);                                                                                \
        return true;                                                                                         \
    }

// Position and motion.
REAL_GETTER(X, self->m_x)
INSTANCE_SETTER(X) {
    // SetPosition takes both coordinates, so the one that is not being written is passed back
    // unchanged. The move goes through the method and not straight into m_x; the y setter mirrors
    // this.
    self->SetPosition(FloatNumber(value), self->m_y);
    return true;
}
REAL_GETTER(Y, self->m_y)
INSTANCE_SETTER(Y) {
    self->SetPosition(self->m_x, FloatNumber(value));
    return true;
}
REAL_GETTER(XPrevious, self->m_xprevious)
FLOAT_SETTER(XPrevious, m_xprevious)
REAL_GETTER(YPrevious, self->m_yprevious)
FLOAT_SETTER(YPrevious, m_yprevious)
REAL_GETTER(XStart, self->m_xstart)
FLOAT_SETTER(XStart, m_xstart)
REAL_GETTER(YStart, self->m_ystart)
FLOAT_SETTER(YStart, m_ystart)
REAL_GETTER(HSpeed, self->m_hspeed)
INSTANCE_SETTER(HSpeed) {
    // The speed components are written through methods, while their getters read m_hspeed and
    // m_vspeed directly. Direction and speed work the other way round on reading: they are settled
    // first.
    self->SetHSpeed(FloatNumber(value));
    return true;
}
REAL_GETTER(VSpeed, self->m_vspeed)
INSTANCE_SETTER(VSpeed) {
    self->SetVSpeed(FloatNumber(value));
    return true;
}
INSTANCE_GETTER(Direction) {
    // SettleMotion has to run before m_direction is read, since the stored value may lag behind
    // the motion until then. Reading this variable can therefore change the instance.
    self->SettleMotion();
    RValue_SetReal(out, double(self->m_direction));
    return true;
}
INSTANCE_SETTER(Direction) {
    self->SetDirection(float(Number(value)));
    return true;
}
INSTANCE_GETTER(Speed) {
    // The same order as for direction: settle first, then read m_speed. Swapping the two lines
    // could return the speed from before the last change of motion.
    self->SettleMotion();
    RValue_SetReal(out, double(self->m_speed));
    return true;
}
INSTANCE_SETTER(Speed) {
    self->SetSpeed(float(Number(value)));
    return true;
}
REAL_GETTER(Friction, self->m_friction)
FLOAT_SETTER(Friction, m_friction)
REAL_GETTER(Gravity, self->m_gravity)
FLOAT_SETTER(Gravity, m_gravity)
REAL_GETTER(GravityDirection, self->m_gravityDirection)
FLOAT_SETTER(GravityDirection, m_gravityDirection)
FLAG_GETTER(InCollisionTree, INSTANCE_FLAG_IN_COLLISION_TREE)

INSTANCE_GETTER(ObjectIndex) {
    // The index goes out as a typed object reference and not as a plain number, so the reader can
    // tell which kind of asset it names.
    RValue_SetRef(out, REFTYPE_OBJECT, self->m_objectIndex);
    return true;
}

// A plain struct of class "Object" asked for its id reads -1.
static bool GV_Id(CInstance* self, int32_t, RValue* out) {
    const QxObjectBase* object = AsObject(self);
    // Both pointers are tested before the comparison, since strcmp must not be given null. An
    // object without a class name falls through to the instance check.
    if (object != nullptr && object->m_pClassName != nullptr &&
        std::strcmp(object->m_pClassName, "Object") == 0) {
        RValue_SetReal(out, -1.0);
        return true;
    }
    if (!IsInstance(self)) {
        RValue_SetUndefined(out);
        return true;
    }
    RValue_SetRef(out, REFTYPE_INSTANCE, self->m_id);
    return true;
}

// An index outside the alarm array falls back to alarm 0 instead of being refused: -1 and
// INSTANCE_ALARM_COUNT both give 0, while 3 stays 3 when the array is that long. Getter and setter
// share this, so a bad index reads and writes the same alarm.
static int32_t AlarmIndex(int32_t arrayIndex) {
    return arrayIndex >= 0 && arrayIndex < INSTANCE_ALARM_COUNT ? arrayIndex : 0;
}
INSTANCE_GETTER(Alarm) {
    RValue_SetReal(out, self->GetAlarm(AlarmIndex(arrayIndex)));
    return true;
}
INSTANCE_SETTER(Alarm) {
    self->SetAlarm(AlarmIndex(arrayIndex), Saturate32(Number(value)));
    return true;
}

FLAG_GETTER(Solid, INSTANCE_FLAG_SOLID)
INSTANCE_SETTER(Solid) {
    // The two directions are not mirror images. Setting the flag also marks the bounding box and
    // the collision state as out of date, even if the instance was solid already. Clearing it may
    // take the instance out of the collision tree.
    if (RoundFloatNumber(value) != 0) {
        self->m_instanceFlags |= INSTANCE_FLAG_SOLID | INSTANCE_FLAG_BBOX_DIRTY;
        self->MarkCollisionDirty();
        return true;
    }
    self->m_instanceFlags &= ~INSTANCE_FLAG_SOLID;
    // Either of the two bits in 0x28 on the object keeps the instance in the tree after it stops
    // being solid. It also stays when g_CollisionTreeHoldsAll is set. Only when neither holds is
    // it removed.
    bool objectKeeps = self->m_pObject != nullptr && (self->m_pObject->m_flags & 0x28u) != 0;
    if (!g_CollisionTreeHoldsAll && !objectKeeps) self->RemoveFromCollisionTree();
    return true;
}
FLAG_GETTER(Visible, INSTANCE_FLAG_VISIBLE)
INSTANCE_SETTER(Visible) {
    // A number that rounds to 0 clears the flag and any other sets it, so -1 makes the instance
    // visible. The time-line flags further down use a different test.
    SetFlag(&self->m_instanceFlags, INSTANCE_FLAG_VISIBLE, RoundFloatNumber(value) != 0);
    return true;
}
FLAG_GETTER(Managed, INSTANCE_FLAG_MANAGED)
FLAG_GETTER(Persistent, INSTANCE_FLAG_PERSISTENT)
INSTANCE_SETTER(Persistent) {
    SetFlag(&self->m_instanceFlags, INSTANCE_FLAG_PERSISTENT, RoundFloatNumber(value) != 0);
    return true;
}
REAL_GETTER(Depth, self->m_depth)
INSTANCE_SETTER(Depth) {
    float depth = FloatNumber(value);
    // Writing the depth it already has costs nothing and queues nothing, which matters for scripts
    // that assign depth in each step. A changed depth is stored first and the instance is then put
    // on the depth change list.
    if (depth == self->m_depth) return true;
    self->m_depth = depth;
    DepthChangeList_Add(self);
    return true;
}

// Bounding box: brought up to date first when the instance moved or changed since.
static float BBoxEdge(CInstance* self, float CInstance::*edge) {
    if ((self->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) self->ComputeBoundingBox(true);
    return self->*edge;
}
REAL_GETTER(BBoxLeft, BBoxEdge(self, &CInstance::m_bboxLeft))
REAL_GETTER(BBoxRight, BBoxEdge(self, &CInstance::m_bboxRight))
REAL_GETTER(BBoxTop, BBoxEdge(self, &CInstance::m_bboxTop))
REAL_GETTER(BBoxBottom, BBoxEdge(self, &CInstance::m_bboxBottom))

// Sprite and image.
static int32_t SpriteIndexOf(const RValue* value) {
    return QxGetRefBounded(value, 0, REFTYPE_SPRITE, g_Sprites.count,
                           reinterpret_cast<void* const*>(g_Sprites.items), true, false);
}
INSTANCE_GETTER(SpriteIndex) {
    RValue_SetRef(out, REFTYPE_SPRITE, self->m_spriteIndex);
    return true;
}
INSTANCE_SETTER(SpriteIndex) {
    // The change goes through SetSpriteIndex and not into m_spriteIndex, although the getter reads
    // that field directly. Code added here should keep to the method.
    self->SetSpriteIndex(SpriteIndexOf(value));
    return true;
}
REAL_GETTER(ImageIndex, self->GetImageIndex())
INSTANCE_SETTER(ImageIndex) {
    // A new frame number starts a new count, so m_wrappedFrames is cleared with it. This second
    // store is why image_index is registered without an in-place field kind.
    self->m_imageIndex = FloatNumber(value);
    self->m_wrappedFrames = 0.0f;
    return true;
}
INSTANCE_GETTER(ImageSingle) {
    // image_single folds two states into one number: -1 while the image animates, and the current
    // frame when the speed is 0. A NaN speed counts as animating.
    bool animating = self->m_imageSpeed != 0.0f || std::isnan(self->m_imageSpeed);
    RValue_SetReal(out, animating ? -1.0 : double(self->GetImageIndex()));
    return true;
}
INSTANCE_SETTER(ImageSingle) {
    double n = Number(value);
    // A negative number only restarts the animation at speed 1 and leaves the current frame where
    // it is. Zero or more picks that frame and stops: writing 5 stores index 5, clears the wrapped
    // count and sets the speed to 0, after which the getter no longer answers -1.
    if (n < 0.0) {
        self->m_imageSpeed = 1.0f;
        return true;
    }
    self->m_imageIndex = float(n);
    self->m_wrappedFrames = 0.0f;
    self->m_imageSpeed = 0.0f;
    return true;
}
REAL_GETTER(ImageNumber, self->GetImageNumber())

// Sprite size and origin, scaled; 0 without a sprite.
static double SpriteMeasure(const CInstance* self, int32_t CSprite::*measure, float CInstance::*scale) {
    // The check must come before Sprite_Get, whose result is used without a null test.
    if (!Sprite_Exists(self->m_spriteIndex)) return 0.0;
    const CSprite* sprite = Sprite_Get(self->m_spriteIndex);
    return double(sprite->*measure) * double(self->*scale);
}
REAL_GETTER(SpriteWidth, SpriteMeasure(self, &CSprite::m_width, &CInstance::m_imageXScale))
REAL_GETTER(SpriteHeight, SpriteMeasure(self, &CSprite::m_height, &CInstance::m_imageYScale))
REAL_GETTER(SpriteXOffset, SpriteMeasure(self, &CSprite::m_xOrigin, &CInstance::m_imageXScale))
REAL_GETTER(SpriteYOffset, SpriteMeasure(self, &CSprite::m_yOrigin, &CInstance::m_imageYScale))

REAL_GETTER(ImageXScale, self->m_imageXScale)
INSTANCE_SETTER(ImageXScale) {
    // Scale and angle are written through methods, unlike image_speed, which is a bare store. A
    // direct write to the field would skip whatever the method does besides storing.
    self->SetImageXScale(FloatNumber(value));
    return true;
}
REAL_GETTER(ImageYScale, self->m_imageYScale)
INSTANCE_SETTER(ImageYScale) {
    self->SetImageYScale(FloatNumber(value));
    return true;
}
REAL_GETTER(ImageAngle, self->m_imageAngle)
INSTANCE_SETTER(ImageAngle) {
    self->SetImageAngle(FloatNumber(value));
    return true;
}
REAL_GETTER(ImageAlpha, self->m_imageAlpha)
INSTANCE_SETTER(ImageAlpha) {
    self->m_imageAlpha = FloatNumber(value);
    // UpdatePlainDraw takes no arguments and works from the instance, so it has to come after the
    // new alpha is in place. The blend setter keeps the same order.
    self->UpdatePlainDraw();
    return true;
}
// The colour is held as a signed 32-bit integer and read as unsigned, so a value with the top bit
// set does not come out negative: all bits set reads as 4294967295 and not as -1.
REAL_GETTER(ImageBlend, uint32_t(self->m_imageBlend))
INSTANCE_SETTER(ImageBlend) {
    self->m_imageBlend = int32_t(QxGetUint32(value, 0));
    self->UpdatePlainDraw();
    return true;
}
REAL_GETTER(ImageSpeed, self->m_imageSpeed)
FLOAT_SETTER(ImageSpeed, m_imageSpeed)
INSTANCE_GETTER(MaskIndex) {
    RValue_SetRef(out, REFTYPE_SPRITE, self->m_maskIndex);
    return true;
}
INSTANCE_SETTER(MaskIndex) {
    // Takes the same route as sprite_index: the value is turned into an index by SpriteIndexOf and
    // then handed to a method that applies it.
    self->SetMaskIndex(SpriteIndexOf(value));
    return true;
}

// Path and time line: without the block the getters give its defaults as listed per row.
#define BLOCK_GETTER(Name, field, missing)                                                                   \
    REAL_GETTER(Name,                                                                                        \
                self->m_pPathTimeline != nullptr ? double(self->m_pPathTimeline->field) : double(missing))
// Getters test m_pPathTimeline and fall back to a default, but setters go through PathTimeline(),
// whose result is used without a null test: it has to hand back a block even for an instance that
// had none. The value is converted before the block is asked for.
#define BLOCK_FLOAT_SETTER(Name, field)                                                                      \
    INSTANCE_SETTER(Name) {                                                                                  \
        float f = FloatNumber(value);                                                                        \
        self->PathTimeline()->field = f;                                                                     \
        return true;                                                                                         \
    }
// As the float form, but the value is rounded to a whole number first. It serves the fields that
// hold a choice or an index: the path end action and the time-line index.
#define BLOCK_INT_SETTER(Name, field)                                                                        \
    INSTANCE_SETTER(Name) {                                                                                  \
        int32_t i = RoundFloatNumber(value);                                                                 \
        self->PathTimeline()->field = i;                                                                     \
        return true;                                                                                         \
    }
// Written out by hand because the result is a path reference and not a real. Without the block it
// refers to -1, where the path's number rows default to 0 or, for the scale, to 1.
INSTANCE_GETTER(PathIndex) {
    RValue_SetRef(out, REFTYPE_PATH,
                  self->m_pPathTimeline != nullptr ? self->m_pPathTimeline->pathIndex : -1);
    return true;
}
BLOCK_GETTER(PathPosition, pathPosition, 0)
INSTANCE_SETTER(PathPosition) {
    // The two path positions go through methods of the instance, while speed, scale and
    // orientation are plain stores into the block.
    self->SetPathPosition(FloatNumber(value));
    return true;
}
BLOCK_GETTER(PathPositionPrevious, pathPositionPrevious, 0)
INSTANCE_SETTER(PathPositionPrevious) {
    self->SetPathPositionPrevious(FloatNumber(value));
    return true;
}
BLOCK_GETTER(PathSpeed, pathSpeed, 0)
BLOCK_FLOAT_SETTER(PathSpeed, pathSpeed)
BLOCK_GETTER(PathScale, pathScale, 1)
BLOCK_FLOAT_SETTER(PathScale, pathScale)
BLOCK_GETTER(PathOrientation, pathOrientation, 0)
BLOCK_FLOAT_SETTER(PathOrientation, pathOrientation)
BLOCK_GETTER(PathEndAction, pathEndAction, 0)
BLOCK_INT_SETTER(PathEndAction, pathEndAction)
BLOCK_GETTER(TimelineIndex, timelineIndex, -1)
BLOCK_INT_SETTER(TimelineIndex, timelineIndex)
BLOCK_GETTER(TimelinePosition, timelinePosition, -1)
BLOCK_FLOAT_SETTER(TimelinePosition, timelinePosition)
BLOCK_GETTER(TimelineSpeed, timelineSpeed, -1)
BLOCK_FLOAT_SETTER(TimelineSpeed, timelineSpeed)
FLAG_GETTER(TimelineRunning, INSTANCE_FLAG_TIMELINE_RUNNING)
INSTANCE_SETTER(TimelineRunning) {
    // Only numbers that round to more than 0 switch this on, so -1 means off here although it
    // means on for visible, solid and persistent. The flag lives on the instance and not in the
    // block, so it can be read and written before the block exists.
    SetFlag(&self->m_instanceFlags, INSTANCE_FLAG_TIMELINE_RUNNING, RoundNumber(value) > 0);
    return true;
}
FLAG_GETTER(TimelineLoop, INSTANCE_FLAG_TIMELINE_LOOP)
INSTANCE_SETTER(TimelineLoop) {
    SetFlag(&self->m_instanceFlags, INSTANCE_FLAG_TIMELINE_LOOP, RoundNumber(value) > 0);
    return true;
}

// The map is global and self is ignored, so this row has no instance check and reads the same
// whatever self is. The event data row is built the same way.
static bool GV_AsyncLoad(CInstance*, int32_t, RValue* out) {
    RValue_SetRef(out, REFTYPE_DS_MAP, g_AsyncLoadMap);
    return true;
}
static bool GV_EventData(CInstance*, int32_t, RValue* out) {
    RValue_SetRef(out, REFTYPE_DS_MAP, g_EventDataMap);
    return true;
}

// Physics. Rows of the body alone read undefined without a physics object; rows that convert through
// the world's scale also need a current room with a world.
namespace {

constexpr const char kNoBodyMessage[] =
    "Can not set the physics property for object \"%s\", as physics have not been enabled for this object.";
constexpr const char kNoWorldMessage[] =
    "Can not set any physics properties as physics has not been in this room.";

// Gives null both when physics was never enabled for the instance and when its physics object has
// no body. A non-null result therefore also proves that m_pPhysicsObject is set, which the setters
// rely on when they use it without a test.
PhysicsBody* Body(const CInstance* self) {
    return self->m_pPhysicsObject != nullptr ? self->m_pPhysicsObject->m_pBody : nullptr;
}

// Looked up again on each call, never kept, because it follows CurrentRoom. Having no room and
// having a room without physics both give null here; code that must tell them apart tests
// CurrentRoom itself.
PhysicsWorld* World() {
    return CurrentRoom != nullptr ? CurrentRoom->m_pPhysicsWorld : nullptr;
}

// The body for a setter of the body-only group; reports and gives null without one.
PhysicsBody* BodyForSet(const CInstance* self) {
    // The null passes on to the caller after the report, and the caller must return false on it.
    // Nothing has been changed at that point.
    PhysicsBody* body = Body(self);
    if (body == nullptr) QxError(kNoBodyMessage, ObjectName(self));
    return body;
}

// The world-and-body group's setters: *proceed is false when nothing is to be done; the result is then
// the setter's result (true without a room, false after a report).
bool WorldAndBodyForSet(const CInstance* self, bool* proceed) {
    *proceed = false;
    // Without a current room the write is dropped quietly and counts as done. This test has to
    // come before World(), which would give null for this case too and lead to the error below.
    if (CurrentRoom == nullptr) return true;
    if (World() == nullptr) {
        QxError(kNoWorldMessage);
        return false;
    }
    // The body is checked after the world, so an instance that lacks both gets the message about
    // the room. Once this test is passed, the caller may use World(), Body(self) and
    // m_pPhysicsObject without further tests.
    if (Body(self) == nullptr) {
        QxError(kNoBodyMessage, ObjectName(self));
        return false;
    }
    *proceed = true;
    return true;
}

// The factor between speeds per second, which the body holds, and the per-step speeds that the
// phy_speed rows show.
double StepsPerSecond() {
    return GameSpeed_GetFPS();
}

} // namespace

// Open to other files, and looser than the helpers above in one way and stricter in another. It
// asks only for a physics object, not for a body inside it; and a missing room is reported as a
// missing world, where WorldAndBodyForSet stays silent. Self may be null and is then named
// "<undefined>" in the message.
bool Physics_CheckSettable(CInstance* self, bool needsBody, bool needsWorld) {
    if (needsWorld && World() == nullptr) {
        QxError(kNoWorldMessage);
        return false;
    }
    if (needsBody && (self == nullptr || self->m_pPhysicsObject == nullptr)) {
        QxError(kNoBodyMessage, self != nullptr ? ObjectName(self) : "<undefined>");
        return false;
    }
    return true;
}

// The expression is evaluated after the null test, so it can use body freely; it refers to the
// local variable by that name. A missing body reads as undefined and still returns true, because a
// read without physics is not an error, unlike a write.
#define BODY_GETTER(Name, expr)                                                                              \
    INSTANCE_GETTER(Name) {                                                                                  \
        PhysicsBody* body = Body(self);                                                                      \
        if (body == nullptr) {                                                                               \
            RValue_SetUndefined(out);                                                                        \
            return true;                                                                                     \
        }                                                                                                    \
        RValue_SetReal(out, double(expr));                                                                   \
        return true;                                                                                         \
    }
// Adds world to the names the expression may use. It serves the values that need m_scale to get
// from physics units back to room units: with a scale of 0.1, a body at 10 reads as 10 / 0.1 =
// 100.
#define WORLD_BODY_GETTER(Name, expr)                                                                        \
    INSTANCE_GETTER(Name) {                                                                                  \
        PhysicsWorld* world = World();                                                                       \
        PhysicsBody* body = Body(self);                                                                      \
        if (world == nullptr || body == nullptr) {                                                           \
            RValue_SetUndefined(out);                                                                        \
            return true;                                                                                     \
        }                                                                                                    \
        RValue_SetReal(out, double(expr));                                                                   \
        return true;                                                                                         \
    }

BODY_GETTER(PhyRotation, double(body->GetAngle()) * kRadiansToDegrees)
INSTANCE_SETTER(PhyRotation) {
    double degrees = Number(value);
    // Here the body is only a test; the angle itself goes to the physics object, which is known to
    // exist once the body does.
    if (BodyForSet(self) == nullptr) return false;
    self->m_pPhysicsObject->SetAngle(float(degrees));
    return true;
}
WORLD_BODY_GETTER(PhyPositionX, double(body->GetPosition().x) / world->m_scale)
WORLD_BODY_GETTER(PhyPositionY, double(body->GetPosition().y) / world->m_scale)
INSTANCE_SETTER(PhyPositionX) {
    double n = Number(value);
    bool proceed;
    bool result = WorldAndBodyForSet(self, &proceed);
    if (!proceed) return result;
    // Only the written coordinate is scaled. The other comes from the body and is in physics units
    // already, so scaling it as well would move the instance along the axis that was not touched.
    // With a scale of 0.1, writing 100 to x places the body at x = 10 and keeps its y.
    self->m_pPhysicsObject->SetPosition(float(n * World()->m_scale), Body(self)->GetPosition().y);
    return true;
}
INSTANCE_SETTER(PhyPositionY) {
    double n = Number(value);
    bool proceed;
    bool result = WorldAndBodyForSet(self, &proceed);
    if (!proceed) return result;
    self->m_pPhysicsObject->SetPosition(Body(self)->GetPosition().x, float(n * World()->m_scale));
    return true;
}
BODY_GETTER(PhyAngularVelocity, double(body->GetAngularVelocity()) * kRadiansToDegrees)
INSTANCE_SETTER(PhyAngularVelocity) {
    float n = FloatNumber(value);
    if (BodyForSet(self) == nullptr) return false;
    self->m_pPhysicsObject->SetAngularVelocity(n);
    return true;
}
WORLD_BODY_GETTER(PhyLinearVelocityX, double(body->GetLinearVelocity().x) / world->m_scale)
WORLD_BODY_GETTER(PhyLinearVelocityY, double(body->GetLinearVelocity().y) / world->m_scale)

// Velocity setters: factor 1 for metres per second, the game speed for metres per step.
static bool SetVelocityComponent(CInstance* self, const RValue* value, bool isX, bool perStep) {
    double n = Number(value);
    bool proceed;
    bool result = WorldAndBodyForSet(self, &proceed);
    if (!proceed) return result;
    // With a scale of 0.1 and 60 steps per second, writing 2 to phy_speed_x gives 2 * 0.1 * 60 =
    // 12 for the body, and the getter returns 12 / 0.1 / 60 = 2. The same 2 written to
    // phy_linear_velocity_x gives 0.2.
    double metres = n * World()->m_scale * (perStep ? StepsPerSecond() : 1.0);
    // The body takes both components at once, so the present velocity is read first and the axis
    // that is not written is passed back as it was.
    PhysicsVec2 v = Body(self)->GetLinearVelocity();
    if (isX)
        self->m_pPhysicsObject->SetLinearVelocity(float(metres), v.y);
    else
        self->m_pPhysicsObject->SetLinearVelocity(v.x, float(metres));
    return true;
}
INSTANCE_SETTER(PhyLinearVelocityX) {
    return SetVelocityComponent(self, value, true, false);
}
INSTANCE_SETTER(PhyLinearVelocityY) {
    return SetVelocityComponent(self, value, false, false);
}
WORLD_BODY_GETTER(PhySpeedX, double(body->GetLinearVelocity().x) / world->m_scale / StepsPerSecond())
WORLD_BODY_GETTER(PhySpeedY, double(body->GetLinearVelocity().y) / world->m_scale / StepsPerSecond())
INSTANCE_SETTER(PhySpeedX) {
    return SetVelocityComponent(self, value, true, true);
}
INSTANCE_SETTER(PhySpeedY) {
    return SetVelocityComponent(self, value, false, true);
}
BODY_GETTER(PhyAngularDamping, body->GetAngularDamping())
INSTANCE_SETTER(PhyAngularDamping) {
    float n = FloatNumber(value);
    // Damping and the on/off settings below are set on the body itself, where rotation, position
    // and velocity go through the physics object. No world is needed, since nothing is scaled.
    PhysicsBody* body = BodyForSet(self);
    if (body == nullptr) return false;
    body->SetAngularDamping(n);
    return true;
}
BODY_GETTER(PhyLinearDamping, body->GetLinearDamping())
INSTANCE_SETTER(PhyLinearDamping) {
    float n = FloatNumber(value);
    PhysicsBody* body = BodyForSet(self);
    if (body == nullptr) return false;
    body->SetLinearDamping(n);
    return true;
}
BODY_GETTER(PhyBullet, (body->GetFlags() & PHYSICS_BODY_BULLET) != 0 ? 1 : 0)
INSTANCE_SETTER(PhyBullet) {
    // The switches of the body use a threshold and no rounding: exactly 0.5 is off, 1 is on and
    // negative numbers are off. The bullet, fixed rotation and active rows share this test.
    bool on = Number(value) > 0.5;
    PhysicsBody* body = BodyForSet(self);
    if (body == nullptr) return false;
    body->SetBullet(on);
    return true;
}
BODY_GETTER(PhyFixedRotation, (body->GetFlags() & PHYSICS_BODY_FIXED_ROTATION) != 0 ? 1 : 0)
INSTANCE_SETTER(PhyFixedRotation) {
    bool on = Number(value) > 0.5;
    PhysicsBody* body = BodyForSet(self);
    if (body == nullptr) return false;
    body->SetFixedRotation(on);
    return true;
}
BODY_GETTER(PhyActive, (body->GetFlags() & PHYSICS_BODY_ACTIVE) != 0 ? 1 : 0)
INSTANCE_SETTER(PhyActive) {
    bool on = Number(value) > 0.5;
    PhysicsBody* body = BodyForSet(self);
    if (body == nullptr) return false;
    body->SetActive(on);
    return true;
}
BODY_GETTER(PhyMass, body->GetMass())
// About the body's origin: the inertia about the centre moved by the parallel-axis term.
static double InertiaAboutOrigin(const PhysicsBody* body) {
    PhysicsVec2 c = body->GetLocalCentre();
    float mass = body->GetMass();
    return double(mass * (c.x * c.x + c.y * c.y) + body->GetInertiaAboutCentre());
}
BODY_GETTER(PhyInertia, InertiaAboutOrigin(body))
WORLD_BODY_GETTER(PhyComX, double(body->GetWorldCentre().x) / world->m_scale)
WORLD_BODY_GETTER(PhyComY, double(body->GetWorldCentre().y) / world->m_scale)
static double StepSpeed(const PhysicsBody* body, const PhysicsWorld* world) {
    PhysicsVec2 v = body->GetLinearVelocity();
    float perStep = float(StepsPerSecond());
    float x = v.x / world->m_scale / perStep;
    float y = v.y / world->m_scale / perStep;
    return double(std::sqrt(x * x + y * y));
}
WORLD_BODY_GETTER(PhySpeed, StepSpeed(body, world))
BODY_GETTER(PhyDynamic, body->GetType() == PHYSICS_BODY_DYNAMIC ? 1 : 0)
BODY_GETTER(PhyKinematic, body->GetType() == PHYSICS_BODY_KINEMATIC ? 1 : 0)
BODY_GETTER(PhySleeping, (body->GetFlags() & PHYSICS_BODY_AWAKE) == 0 ? 1 : 0)
WORLD_BODY_GETTER(PhyPositionXPrevious, double(self->m_pPhysicsObject->m_previousX) / world->m_scale)
WORLD_BODY_GETTER(PhyPositionYPrevious, double(self->m_pPhysicsObject->m_previousY) / world->m_scale)

INSTANCE_GETTER(PhyCollisionPoints) {
    // Only a world is required here, not a body: an instance without physics in a physics room
    // gets a count and not undefined.
    if (World() == nullptr) {
        RValue_SetUndefined(out);
        return true;
    }
    RValue_SetReal(out, PhysicsContact_CountPoints(self));
    return true;
}

// Contact rows: element i of the current contact. The no-index value reads element 0, as array rows
// do; any other negative index is refused.
enum class ContactPart { PointX, PointY, NormalX, NormalY };
// The four contact rows differ only in which number they want, so they share this and pass their
// script name for the error text. A negative index is refused with false before the world is
// looked at, so it is an error even in a room without physics, where a valid index reads
// undefined.
static bool ContactRow(CInstance* self, int32_t arrayIndex, RValue* out, ContactPart part, const char* name) {
    int32_t i = arrayIndex == ARRAY_INDEX_NONE ? 0 : arrayIndex;
    if (i < 0) {
        QxError("Invalid index passed to %s %d", name, i);
        return false;
    }
    PhysicsWorld* world = World();
    if (world == nullptr) {
        RValue_SetUndefined(out);
        return true;
    }
    float x, y;
    bool normal = part == ContactPart::NormalX || part == ContactPart::NormalY;
    // The world gives x and y together, so the kind of part chooses the query here and the axis is
    // chosen afterwards. Both floats start unset and may be read only when found is true.
    bool found =
        normal ? world->GetCollisionNormal(self, i, &x, &y) : world->GetCollisionPoint(self, i, &x, &y);
    // With an index that has no contact, out is not written and the call still succeeds, so the
    // reader keeps whatever the caller had put there.
    if (found) RValue_SetReal(out, part == ContactPart::PointX || part == ContactPart::NormalX ? x : y);
    return true;
}
INSTANCE_GETTER(PhyCollisionX) {
    return ContactRow(self, arrayIndex, out, ContactPart::PointX, "phy_collision_x");
}
INSTANCE_GETTER(PhyCollisionY) {
    return ContactRow(self, arrayIndex, out, ContactPart::PointY, "phy_collision_y");
}
INSTANCE_GETTER(PhyColNormalX) {
    return ContactRow(self, arrayIndex, out, ContactPart::NormalX, "phy_col_normal_x");
}
INSTANCE_GETTER(PhyColNormalY) {
    return ContactRow(self, arrayIndex, out, ContactPart::NormalY, "phy_col_normal_y");
}

static bool GV_DisplayAA(CInstance*, int32_t, RValue* out) {
    // A fixed answer that depends on no state. Self is ignored, so it reads the same outside an
    // instance.
    RValue_SetReal(out, 0.0);
    return true;
}
static bool GV_DeltaTime(CInstance*, int32_t, RValue* out) {
    // Taken from the global game state as it stands, so all instances that read it between two
    // updates see the same number.
    RValue_SetReal(out, double(g_GameState.deltaTime));
    return true;
}
static bool GV_WebGLEnabled(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, 1.0);
    return true;
}

// Layer: the instance's layer when it is on one that the current room has and that was not made for a
// depth.
INSTANCE_GETTER(Layer) {
    // The reference keeps -1 unless each test below passes: the instance is flagged as being on a
    // layer, the current room knows that id, and the layer is not a dynamic one. An instance on a
    // dynamic layer thus reads -1 although m_layerId holds a real id.
    int32_t id = -1;
    if ((self->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0) {
        const CLayer* layer = Layer_FindByID(CurrentRoom, self->m_layerId);
        if (layer != nullptr && !layer->m_dynamic) id = self->m_layerId;
    }
    RValue_SetRef(out, REFTYPE_LAYER, id);
    return true;
}
INSTANCE_SETTER(Layer) {
    int32_t id = QxGetRefBounded(value, 0, REFTYPE_LAYER, 0, nullptr, true, false);
    // The instance leaves its old layer while m_layerId still names it; the id is replaced only
    // afterwards. Adding comes last, so it is never on two layers through this path.
    Layer_RemoveInstance(CurrentRoom, self);
    self->m_layerId = id;
    CLayer* layer = Layer_FindByID(CurrentRoom, id);
    // If the current room has no layer with that id, the instance has still been taken off its old
    // one and is not put on another. The write returns true all the same.
    if (layer != nullptr) Layer_AddInstance(CurrentRoom, layer, self, 0);
    return true;
}
INSTANCE_GETTER(OnUILayer) {
    // Starts from false, so an instance that is on no layer, or whose layer the current room does
    // not have, reads 0. Unlike the layer row, this one does not leave out dynamic layers.
    bool ui = false;
    if ((self->m_instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0) {
        const CLayer* layer = Layer_FindByID(CurrentRoom, self->m_layerId);
        ui = layer != nullptr && (layer->m_kind == LayerKind_UIView || layer->m_kind == LayerKind_UIGui);
    }
    RValue_SetReal(out, ui ? 1.0 : 0.0);
    return true;
}
FLAG_GETTER(InSequence, INSTANCE_FLAG_IN_SEQUENCE)
INSTANCE_GETTER(SequenceInstance) {
    // The test keeps a null pointer from going out marked as an object; without a sequence the row
    // reads undefined. Otherwise the value is filled in by hand and points at the sequence
    // instance itself, not at a copy.
    if (self->m_pSequenceInstance == nullptr) {
        RValue_SetUndefined(out);
        return true;
    }
    out->pObj = self->m_pSequenceInstance;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}
FLAG_GETTER(DrawnBySequence, INSTANCE_FLAG_DRAWN_BY_SEQUENCE)
INSTANCE_SETTER(DrawnBySequence) {
    SetFlag(&self->m_instanceFlags, INSTANCE_FLAG_DRAWN_BY_SEQUENCE, QxGetBool(value, 0));
    return true;
}

// Name is pasted onto GV_ and SV_, so it must match the name given to the getter and setter macros
// above; a mismatch fails to compile.
#define RW(name, Name) Variable_BuiltIn_Add(name, GV_##Name, SV_##Name, true)
// The null setter is what makes a row read-only. It is used both for values worked out on reading,
// such as the box edges, and for state that is changed by other means.
#define RO(name, Name) Variable_BuiltIn_Add(name, GV_##Name, nullptr, true)
// A row whose getter and setter are the field kind's (Variable_BuiltIn.h), read and stored in place
// by the virtual machine.
#define RWF(name, Name, kind, member) Variable_BuiltIn_AddField(name, GV_##Name, SV_##Name, kind, &CInstance::member)

// Rows are numbered in the order of these calls, x being 0, y 1 and xprevious 2, so a row put in
// the middle shifts the index of all that follow. Code that holds such an index would have to
// change with it.
void Variable_BuiltIn_InitInstance() {
    // x, y, the speeds and the direction have field kinds of their own, because their getters or
    // setters do more than touch one float. Position, for one, has to go through SetPosition.
    RWF("x", X, BUILTIN_FIELD_X, m_x);
    RWF("y", Y, BUILTIN_FIELD_Y, m_y);
    // BUILTIN_FIELD_FLOAT suits only fields whose getter is a bare read and whose setter is a bare
    // store. If one of these setters gains a side effect, the row must change kind too, or the
    // in-place store would skip it.
    RWF("xprevious", XPrevious, BUILTIN_FIELD_FLOAT, m_xprevious);
    RWF("yprevious", YPrevious, BUILTIN_FIELD_FLOAT, m_yprevious);
    RWF("xstart", XStart, BUILTIN_FIELD_FLOAT, m_xstart);
    RWF("ystart", YStart, BUILTIN_FIELD_FLOAT, m_ystart);
    RWF("hspeed", HSpeed, BUILTIN_FIELD_HSPEED, m_hspeed);
    RWF("vspeed", VSpeed, BUILTIN_FIELD_VSPEED, m_vspeed);
    RWF("direction", Direction, BUILTIN_FIELD_DIRECTION, m_direction);
    RWF("speed", Speed, BUILTIN_FIELD_SPEED, m_speed);
    RWF("friction", Friction, BUILTIN_FIELD_FLOAT, m_friction);
    RWF("gravity", Gravity, BUILTIN_FIELD_FLOAT, m_gravity);
    RWF("gravity_direction", GravityDirection, BUILTIN_FIELD_FLOAT, m_gravityDirection);
    RO("in_collision_tree", InCollisionTree);
    RO("object_index", ObjectIndex);
    RO("id", Id);
    RW("alarm", Alarm);
    RW("solid", Solid);
    RW("visible", Visible);
    RO("managed", Managed);
    RW("persistent", Persistent);
    RW("depth", Depth);
    RO("bbox_left", BBoxLeft);
    RO("bbox_right", BBoxRight);
    RO("bbox_top", BBoxTop);
    RO("bbox_bottom", BBoxBottom);
    RW("sprite_index", SpriteIndex);
    // Registered with RW although the value is a float on the instance: the setter also clears the
    // wrapped frame count, which an in-place store of a plain float would not do.
    RW("image_index", ImageIndex);
    RW("image_single", ImageSingle);
    RO("image_number", ImageNumber);
    RO("sprite_width", SpriteWidth);
    RO("sprite_height", SpriteHeight);
    RO("sprite_xoffset", SpriteXOffset);
    RO("sprite_yoffset", SpriteYOffset);
    RW("image_xscale", ImageXScale);
    RW("image_yscale", ImageYScale);
    RW("image_angle", ImageAngle);
    RW("image_alpha", ImageAlpha);
    RW("image_blend", ImageBlend);
    RWF("image_speed", ImageSpeed, BUILTIN_FIELD_FLOAT, m_imageSpeed);
    RW("mask_index", MaskIndex);
    // Read-only, while the path's position, speed, scale and end action can be written.
    RO("path_index", PathIndex);
    RW("path_position", PathPosition);
    RW("path_positionprevious", PathPositionPrevious);
    RW("path_speed", PathSpeed);
    RW("path_scale", PathScale);
    RW("path_orientation", PathOrientation);
    RW("path_endaction", PathEndAction);
    RW("timeline_index", TimelineIndex);
    RW("timeline_position", TimelinePosition);
    RW("timeline_speed", TimelineSpeed);
    RW("timeline_running", TimelineRunning);
    RW("timeline_loop", TimelineLoop);
    RO("async_load", AsyncLoad);
    RO("event_data", EventData);
    // The physics rows are registered for all instances, with or without physics. Whether a body
    // or world exists is decided at each access, so enabling physics later needs no change to the
    // table.
    RW("phy_rotation", PhyRotation);
    RW("phy_position_x", PhyPositionX);
    RW("phy_position_y", PhyPositionY);
    RW("phy_angular_velocity", PhyAngularVelocity);
    RW("phy_linear_velocity_x", PhyLinearVelocityX);
    RW("phy_linear_velocity_y", PhyLinearVelocityY);
    RW("phy_speed_x", PhySpeedX);
    RW("phy_speed_y", PhySpeedY);
    RW("phy_angular_damping", PhyAngularDamping);
    RW("phy_linear_damping", PhyLinearDamping);
    RW("phy_bullet", PhyBullet);
    RW("phy_fixed_rotation", PhyFixedRotation);
    RW("phy_active", PhyActive);
    RO("phy_mass", PhyMass);
    RO("phy_inertia", PhyInertia);
    RO("phy_com_x", PhyComX);
    RO("phy_com_y", PhyComY);
    RO("phy_speed", PhySpeed);
    RO("phy_dynamic", PhyDynamic);
    RO("phy_kinematic", PhyKinematic);
    RO("phy_sleeping", PhySleeping);
    RO("phy_position_xprevious", PhyPositionXPrevious);
    RO("phy_position_yprevious", PhyPositionYPrevious);
    RO("phy_collision_points", PhyCollisionPoints);
    RO("phy_collision_x", PhyCollisionX);
    RO("phy_collision_y", PhyCollisionY);
    RO("phy_col_normal_x", PhyColNormalX);
    RO("phy_col_normal_y", PhyColNormalY);
    // The next three rows do not depend on self; they sit here among the instance rows and take
    // part in the same numbering.
    RO("display_aa", DisplayAA);
    RO("delta_time", DeltaTime);
    RO("webgl_enabled", WebGLEnabled);
    RW("layer", Layer);
    RO("on_ui_layer", OnUILayer);
    RO("in_sequence", InSequence);
    RO("sequence_instance", SequenceInstance);
    RW("drawn_by_sequence", DrawnBySequence);
}

#undef INSTANCE_GETTER
#undef INSTANCE_SETTER
#undef REAL_GETTER
#undef FLOAT_SETTER
#undef FLAG_GETTER
#undef BLOCK_GETTER
#undef BLOCK_FLOAT_SETTER
#undef BLOCK_INT_SETTER
#undef BODY_GETTER
#undef WORLD_BODY_GETTER
#undef RW
#undef RWF
#undef RO
