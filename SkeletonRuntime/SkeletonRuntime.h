// The skeletal-animation runtime: reads a skeleton's JSON text and its texture-atlas text, poses the
// skeleton (bones, slots, attachments), plays animations on tracks with mixing and events, and gives
// the bounding polygons and the clipped triangles that drawing and collisions use. It includes only
// Platform/ and json-c; the runtime reaches the textures and files it needs through
// g_SkeletonRuntimeCalls, which the skeleton-sprite code installs.
//
// Ownership: every object made by a *_create call is freed by its *_dispose call, which also frees
// what the object owns (said at each type). Every block comes from the memory manager. Readers hand
// back null on bad input with an error text; nothing they built is kept.
//
// Threads: readers and posing touch only the objects they are given, so that separate skeletons can
// be read and posed on separate threads; the one process-wide value is the y-down switch.
#pragma once

#include <cstdint>

struct SkAtlasPage;

// Calls up into the layer that owns textures and files. A null entry: pages get no renderer object
// (SkeletonAtlasPage_CreateTexture) or keep theirs (SkeletonAtlasPage_DisposeTexture); files cannot
// be read (SkeletonRuntime_ReadFile).
struct SkeletonRuntimeCalls {
    // Called once per atlas page, in file order, after the page's own lines were read; path is the
    // atlas directory joined with the page name. May set the page's rendererObject, width and height.
    void (*SkeletonAtlasPage_CreateTexture)(SkAtlasPage* page, const char* path);
    // Called once per page by SkAtlas_dispose.
    void (*SkeletonAtlasPage_DisposeTexture)(SkAtlasPage* page);
    // Reads a whole file into a block the caller frees with QX_FREE; null when it cannot be read.
    char* (*SkeletonRuntime_ReadFile)(const char* path, int32_t* length);
};
extern SkeletonRuntimeCalls g_SkeletonRuntimeCalls;

// Reading errors of the atlas: "atlas: <what> at line %d".
struct SkError {
    char text[256];
};

// ---- Colour -------------------------------------------------------------------------------------
struct SkColour {
    float r, g, b, a;
};
void SkColour_set(SkColour* colour, float r, float g, float b, float a);
// Each channel into [0, 1].
void SkColour_clamp(SkColour* colour);
void SkColour_copy(SkColour* to, const SkColour* from);

// ---- Atlas --------------------------------------------------------------------------------------
struct SkAtlas;

struct SkAtlasPage {
    SkAtlas* atlas;
    char* name;
    int32_t width, height;
    bool pma;
    void* rendererObject; // set by the page hook; released by the dispose hook
    SkAtlasPage* next;    // the next page in file order
};

struct SkAtlasRegion {
    char* name;
    int32_t x, y, width, height; // the packed image on its page (width, height unrotated)
    float u, v, u2, v2;          // texture coordinates of the packed rectangle
    int32_t degrees;             // 0, 90, 180 or 270: how the image lies on the page
    bool rotate;                 // degrees is 90 or 270: the packed rectangle is height x width
    int32_t offsetX, offsetY;    // the packed image inside the original (whitespace stripped)
    int32_t originalWidth, originalHeight;
    int32_t index;
    SkAtlasPage* page;
    SkAtlasRegion* next;
};

// Pages and regions in file order. Owns both lists.
struct SkAtlas {
    SkAtlasPage* pages;
    SkAtlasRegion* regions;
    int32_t pageCount, regionCount;
    void* rendererObject;
};

// Reads an atlas text: pages (a name line after a blank line or at the start, then its "key: value"
// lines) and regions (a name line, then keys bounds/offsets/rotate/index, or the older
// xy/size/orig/offset). The page hook is called once per page with directory + page name. Null on a
// malformed text, with the reason in error when given; pages already given to the hook are then
// disposed through the dispose hook.
SkAtlas* SkAtlas_create(const char* text, int32_t length, const char* directory, void* rendererObject,
                        SkError* error = nullptr);
// Reads the atlas file through SkeletonRuntime_ReadFile; the directory is the path's own.
SkAtlas* SkAtlas_createFromFile(const char* path, void* rendererObject, SkError* error = nullptr);
// Calls the dispose hook once per page, then frees everything.
void SkAtlas_dispose(SkAtlas* atlas);
SkAtlasRegion* SkAtlas_findRegion(const SkAtlas* atlas, const char* name);
// Appends an empty page named name (width and height 0) to the atlas's pages; no hook is called.
SkAtlasPage* SkAtlasPage_create(SkAtlas* atlas, const char* name);
// Appends a zeroed region to the atlas's regions; the caller names and places it (SkAtlasRegion_setName).
SkAtlasRegion* SkAtlasRegion_create(SkAtlas* atlas);
void SkAtlasRegion_setName(SkAtlasRegion* region, const char* name);
// An empty atlas, for private atlases made at run time.
SkAtlas* SkAtlas_createEmpty(void* rendererObject);

// ---- Data ---------------------------------------------------------------------------------------
struct SkBoneData {
    int32_t index;
    char* name;
    SkBoneData* parent;
    float length, x, y, rotation, scaleX, scaleY, shearX, shearY;
};

enum SkBlendMode : int32_t {
    SK_BLEND_NORMAL = 0,
    SK_BLEND_ADDITIVE = 1,
    SK_BLEND_MULTIPLY = 2,
    SK_BLEND_SCREEN = 3
};

struct SkSlotData {
    int32_t index;
    char* name;
    SkBoneData* boneData;
    SkColour colour;
    SkColour* darkColour; // null when the slot has no dark colour
    char* attachmentName; // the setup attachment, or null
    SkBlendMode blendMode;
};

struct SkEventData {
    char* name;
    int32_t intValue;
    float floatValue;
    char* stringValue;
};

// An event key's record (qxEvent.cpp). stringValue is owned.
struct SkEvent {
    const SkEventData* data;
    float time;
    int32_t intValue;
    float floatValue;
    char* stringValue;
};
// A zeroed record with its data and time; freed by SkEvent_dispose.
SkEvent* SkeletonEvent_Create(const SkEventData* eventData, float time);
void SkEvent_dispose(SkEvent* event);

// ---- Attachments --------------------------------------------------------------------------------
enum SkAttachmentType : int32_t {
    SK_ATTACHMENT_REGION = 0,
    SK_ATTACHMENT_BOUNDING_BOX = 1,
    SK_ATTACHMENT_MESH = 2,
    SK_ATTACHMENT_POINT = 3,
    SK_ATTACHMENT_CLIPPING = 4,
};

// Shared by skins: each skin entry holds a reference, as does whoever made it.
struct SkAttachment {
    char* name;
    SkAttachmentType type;
    int32_t refCount;
};
// Drops one reference; the last frees the attachment.
void SkAttachment_dispose(SkAttachment* attachment);

// Corner order of offset, uvs and world vertices: bottom-left, upper-left, upper-right, bottom-right.
struct SkRegionAttachment {
    SkAttachment super;
    char* path;
    float x, y, rotation, scaleX, scaleY, width, height;
    SkColour colour;
    float offset[8]; // the corners in the bone's space (SkRegionAttachment_updateOffset)
    float uvs[8];
    void* rendererObject; // the atlas region
};
// Recomputes offset from the transform fields and the region's whitespace.
void SkRegionAttachment_updateOffset(SkRegionAttachment* region);
// Sets uvs from the region's texture coordinates and rotation.
void SkRegionAttachment_setUVs(SkRegionAttachment* attachment, const SkAtlasRegion* region);
struct SkBone;
struct SkSlot;
// Writes the four corners (x, y pairs) from index offset, stride floats apart.
void SkRegionAttachment_computeWorldVertices(const SkRegionAttachment* region, const SkBone* bone,
                                             float* worldVertices, int32_t offset, int32_t stride);

// Meshes, bounding boxes and clipping polygons. bones null: vertices are x, y pairs in the slot's bone.
// Otherwise per vertex bones holds n, then n bone indices; vertices holds x, y, weight per bone.
struct SkVertexAttachment {
    SkAttachment super;
    int32_t bonesCount;
    int32_t* bones;
    int32_t verticesCount;
    float* vertices;
    int32_t worldVerticesLength; // 2 x the number of vertices
};
// Writes count floats of world vertices from start (both even) into out from offset, stride floats
// apart per vertex.
void SkVertexAttachment_computeWorldVertices(const SkVertexAttachment* attachment, const SkSlot* slot,
                                             int32_t start, int32_t count, float* out, int32_t offset,
                                             int32_t stride);

struct SkMeshAttachment {
    SkVertexAttachment super;
    char* path;
    float* regionUVs; // worldVerticesLength floats, 0..1 in the region
    float* uvs;       // on the page (SkMeshAttachment_updateUVs)
    int32_t trianglesCount;
    uint16_t* triangles;
    int32_t hullLength;
    float width, height;
    SkColour colour;
    void* rendererObject; // the atlas region
};
void SkMeshAttachment_updateUVs(SkMeshAttachment* mesh);

struct SkBoundingBoxAttachment {
    SkVertexAttachment super;
};

struct SkSlotData;
struct SkClippingAttachment {
    SkVertexAttachment super;
    SkSlotData* endSlot; // clipping ends after this slot; null: at the skeleton's end
};

struct SkPointAttachment {
    SkAttachment super;
    float x, y, rotation;
};
void SkPointAttachment_computeWorldPosition(const SkPointAttachment* point, const SkBone* bone, float* x,
                                            float* y);

// Makes attachments whose regions come from an atlas.
struct SkSkin;
struct SkAttachmentLoader {
    SkAtlas* atlas;
    SkError error;
};
SkAttachmentLoader* SkAttachmentLoader_create(SkAtlas* atlas);
void SkAttachmentLoader_dispose(SkAttachmentLoader* loader);
// Region and mesh attachments take the atlas region named path (name when null): null with an error
// when the atlas has none. The result holds one reference, the caller's.
SkAttachment* SkAttachmentLoader_createAttachment(SkAttachmentLoader* loader, SkSkin* skin,
                                                  SkAttachmentType type, const char* name, const char* path);

// ---- Skin ---------------------------------------------------------------------------------------
struct SkSkinEntry {
    int32_t slotIndex;
    char* name;
    SkAttachment* attachment;
};

// Owns its entries (each holds a reference to its attachment).
struct SkSkin {
    char* name;
    int32_t entriesCount, entriesCapacity;
    SkSkinEntry* entries;
};
SkSkin* SkSkin_create(const char* name);
void SkSkin_dispose(SkSkin* skin);
// Replaces the entry for (slot, name), or adds it; takes a reference to attachment.
void SkSkin_setAttachment(SkSkin* skin, int32_t slotIndex, const char* name, SkAttachment* attachment);
SkAttachment* SkSkin_getAttachment(const SkSkin* skin, int32_t slotIndex, const char* name);
// Copies every entry of other into skin (sharing the attachments).
void SkSkin_addSkin(SkSkin* skin, const SkSkin* other);

// ---- Animation ----------------------------------------------------------------------------------
enum SkTimelineType : int32_t {
    SK_TIMELINE_ROTATE = 0,
    SK_TIMELINE_TRANSLATE = 1,
    SK_TIMELINE_SCALE = 2,
    SK_TIMELINE_SHEAR = 3,
    SK_TIMELINE_ATTACHMENT = 4,
    SK_TIMELINE_COLOUR = 5,
    SK_TIMELINE_TWO_COLOUR = 6,
    SK_TIMELINE_DRAW_ORDER = 7,
    SK_TIMELINE_EVENT = 23,
};

enum SkCurveType : uint8_t { SK_CURVE_LINEAR = 0, SK_CURVE_STEPPED = 1, SK_CURVE_BEZIER = 2 };

// The curve from one key to the next, for one value; the control points are absolute (time, value).
struct SkCurve {
    SkCurveType type;
    float cx1, cy1, cx2, cy2;
};

// Keys in time order. frames holds frameCount x frameEntries floats: the time, then the values (rotate 1,
// translate/scale/shear 2, colour 4, two-colour 7). curves holds frameCount x (frameEntries - 1).
// Attachment keys keep a name per key; draw-order keys a slot order (or null: setup order); event
// keys an event record. index is the bone or slot the timeline drives.
struct SkTimeline {
    SkTimelineType type;
    int32_t index;
    int32_t frameCount, frameEntries;
    float* frames;
    SkCurve* curves;
    char** attachmentNames;
    int32_t** drawOrders;
    SkEvent** events;
};

struct SkAnimation {
    char* name;
    float duration;
    int32_t timelinesCount;
    SkTimeline** timelines; // owned
    // What the timelines drive, sorted (SkAnimation_indexProperties), so that a mix finds at once
    // whether the animation it goes to keys a property too.
    int32_t propertiesCount;
    int64_t* properties;
};
// Fills properties from the timelines; the reader calls it once an animation is read.
void SkAnimation_indexProperties(SkAnimation* animation);

// How a timeline's value meets what the slot or bone holds: from the setup pose (the first layer), or
// from the current value (layers above, and mixing).
enum SkMixBlend : int32_t { SK_MIX_SETUP = 0, SK_MIX_REPLACE = 1 };

// Event records collected by SkAnimation_apply (not owned: they belong to the animation's keys).
struct SkEventList {
    SkEvent** items;
    int32_t count, capacity;
};
void SkEventList_free(SkEventList* list);

// Poses the skeleton at time (seconds of the animation's track; looping wraps it at the duration);
// alpha 1 sets the keyed values, below 1 moves toward them. When events is given, each event key
// whose time is crossed in (lastTime, time] is appended once per crossing (lastTime below 0: before
// the start).
void SkAnimation_apply(const SkAnimation* animation, struct SkSkeleton* skeleton, float lastTime, float time,
                       bool loop, SkEventList* events, float alpha, SkMixBlend blend);
// Moves every property the animation keys, and other does not (null: none), toward the setup pose.
void SkAnimation_fadeToSetup(const SkAnimation* animation, const SkAnimation* other,
                             struct SkSkeleton* skeleton, float alpha);
// The timeline's value at time for value index v (0 based), curves applied.
float SkTimeline_valueAt(const SkTimeline* timeline, float time, int32_t v);

// ---- Skeleton data ------------------------------------------------------------------------------
// Owns bones, slots, skins, events and animations.
struct SkSkeletonData {
    char* version;
    float x, y, width, height;
    int32_t bonesCount;
    SkBoneData** bones;
    int32_t slotsCount;
    SkSlotData** slots;
    int32_t skinsCount;
    SkSkin** skins;
    SkSkin* defaultSkin;
    int32_t eventsCount;
    SkEventData** events;
    int32_t animationsCount;
    SkAnimation** animations;
};
void SkSkeletonData_dispose(SkSkeletonData* data);
SkBoneData* SkSkeletonData_findBone(const SkSkeletonData* data, const char* name);
SkSlotData* SkSkeletonData_findSlot(const SkSkeletonData* data, const char* name);
int32_t SkSkeletonData_findSlotIndex(const SkSkeletonData* data, const char* name);
SkSkin* SkSkeletonData_findSkin(const SkSkeletonData* data, const char* name);
SkEventData* SkSkeletonData_findEvent(const SkSkeletonData* data, const char* name);
SkAnimation* SkSkeletonData_findAnimation(const SkSkeletonData* data, const char* name);

// ---- JSON reader --------------------------------------------------------------------------------
// Reads skeleton data in the editor's JSON export layout. Features this runtime does not play (IK,
// transform, path and physics constraints, deform timelines, linked meshes, sequences, inherit modes
// other than normal) are read past and named once each in warnings.
struct SkSkeletonJson {
    SkAttachmentLoader* attachmentLoader;
    // The last read's failure, or null: a JSON syntax error or a cut text gives "... at byte %d";
    // anything else names the element and field ("bone \"arm\": \"x\" is out of range").
    char* error;
    int32_t warningsCount;
    char** warnings;
};
SkSkeletonJson* SkSkeletonJson_create(SkAtlas* atlas);
void SkSkeletonJson_dispose(SkSkeletonJson* json);
// Reads the JSON value at the start of text; whatever follows it (the atlas text, in game data) is
// not read. Null on failure with json->error set.
SkSkeletonData* SkSkeletonJson_readSkeletonData(SkSkeletonJson* json, const char* text, int32_t length);
SkSkeletonData* SkSkeletonJson_readSkeletonDataFile(SkSkeletonJson* json, const char* path);

// ---- Skeleton -----------------------------------------------------------------------------------
// Turns a point between the world and the skeleton: on, the world's y axis points down.
void SkBone_setYDown(bool yDown);
bool SkBone_isYDown();

struct SkSkeleton;
struct SkBone {
    const SkBoneData* data;
    SkSkeleton* skeleton;
    SkBone* parent;
    int32_t childrenCount;
    SkBone** children;
    float x, y, rotation, scaleX, scaleY, shearX, shearY;        // local pose
    float ax, ay, arotation, ascaleX, ascaleY, ashearX, ashearY; // as last applied
    float a, b, c, d, worldX, worldY;                            // world transform
};
void SkBone_setToSetupPose(SkBone* bone);
// From the local pose and the parent's world transform (the parent's must be current).
void SkBone_updateWorldTransform(SkBone* bone);
float SkBone_getWorldRotationX(const SkBone* bone);
float SkBone_getWorldRotationY(const SkBone* bone);
float SkBone_getWorldScaleX(const SkBone* bone);
float SkBone_getWorldScaleY(const SkBone* bone);
void SkBone_worldToLocal(const SkBone* bone, float worldX, float worldY, float* localX, float* localY);
void SkBone_localToWorld(const SkBone* bone, float localX, float localY, float* worldX, float* worldY);

struct SkSlot {
    const SkSlotData* data;
    SkBone* bone;
    SkColour colour;
    SkColour* darkColour; // owned; null when the data has none
    SkAttachment* attachment;
};
void SkSlot_setAttachment(SkSlot* slot, SkAttachment* attachment);
void SkSlot_setToSetupPose(SkSlot* slot);

// Owns bones and slots; reads its data, which must outlive it.
struct SkSkeleton {
    SkSkeletonData* data;
    int32_t bonesCount;
    SkBone** bones;
    SkBone* root;
    int32_t slotsCount;
    SkSlot** slots;
    SkSlot** drawOrder;
    SkSkin* skin;
    SkColour colour;
    float x, y, scaleX, scaleY;
};
SkSkeleton* SkSkeleton_create(SkSkeletonData* data);
void SkSkeleton_dispose(SkSkeleton* skeleton);
void SkSkeleton_updateWorldTransform(SkSkeleton* skeleton);
void SkSkeleton_setToSetupPose(SkSkeleton* skeleton);
void SkSkeleton_setBonesToSetupPose(SkSkeleton* skeleton);
void SkSkeleton_setSlotsToSetupPose(SkSkeleton* skeleton);
SkBone* SkSkeleton_findBone(const SkSkeleton* skeleton, const char* name);
SkSlot* SkSkeleton_findSlot(const SkSkeleton* skeleton, const char* name);
// Changes the skin. From none, every slot's setup attachment in the new skin is shown; otherwise the
// slots showing an attachment of the old skin get the new skin's attachment of that name, if any.
void SkSkeleton_setSkin(SkSkeleton* skeleton, SkSkin* skin);
// False when the data has no skin of that name (nothing changes); null name: no skin.
bool SkSkeleton_setSkinByName(SkSkeleton* skeleton, const char* name);
// The skeleton's skin's attachment, else the data's default skin's; null when neither has one.
SkAttachment* SkSkeleton_getAttachmentForSlotIndex(const SkSkeleton* skeleton, int32_t slotIndex,
                                                   const char* name);
SkAttachment* SkSkeleton_getAttachmentForSlotName(const SkSkeleton* skeleton, const char* slotName,
                                                  const char* name);

// ---- Animation state ----------------------------------------------------------------------------
struct SkAnimationStateData {
    struct Mix {
        const SkAnimation* from;
        const SkAnimation* to;
        float duration;
    };
    SkSkeletonData* skeletonData;
    float defaultMix;
    int32_t mixesCount, mixesCapacity;
    Mix* mixes; // the mixes set, walkable in the order they were first set
};
SkAnimationStateData* SkAnimationStateData_create(SkSkeletonData* data);
void SkAnimationStateData_dispose(SkAnimationStateData* stateData);
void SkAnimationStateData_setMix(SkAnimationStateData* stateData, const SkAnimation* from,
                                 const SkAnimation* to, float duration);
// False when either animation is unknown (nothing is set).
bool SkAnimationStateData_setMixByName(SkAnimationStateData* stateData, const char* fromName,
                                       const char* toName, float duration);
// The duration set for the pair, else the default mix.
float SkAnimationStateData_getMix(const SkAnimationStateData* stateData, const SkAnimation* from,
                                  const SkAnimation* to);

enum SkEventType : int32_t {
    SK_EVENT_START = 0,
    SK_EVENT_INTERRUPT = 1,
    SK_EVENT_END = 2,
    SK_EVENT_COMPLETE = 3,
    SK_EVENT_DISPOSE = 4,
    SK_EVENT_EVENT = 5, // an event key; event is set
};

struct SkAnimationState;
struct SkTrackEntry {
    const SkAnimation* animation;
    int32_t trackIndex;
    bool loop;
    float trackTime; // seconds since the entry started, time-scaled
    float timeScale;
    float animationLast; // the animation time applied last (-1 before the first apply)
    float mixTime, mixDuration;
    SkTrackEntry* mixingFrom; // the entry this one mixes from, while the mix lasts
    // Animations whose mix ended in the last update: the next apply takes what they keyed, and this
    // entry does not, the whole way to the setup pose.
    const SkAnimation* fadingOut[4];
    int32_t fadingOutCount;
};

typedef void (*SkAnimationStateListener)(SkAnimationState* state, SkEventType type, SkTrackEntry* entry,
                                         SkEvent* event);

// Owns its track entries.
struct SkAnimationState {
    SkAnimationStateData* data;
    int32_t tracksCount;
    SkTrackEntry** tracks;
    float timeScale;
    SkAnimationStateListener listener;
    void* rendererObject;
};
SkAnimationState* SkAnimationState_create(SkAnimationStateData* data);
void SkAnimationState_dispose(SkAnimationState* state);
// Advances every track by delta seconds; a mix that has run its duration drops the entry mixed from.
void SkAnimationState_update(SkAnimationState* state, float delta);
// Poses the skeleton from the tracks (track 0 from the setup pose, later tracks over it) and tells the
// listener about the event keys crossed since the last apply.
void SkAnimationState_apply(SkAnimationState* state, SkSkeleton* skeleton);
// The new entry mixes from the track's current one for the state data's mix duration.
SkTrackEntry* SkAnimationState_setAnimation(SkAnimationState* state, int32_t trackIndex,
                                            const SkAnimation* animation, bool loop);
// Null when the data has no animation of that name.
SkTrackEntry* SkAnimationState_setAnimationByName(SkAnimationState* state, int32_t trackIndex,
                                                  const char* name, bool loop);
// Mixes the track to the setup pose over mixDuration seconds.
SkTrackEntry* SkAnimationState_setEmptyAnimation(SkAnimationState* state, int32_t trackIndex,
                                                 float mixDuration);
void SkAnimationState_clearTrack(SkAnimationState* state, int32_t trackIndex);
void SkAnimationState_clearTracks(SkAnimationState* state);
// Null for a track out of range or empty.
SkTrackEntry* SkAnimationState_getCurrent(const SkAnimationState* state, int32_t trackIndex);
// The animation with no timelines that empty tracks play.
const SkAnimation* SkAnimation_empty();

// ---- Bounds -------------------------------------------------------------------------------------
struct SkPolygon {
    float* vertices;
    int32_t count, capacity; // count: floats used
};

// The bounding-box attachments shown by the skeleton, with their world polygons.
struct SkSkeletonBounds {
    int32_t count;
    SkBoundingBoxAttachment** boundingBoxes;
    SkPolygon** polygons;
    int32_t capacity;
    float minX, minY, maxX, maxY;
};
SkSkeletonBounds* SkSkeletonBounds_create();
void SkSkeletonBounds_dispose(SkSkeletonBounds* bounds);
// Takes the polygons of the pose (world transforms current); updateBox: also the box around them.
void SkSkeletonBounds_update(SkSkeletonBounds* bounds, const SkSkeleton* skeleton, bool updateBox);
// Recomputes the box from the polygons (after the caller moved them).
void SkSkeletonBounds_updateBox(SkSkeletonBounds* bounds);
bool SkSkeletonBounds_aabbContainsPoint(const SkSkeletonBounds* bounds, float x, float y);
bool SkPolygon_containsPoint(const SkPolygon* polygon, float x, float y);
bool SkPolygon_intersectsSegment(const SkPolygon* polygon, float x1, float y1, float x2, float y2);
// The first bounding box whose polygon holds the point, or null.
SkBoundingBoxAttachment* SkSkeletonBounds_containsPoint(const SkSkeletonBounds* bounds, float x, float y);
// The first bounding box whose polygon the segment crosses, or null.
SkBoundingBoxAttachment* SkSkeletonBounds_intersectsSegment(const SkSkeletonBounds* bounds, float x1,
                                                            float y1, float x2, float y2);
SkPolygon* SkSkeletonBounds_getPolygon(const SkSkeletonBounds* bounds, const SkBoundingBoxAttachment* box);

// ---- Clipping -----------------------------------------------------------------------------------
struct SkFloatArray {
    float* items;
    int32_t count, capacity;
};
struct SkShortArray {
    uint16_t* items;
    int32_t count, capacity;
};

// Clips triangles by a clipping attachment's polygon, cut into convex parts when concave. Owns its
// arrays; the clipped vertices, uvs and triangles are read after SkSkeletonClipping_clipTriangles.
struct SkSkeletonClipping {
    SkClippingAttachment* clipAttachment;
    SkFloatArray clippingPolygon;
    int32_t convexCount;
    SkFloatArray* convexPolygons; // convexCount polygons, counter-clockwise
    int32_t convexCapacity;
    SkFloatArray clipOutput, scratch;
    SkFloatArray clippedVertices, clippedUVs;
    SkShortArray clippedTriangles;
};
SkSkeletonClipping* SkSkeletonClipping_create();
void SkSkeletonClipping_dispose(SkSkeletonClipping* clipping);
// Starts clipping with the attachment's world polygon; 0 when it cannot clip (fewer than 3 vertices or
// clipping already on), else the number of convex parts.
int32_t SkSkeletonClipping_clipStart(SkSkeletonClipping* clipping, const SkSlot* slot,
                                     SkClippingAttachment* clip);
// Ends clipping when slot is the clip's end slot.
void SkSkeletonClipping_clipEndWithSlot(SkSkeletonClipping* clipping, const SkSlot* slot);
void SkSkeletonClipping_clipEnd(SkSkeletonClipping* clipping);
bool SkSkeletonClipping_isClipping(const SkSkeletonClipping* clipping);
// Clips the triangles (vertices as x, y pairs, stride 2 floats; uvs likewise) into clippedVertices,
// clippedUVs and clippedTriangles.
void SkSkeletonClipping_clipTriangles(SkSkeletonClipping* clipping, const float* vertices,
                                      int32_t verticesLength, const uint16_t* triangles,
                                      int32_t trianglesLength, const float* uvs);
