// Instances: the objects of a room that run events. An instance is a collected object of kind 1 with
// a fixed slot array, its instance id, its object and a flag word; the room keeps the active ones in
// a list, each object keeps a list of its own, and an id map finds any of them by id.
//
// Life of an instance: the room makes it (constructor, physics body, active list, id map, layer),
// scripts change it through the setters, a change of object or activation waits on the deferred lists
// (Instance_Lists.h) for the next removal pass, Instance_Destroy flags it deleted, and the room's
// removal of destroyed instances unlinks and frees it. Whoever frees an instance (the room without
// the collector, the collector, Instance_FreeIdMap at shutdown) frees it once; the release takes it
// off every list it is on. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Instance/Instance_Lists.h"
#include "Files/Value/QxObjectBase.h"
#include "Platform/Hash.h"

class CCode;
class CInstance;
class IBuffer;
class CObject;
class CRoom;
class PhysicsObject;
struct CSkeletonInstance;
struct GCReleaseList;

// A link of an instance into a list that threads through the instances themselves.
struct InstanceLink {
    CInstance* next = nullptr;
    CInstance* prev = nullptr;
    const void* owner = nullptr; // the list the instance is on, null when on none
};

// A link of an instance into one of the collision lists: circular, through a sentinel that the list
// holds, self-linked and without owner while on none.
struct CollisionList;
struct CollisionLink {
    explicit CollisionLink(CInstance* self) : next(this), prev(this), instance(self) {}
    CollisionLink(const CollisionLink&) = delete;
    CollisionLink& operator=(const CollisionLink&) = delete;

    CollisionLink* next;
    CollisionLink* prev;
    CollisionList* owner = nullptr;
    CInstance* instance; // null for a list's sentinel
};
// A collision list: insertion is at the front, so a walk from the front meets the most recently
// queued instance first. An instance is on each list at most once.
struct CollisionList {
    CollisionList() = default;
    CollisionList(const CollisionList&) = delete;
    CollisionList& operator=(const CollisionList&) = delete;

    bool Empty() const { return sentinel.next == &sentinel; }
    CInstance* Front() const { return sentinel.next->instance; }

    CollisionLink sentinel{nullptr};
    int32_t count = 0;
};
// Moves the link to the front of the list (off the list it was on).
void CollisionList_PushFront(CollisionList* list, CollisionLink* link);
// Takes the link off its list; nothing when it is on none.
void CollisionList_Unlink(CollisionLink* link);
// Takes every link off the list.
void CollisionList_Clear(CollisionList* list);

// Instance flags: the whole flag word, one name per bit.
constexpr uint32_t INSTANCE_FLAG_DELETED = 0x1;     // Destroy or CleanUp ran; the room frees it at its next removal
constexpr uint32_t INSTANCE_FLAG_DEACTIVATED = 0x2;
constexpr uint32_t INSTANCE_FLAG_CREATED = 0x4; // its Create event has run
constexpr uint32_t INSTANCE_FLAG_BBOX_DIRTY = 0x8;
constexpr uint32_t INSTANCE_FLAG_VISIBLE = 0x10;
constexpr uint32_t INSTANCE_FLAG_SOLID = 0x20;
constexpr uint32_t INSTANCE_FLAG_PERSISTENT = 0x40;
constexpr uint32_t INSTANCE_FLAG_BEING_DESTROYED = 0x80; // its Destroy event has started: it never runs twice
constexpr uint32_t INSTANCE_FLAG_CARRIED = 0x100; // carried in from the last room; room start clears it
constexpr uint32_t INSTANCE_FLAG_PRECISE_BBOX = 0x200; // the box came from a mask that needs precise tests
constexpr uint32_t INSTANCE_FLAG_ON_LAYER = 0x400; // on a layer (the layer id is valid); also "running a layer script"
constexpr uint32_t INSTANCE_FLAG_TIMELINE_RUNNING = 0x800;
constexpr uint32_t INSTANCE_FLAG_TIMELINE_LOOP = 0x1000;
constexpr uint32_t INSTANCE_FLAG_OUTSIDE_ROOM = 0x2000; // Outside Room was given; cleared on re-entering
constexpr uint32_t INSTANCE_FLAG_PLAIN_DRAW = 0x4000; // unscaled, unrotated, opaque, untinted
constexpr uint32_t INSTANCE_FLAG_IN_COLLISION_TREE = 0x8000;
constexpr uint32_t INSTANCE_FLAG_SEQUENCE_CREATED = 0x10000; // made by a sequence's instance-creation command
constexpr uint32_t INSTANCE_FLAG_IN_SEQUENCE = 0x20000;
constexpr uint32_t INSTANCE_FLAG_OBJECT_CHANGE_PENDING = 0x40000; // on the object-change list
constexpr uint32_t INSTANCE_FLAG_ON_INACTIVE_LIST = 0x80000; // on the room's deactivated list
constexpr uint32_t INSTANCE_FLAG_DEFERRED_DESTROY = 0x100000; // a managed destroy waits for its rollback frame
constexpr uint32_t INSTANCE_FLAG_MANAGED = 0x200000;
constexpr uint32_t INSTANCE_FLAG_DESTROY_PENDING = 0x400000; // a deferred destroy runs Destroy too
constexpr uint32_t INSTANCE_FLAG_SEQUENCE_CONTROLLED = 0x800000; // driven by a sequence (set with 0x20000)
constexpr uint32_t INSTANCE_FLAG_DRAWN_BY_SEQUENCE = 0x1000000; // set at construction
// Set by the layer code from the kind of layer the instance is on: a UI layer, a GUI layer. They pick
// the collision tree the instance's queries search (the GUI one wins), carry the instance into the
// next room with its layer name, keep it out of room-end CleanUp and the view-boundary events, and
// mark it for the mouse tests.
constexpr uint32_t INSTANCE_FLAG_UI_LAYER = 0x2000000;
constexpr uint32_t INSTANCE_FLAG_GUI_LAYER = 0x4000000;
// Any of these takes an instance out of the active ones: every event pass and iteration skips it.
constexpr uint32_t INSTANCE_INACTIVE_MASK =
    INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DEFERRED_DESTROY;
static_assert(INSTANCE_INACTIVE_MASK == 0x100003, "iterations skip 0x100003");
// The flags that keep an instance out when the collision trees are rebuilt (and out of the queries
// that honour the skip mask): the inactive ones and the tree flag, which the rebuild clears before it
// looks. Managed instances join them while a rollback session asks for it.
constexpr uint32_t COLLISION_SKIP_MASK_INITIAL = INSTANCE_INACTIVE_MASK | INSTANCE_FLAG_IN_COLLISION_TREE;
static_assert(COLLISION_SKIP_MASK_INITIAL == 0x108003, "the rebuild skips 0x108003");
// With-blocks take an instance when these flags leave only INSTANCE_FLAG_CREATED: created, and neither
// deleted, deactivated nor waiting to be destroyed.
constexpr uint32_t INSTANCE_WITH_MASK = INSTANCE_INACTIVE_MASK | INSTANCE_FLAG_CREATED;
// Any of these hides an instance from a lookup by id (a deactivated one is still found).
constexpr uint32_t INSTANCE_GONE_MASK = INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEFERRED_DESTROY;
// The flag word of a new instance.
constexpr uint32_t INSTANCE_FLAGS_INITIAL = INSTANCE_FLAG_DRAWN_BY_SEQUENCE;

constexpr int32_t INSTANCE_ALARM_COUNT = 12;

// An instance's path and time-line state, made the first time a setter needs it.
struct CInstancePathTimeline {
    int32_t pathIndex = -1;
    float pathPosition = 0.0f;
    float pathPositionPrevious = 0.0f;
    float pathSpeed = 0.0f;
    float pathScale = 0.0f;
    float pathOrientation = 0.0f;
    int32_t pathEndAction = 0; // 0 stop, 1 restart, 2 continue, 3 reverse
    float pathOriginX = 0.0f;  // the point the path's coordinates are offset by
    float pathOriginY = 0.0f;
    int32_t timelineIndex = -1;
    float timelinePositionPrevious = 0.0f; // where the last time-line step ended
    float timelinePosition = 0.0f;
    float timelineSpeed = 1.0f;
};
static_assert(sizeof(CInstancePathTimeline) == 52, "the path and time-line block is 52 bytes");

// The event pass counter. Every instance keeps the value it had when the instance was made (its
// creation serial); a pass takes the counter's value s and increments it, then passes over instances
// whose serial is greater than s, so an instance made while the pass runs waits for the next pass.
extern int64_t g_EventPassCounter;
inline int64_t EventPass_Next() {
    return g_EventPassCounter++;
}

class CInstance : public QxObjectBase {
public:
    // A registered object of kind 1 with g_ObjectDefaultSlotCount unset slots and the shared
    // "[[Instance]]" prototype, flags 0x1000000, at (x, y) (xstart and xprevious = x, likewise y),
    // bound to its object (RelinkObject; with add it joins the object's lists). When a step throws,
    // what the earlier steps did is undone and the object part is destroyed before the exception
    // goes on.
    CInstance(float x, float y, int32_t id, int32_t objectIndex, bool add);
    // The release (when not done yet), the path block, then the object part.
    ~CInstance() override;

    // The collector's traversal: the object part, then the sequence instance.
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Frees the variables, then deletes the instance.
    void Free(bool flag) override;
    // The collector thread's variant: strings and arrays go on the release list.
    void Clear(bool flag, GCReleaseList* releaseList) override;
    // The collector's sweep releases a dying instance's resources here, on the main thread.
    void ReleaseWeakRefs() override { ReleaseResources(); }
    // Off the deferred lists (and the current room's lists when it is still linked there), the
    // physics body, the collision tree, the object's lists, the skeleton states, the id map entry
    // (when it names this instance), the collector's root set, and every weak reference cleared.
    // Runs once; later calls do nothing.
    void ReleaseResources();

    bool IsActive() const { return (m_instanceFlags & INSTANCE_INACTIVE_MASK) == 0; }
    bool IsGone() const { return (m_instanceFlags & INSTANCE_GONE_MASK) != 0; }
    bool TakesPartInWith() const { return (m_instanceFlags & INSTANCE_WITH_MASK) == INSTANCE_FLAG_CREATED; }
    // Made after the pass numbered s started: the pass leaves it to the next one.
    bool CreatedAfterPass(int64_t s) const { return m_creationSerial > s; }

    // ---- Object membership ----

    // Binds the instance to the object at once: leaves the old object's lists, takes the object's
    // mask, depth, solid, visible, persistent, managed and sprite settings, and with add joins the
    // new object's lists. An index that names no object leaves the instance unbound (object_index as
    // given, -1 stored as 0).
    void RelinkObject(int32_t objectIndex, bool add);
    // An object change that waits for the next removal pass: the instance goes on the object-change
    // list (once) and takes the new object's mask, solid, visible, persistent and sprite settings now
    // (depth and managed stay); a physics body is made again for the new object. Several changes
    // before the pass leave the first object as the one to leave.
    void SetObjectIndex(int32_t objectIndex);
    // The pass's half: leaves the previous object's lists and joins the current object's.
    void LinkToObject();
    // Off the deferred lists, the collision tree and the object's lists; nothing is freed.
    void RemoveFromWorld();

    // ---- Activation ----

    // Clears the deactivated flag; an instance on the room's deactivated list is queued to move back.
    void Activate();
    // Sets the deactivated flag; an instance on the active list is queued to move.
    void Deactivate();
    // Sets or clears the flag without queuing. Each of the three sets both change notices when the
    // flag word changed.
    void SetDeactivated(bool deactivated);

    // ---- Identity and copies ----

    // Stores the id; with updateMap the id map entry moves from the old id to the new one.
    void SetId(int32_t id, bool updateMap);
    // Makes this instance a copy of source: its id, sprite and image state, depth, position and
    // motion, bounding box, object (joining its lists with add), alarms, variables, whole flag word,
    // path block (not its origin), creation codes, skeleton states and layer id. Nothing for null or
    // itself.
    void CopyFrom(const CInstance* source, bool add);

    // ---- Owned resources ----

    // The skeleton state of a skeleton sprite, made on first use; null otherwise.
    CSkeletonInstance* GetSkeleton();
    // True when a skeleton state exists and the sprite is still a skeleton sprite; otherwise frees the
    // states and returns false.
    bool CheckSkeleton();
    CSkeletonInstance* GetCollisionSkeleton() const { return m_pCollisionSkeleton; }
    // The physics body from the object's physics settings, in the room's world; nothing unless the
    // object uses physics, the instance has a sprite and the room a world. A circle whose scales
    // differ, a circle with fewer than 2 points: a script error and no body. No points: a console
    // line and no body.
    void CreatePhysicsBody(CRoom* room);
    // Destroys the body in the room's world, then CreatePhysicsBody when the object uses physics.
    void RecreatePhysicsBody(CRoom* room);

    // ---- Fields ----

    // The setters below store float values. Those with the unchanged-value rule do nothing when the
    // value equals the stored one (a NaN never does, so it always counts as a change). To mark the
    // instance moved is to set INSTANCE_FLAG_BBOX_DIRTY and queue it for a collision-tree refresh
    // (MarkCollisionDirty).

    // Both coordinates; marks moved. Nothing when both are unchanged and there is no skeleton state.
    void SetPosition(float x, float y);
    // One speed component (unchanged-value rule); direction and speed follow.
    void SetHSpeed(float hspeed);
    void SetVSpeed(float vspeed);
    // Wraps into [0, 360) (not snapped); hspeed and vspeed follow.
    void SetDirection(float direction);
    // Unchanged-value rule; hspeed and vspeed follow.
    void SetSpeed(float speed);
    // motion_add: adds speed s in direction d (degrees) to hspeed and vspeed; direction and speed
    // follow.
    void AddMotion(float d, float s);
    // Heads for the point: hspeed and vspeed become the way there (direction follows), then speed is
    // set. Defined with the run commands (Files/Run/Run_Commands_Move.cpp).
    void MoveTowardsPoint(float x, float y, float speed);
    // The two forms of the velocity kept consistent: hspeed and vspeed from speed and direction, or
    // direction and speed from hspeed and vspeed. A computed value within 0.0001 of a whole number
    // becomes that number. Both mark the instance moved. (The second overwrites whatever speed and
    // direction a deferred store left pending; whoever changes hspeed or vspeed settles first.)
    void ComputeComponentsFromSpeed();
    void ComputeSpeedFromComponents();
    // A speed component stored as SetHSpeed and SetVSpeed store it (unchanged-value rule, the
    // instance marked moved), but with direction and speed left to SettleMotion: a script that sets
    // hspeed every step pays for the arctangent only when something reads them. Only a store whose
    // new components decide the direction by themselves is deferred (not both 0 or NaN, where the
    // direction kept is the one before): the settled values are then exactly what the setter would
    // have computed at the store, whatever came between.
    void SetHSpeedDeferred(float hspeed);
    void SetVSpeedDeferred(float vspeed);
    // Brings direction and speed up to date after a deferred store. Every reader of m_direction or
    // m_speed, and every writer of m_hspeed or m_vspeed, calls it first: the builtin getters, the
    // setters above, motion, paths, copies, the save record and the rollback state.
    void SettleMotion() const {
        if (__builtin_expect(m_motionPending, false)) SettleMotionNow();
    }
    // Once per step: friction brings the speed towards 0 without reversing it, then gravity adds its
    // pull to hspeed and vspeed.
    void ApplyFrictionAndGravity();
    // One step along the path: the path position advances by the path speed (scaled by the speed
    // factor of the path at that point), the end action applies at either end, and the instance moves
    // to the new point with hspeed and vspeed set to the move and speed 0. True when an end was
    // reached with a non-zero path speed. Without a path, or with a path of no length, nothing.
    bool AdvancePath();
    // Puts the instance on the path (path_start passes scale 1 and orientation 0): position 0, or 1
    // for a negative speed. Relative: the path's start is where the instance stands. Absolute: the
    // instance moves to the path's point at its starting position and the path keeps its own
    // coordinates. A negative path index only stores it (path_end); a missing path, one without
    // length, or a negative scale leaves path_index -1.
    void StartPath(int32_t path, bool relative, int32_t endAction, float speed, float scale, float orientation);
    // Alarm i; -1 for an index outside 0..11.
    int32_t GetAlarm(int32_t i) const;
    // Sets alarm i; an index outside 0..11 is ignored.
    void SetAlarm(int32_t i, int32_t value);
    // ---- Bounding box and collision tests (Instance_Collision.cpp) ----

    // The box from the mask sprite (the mask, else the sprite), scales, angle and position, in single
    // precision; with the whole-pixel option rounded to whole pixels (ties to even) with right and
    // bottom inclusive. Without a sprite: the point (x, y), and the tree is left alone. Clears the
    // out-of-date flag, sets 0x200 for a per-pixel mask. A NaN or infinite edge raises "Attempting to
    // set Instance id ... with invalid bound ..." and leaves the tree alone; else, with updateTree,
    // the tree entry follows the box (UpdateCollisionEntry).
    void ComputeBoundingBox(bool updateTree);

    // ---- save record (Instance_Save.cpp) ----

    // Appends the instance's record for a game save: its fields, its path and time-line block when it
    // has one, its layer id and its set variables by id. An out-of-date box is recomputed first.
    void SaveToBuffer(IBuffer* buffer);
    // Reads a record written by SaveToBuffer into this instance, which the room code has just made.
    // The object is bound with RelinkObject (its lists joined only with add and when the record is not
    // deactivated); fields are stored as read, without their setters. False, with a console line
    // naming the cause, when the record ends early or holds a value it cannot have (a negative
    // variable id or value count, a count larger than the bytes left): the caller then discards the
    // instance.
    bool LoadFromBuffer(IBuffer* buffer, bool add);
    // Brings the box up to date before a test.
    void PrepareMaskCollision(bool updateTree);
    // The tests: a cheap box test first, then, with precise, the mask sprite's shape (kind 2 rotated
    // rectangle always, kind 1 per-pixel mask only when precise). A deleted or deferred-destroy
    // instance, a missing mask sprite or one without frames answers no.
    bool CollisionPoint(float x, float y, bool precise);
    // Corners in any order.
    bool CollisionRectangle(float x1, float y1, float x2, float y2, bool precise);
    // The ellipse inscribed in the rectangle.
    bool CollisionEllipse(float x1, float y1, float x2, float y2, bool precise);
    bool CollisionLine(float x1, float y1, float x2, float y2, bool precise);
    // a against b; with refreshBoxes the out-of-date boxes are recomputed first. Never an instance
    // with itself.
    static bool CollisionInstance(CInstance* a, CInstance* b, bool refreshBoxes);
    // The mask sprite's index: mask_index when set, else sprite_index.
    int32_t MaskSpriteIndex() const { return m_maskIndex >= 0 ? m_maskIndex : m_spriteIndex; }
    // The sprite (unchanged-value rule). The skeleton state goes (a skeleton sprite makes a new one),
    // the frame count seen and the wrapped frames are forgotten, an image index whose whole part is
    // not below the new frame count (0 without a sprite) starts again at 0; marks moved.
    void SetSpriteIndex(int32_t index);
    // SetSpriteIndex for an existing sprite; otherwise raises "Setting instance to non-existing sprite:
    // <index>". Defined with the run commands (Files/Run/Run_Commands_Instance.cpp).
    void SetSpriteChecked(int32_t index);
    // The collision mask (unchanged-value rule); marks moved.
    void SetMaskIndex(int32_t index);
    // image_index; a sprite whose frames come from a sequence also moves its head to that frame.
    void SetImageIndex(float frame);
    // image_index (0 for an object that is no instance). With a skeleton state the index is scaled
    // with the animation's length in frames when that changed since it was last seen.
    float GetImageIndex();
    // The frame count of the sprite, 0 without one. A skeleton sprite counts its track-0 animation in
    // frames at the game speed (or at the sprite's own speed when that is per second), 0 without one.
    float GetImageNumber() const;
    // The scales and angle (unchanged-value rule): the plain-drawing flag is recomputed; marks moved.
    void SetImageXScale(float scale);
    void SetImageYScale(float scale);
    // A NaN raises "Attempting to set image angle to NaN" and, when the error returns, is stored.
    void SetImageAngle(float angle);
    // Sets or clears the plain-draw flag from scales, angle, alpha and blend.
    void UpdatePlainDraw();
    // Store the value clamped to [0, 1], making the path and time-line block when missing.
    void SetPathPosition(float position);
    void SetPathPositionPrevious(float position);
    // The path and time-line block, made with its defaults when missing.
    CInstancePathTimeline* PathTimeline();
    // When the instance can be in a collision tree (its object has Collision events or was queried,
    // it is solid, or the trees hold every instance) it moves to the front of g_CollisionDirtyList;
    // when its object has Collision events it moves to the front of g_CollisionEventList too.
    void MarkCollisionDirty();
    // Brings the tree entry in line with the box after a box computation (Collision_Trees.cpp);
    // old is the box before it (left, top, right, bottom).
    void UpdateCollisionEntry(float oldLeft, float oldTop, float oldRight, float oldBottom);
    bool IsCollisionDirty() const { return m_dirtyLink.owner != nullptr; }
    bool IsQueuedForCollisionEvents() const { return m_eventLink.owner != nullptr; }
    // Marks the instance moved: the bounding box is out of date and MarkCollisionDirty.
    void MarkMoved();
    // Takes the instance's entry out of its collision tree (found under its box, else anywhere in
    // the tree) and the instance off both collision lists (Collision_Trees.cpp).
    void RemoveFromCollisionTree();
    // The guarded dispatch of the event (type, subtype) of the object with that index to target. A
    // target that is not an instance raises "Attempt to dispatch event on non-instance object" and
    // gets nothing. Nothing without a current room. CleanUp runs only after the instance's Create and
    // while the error flag is clear. Unless forced, while a room change is pending only a persistent
    // instance or one in a persistent room gets Create, Destroy, Alarm, Other and Pre-Create events.
    // True when the event was dispatched. A script exception travels on to the caller. Defined with
    // the event dispatcher (Files/Run/Run_Event.cpp).
    static bool PerformEvent(QxObjectBase* target, CInstance* other, int32_t objectIndex, int32_t type,
                             int32_t subtype, bool forced);

    int64_t m_creationSerial = g_EventPassCounter;
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_xprevious = 0.0f;
    float m_yprevious = 0.0f;
    float m_xstart = 0.0f;
    float m_ystart = 0.0f;
    // While m_motionPending these two are out of date with hspeed and vspeed (SettleMotion).
    mutable float m_direction = 0.0f;
    mutable float m_speed = 0.0f;
    float m_friction = 0.0f;
    float m_gravityDirection = 270.0f;
    float m_gravity = 0.0f;
    float m_hspeed = 0.0f;
    float m_vspeed = 0.0f;
    float m_imageXScale = 1.0f;
    float m_imageYScale = 1.0f;
    float m_imageAngle = 0.0f;
    float m_imageAlpha = 1.0f;
    float m_imageSpeed = 1.0f;
    float m_imageIndex = 0.0f;
    float m_wrappedFrames = 0.0f; // frames the animation wrapped by since image_index was last written
    float m_sequenceTime = 0.0f;  // the head of a sequence-driven sprite, in sequence frames
    float m_sequenceTimePrevious = 0.0f;
    float m_animationSpeedFactor = 1.0f; // scales the advance of a sequence-driven sprite
    float m_depth = 0.0f;
    float m_bboxLeft = 0.0f;
    float m_bboxTop = 0.0f;
    float m_bboxRight = 0.0f;
    float m_bboxBottom = 0.0f;
    float m_frameCountSeen = -1.0f; // the frame count image_index was last scaled for; -1 after a sprite change
    int32_t m_id = 0;
    int32_t m_objectIndex = -1;
    int32_t m_spriteIndex = -1;
    int32_t m_maskIndex = -1;
    int32_t m_layerId = -1;
    int32_t m_imageBlend = 0xFFFFFF;
    int32_t m_collisionPassStamp = -1; // the last collision pass that searched with this instance
    int16_t m_mouseOverState = 2;      // last mouse test (1 over, 2 not) and, above, the bits it changed
    int32_t m_alarms[INSTANCE_ALARM_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    CInstancePathTimeline* m_pPathTimeline = nullptr; // owned; null until needed
    PhysicsObject* m_pPhysicsObject = nullptr;        // owned; null without physics
    CSkeletonInstance* m_pSkeleton = nullptr;          // owned; the sprite's skeleton state, made on demand
    CSkeletonInstance* m_pCollisionSkeleton = nullptr; // owned; the mask sprite's skeleton state
    QxObjectBase* m_pSequenceInstance = nullptr;      // the sequence instance it belongs to, or null
    bool m_released = false;                          // ReleaseResources has run
    mutable bool m_motionPending = false;             // a deferred hspeed or vspeed store awaits SettleMotion
    CObject* m_pObject = nullptr;                     // null while no object is bound
    CObject* m_pPreviousObject = nullptr;             // the object to leave at the next relink, or null
    CCode* m_pCreationCode = nullptr;                 // its room record's creation code, or null
    CCode* m_pPreCreateCode = nullptr;                // its room record's pre-create code, or null
    uint32_t m_instanceFlags = INSTANCE_FLAGS_INITIAL;
    int64_t m_destroyFrame = -1;      // the rollback frame a deferred destroy was stamped with
    CInstance* m_pRoomNext = nullptr; // the room's active or deactivated list
    CInstance* m_pRoomPrev = nullptr;
    InstanceLink m_withLink; // the virtual machine's set of instances a with-block gathers
    CollisionLink m_dirtyLink{this}; // on g_CollisionDirtyList
    CollisionLink m_eventLink{this}; // on g_CollisionEventList

private:
    // Direction and speed from hspeed and vspeed, as ComputeSpeedFromComponents computes them, without
    // marking the instance moved (the deferred store did).
    void SettleMotionNow() const;
};

// The first object a with-target selects: -1 self, -2 other, -3 the first active instance of the room,
// -5 the global object, an instance id of 100000 or more that instance unless it is deleted or waiting
// to be destroyed, any other value from 0 the first active instance of that object or of an object
// inheriting from it; null when there is none. Defined with the variable access, which names targets
// through it.
QxObjectBase* Instance_FindFirstForTarget(QxObjectBase* self, QxObjectBase* other, int32_t target);

// The depth to draw a tile at for the object running the drawing: an instance's own depth (the float
// the builtin variable `depth` reads), else (a struct, the global object, none) the current draw
// depth.
float Tile_GetDepthOrDefault(const QxObjectBase* object);

// The instance id map: id -> instance. The room enters each new instance; SetId moves an entry;
// Instance_FreeIdMap empties it at shutdown.
CHashMap<CInstance*>& InstanceIdTable();
// Enters the instance under its id (replacing an entry for that id).
void InstanceIdMap_Add(CInstance* instance);
void InstanceIdMap_Remove(int32_t id);
// The instance with that id whatever its flags, or null.
CInstance* InstanceIdMap_Find(int32_t id);
// Forgets every entry (the instances are not deleted).
void InstanceIdMap_Clear();
// At shutdown: deletes every instance still in the map (each leaves the collector's roots first),
// then leaves the map empty.
void Instance_FreeIdMap();

// Set when an instance is activated, deactivated or destroyed; the region builtins read and clear them.
extern bool g_ActiveInstanceChanged;
extern bool g_InactiveInstanceChanged;

// Destroys the instance, the one road by which scripts and commands destroy one. Nothing for null. A
// target that is not an instance: "not an instance". A managed instance while the rollback guard is
// up: "Unable to destroy managed object during draw or destroy event and before the rollback start
// event.". A deleted or deactivated instance is left alone. A managed instance, unless forced, while
// a rollback session runs is only stamped for destruction at the current rollback frame (once).
// Otherwise Instance_DestroyNow.
void Instance_Destroy(QxObjectBase* target, bool runDestroyEvent, bool force);
// The destroy itself, shared with the run commands: with runDestroyEvent, the Destroy then the CleanUp
// event (once: a second call finds 0x80 set and does nothing); without, CleanUp only. Whatever way
// an event's script error leaves, the instance ends flagged deleted and counted, with the change
// notice of the list it is on set.
void Instance_DestroyNow(CInstance* instance, bool runDestroyEvent);
// Takes the instance off the activation-change, depth-change and object-change lists (the others
// keep their order); one that was on the activation-change list also leaves the current room's
// lists (only the list it is on). Nothing for null.
void Instance_RemoveFromLists(CInstance* instance);

// The instances whose tree entry must be refreshed before the next search, and those whose box is
// searched for Collision events in the next collision pass.
extern CollisionList g_CollisionDirtyList;
extern CollisionList g_CollisionEventList;
// Set once a collision query over all instances ran: every instance of the room then belongs in the
// trees. Cleared when a room is prepared.
extern bool g_CollisionTreeHoldsAll;
