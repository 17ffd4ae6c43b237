// The skeleton JSON reader. Every field goes through one checked getter (type, finite, in range); a
// failure names the element and field, and what was built so far is freed by the caller's one
// dispose. Sections this runtime does not play are read past and named once in the warnings.
#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "SkeletonRuntime/SkInternal.h"

namespace {

// Larger than any sensible coordinate, angle or scale, and far from float overflow in the products
// of a pose.
constexpr double kMaxMagnitude = 1e7;
// Triangle indices are 16-bit.
constexpr int32_t kMaxVertices = 65536;
// Bone indices in weighted vertices pass through float, which holds whole numbers exactly up to
// 16777216, so each index below this cap survives the trip.
constexpr int32_t kMaxBones = 65536;

// The state of one read. Parsed elements collect in data, warnings go to json, and error keeps the
// first failure. The reader does not free data itself; SkSkeletonJson_readSkeletonData hands it on
// or disposes of it.
struct Reader {
    SkSkeletonJson* json;
    SkSkeletonData* data;
    char error[320];
    bool failed;
};

// The attribute lets the compiler check the arguments against the format string: fmt is parameter
// 2 and the values start at 3.
bool Fail(Reader* r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Records the first failure only, so a later one cannot hide the cause. It returns false in both
// cases, which lets readers write "return Fail(...)". Text beyond the buffer is cut off, still
// terminated.
bool Fail(Reader* r, const char* fmt, ...) {
    if (r->failed) return false;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(r->error, sizeof r->error, fmt, args);
    va_end(args);
    r->failed = true;
    return false;
}

// Keeps one copy of each distinct text, however often the feature occurs in the skeleton. The text
// is duplicated, so callers may pass a local buffer.
void Warn(SkSkeletonJson* json, const char* text) {
    for (int32_t i = 0; i < json->warningsCount; ++i) {
        if (std::strcmp(json->warnings[i], text) == 0) return;
    }
    json->warnings = static_cast<char**>(
        QX_REALLOC(json->warnings, sizeof(char*) * static_cast<uint64_t>(json->warningsCount + 1)));
    json->warnings[json->warningsCount++] = Sk_strdup(text);
}

// Gives null for a missing key and also when object is not an object. json-c represents a JSON
// null as a null pointer, so a key set to null counts as absent too. The value stays owned by its
// parent.
json_object* Member(json_object* object, const char* key) {
    json_object* value = nullptr;
    if (object == nullptr || !json_object_is_type(object, json_type_object)) return nullptr;
    return json_object_object_get_ex(object, key, &value) ? value : nullptr;
}

// json-c treats a null pointer as the JSON null type, so a null array element gives false here and
// needs no separate test.
bool IsNumber(json_object* value) {
    return json_object_is_type(value, json_type_double) || json_object_is_type(value, json_type_int);
}

// A number field: absent gives fallback; anything but a finite number within range is an error.
bool Float(Reader* r, json_object* object, const char* key, float fallback, float* out, const char* what) {
    json_object* value = Member(object, key);
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    if (!IsNumber(value)) return Fail(r, "%s: \"%s\" is not a number", what, key);
    // Read as double so that the limits are tested before narrowing to float: 1e7 passes, 1e8 is
    // an error.
    const double d = json_object_get_double(value);
    if (!std::isfinite(d) || std::fabs(d) > kMaxMagnitude)
        return Fail(r, "%s: \"%s\" is out of range", what, key);
    *out = static_cast<float>(d);
    return true;
}

bool Int(Reader* r, json_object* object, const char* key, int32_t fallback, int32_t* out, const char* what) {
    json_object* value = Member(object, key);
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    if (!IsNumber(value)) return Fail(r, "%s: \"%s\" is not a number", what, key);
    const double d = json_object_get_double(value);
    // Must precede the cast, because converting a double outside the target range to an integer is
    // undefined in C++.
    if (!std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0)
        return Fail(r, "%s: \"%s\" is out of range", what, key);
    *out = static_cast<int32_t>(d);
    return true;
}

// A text field: absent gives null; present must be a string.
bool String(Reader* r, json_object* object, const char* key, const char** out, const char* what) {
    // The text handed back belongs to the JSON tree. Whatever has to outlive the read must be
    // copied before the root is released.
    json_object* value = Member(object, key);
    *out = nullptr;
    if (value == nullptr || json_object_is_type(value, json_type_null)) return true;
    if (!json_object_is_type(value, json_type_string))
        return Fail(r, "%s: \"%s\" is not a string", what, key);
    *out = json_object_get_string(value);
    return true;
}

// An absent array succeeds with a null result, while an empty one gives a real array of length 0.
// Callers decide whether absence is an error: bones may be missing, mesh uvs may not.
bool Array(Reader* r, json_object* object, const char* key, json_object** out, const char* what) {
    json_object* value = Member(object, key);
    *out = nullptr;
    if (value == nullptr) return true;
    if (!json_object_is_type(value, json_type_array)) return Fail(r, "%s: \"%s\" is not an array", what, key);
    *out = value;
    return true;
}

// Accepts both letter cases and gives -1 for any other character, which Colour turns into a
// failure.
int32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "rrggbbaa", or "rrggbb" with alpha 1.
bool Colour(Reader* r, json_object* object, const char* key, SkColour* out, bool* present, const char* what) {
    const char* text = nullptr;
    // An absent colour succeeds and leaves out untouched, so the caller's default stands. A caller
    // that has to tell the two cases apart passes present.
    if (present != nullptr) *present = false;
    if (!String(r, object, key, &text, what)) return false;
    if (text == nullptr) return true;
    const size_t length = std::strlen(text);
    if (length != 6 && length != 8) return Fail(r, "%s: \"%s\" is not a colour", what, key);
    // Six digits fill only the first three channels, so alpha keeps the 1 set here.
    float channels[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < length / 2; ++i) {
        const int32_t hi = HexDigit(text[i * 2]), lo = HexDigit(text[i * 2 + 1]);
        if (hi < 0 || lo < 0) return Fail(r, "%s: \"%s\" is not a colour", what, key);
        // Two digits make one channel from 0 to 255, scaled to 0 to 1: "ff8000" gives 1, about
        // 0.502, and 0.
        channels[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    SkColour_set(out, channels[0], channels[1], channels[2], channels[3]);
    if (present != nullptr) *present = true;
    return true;
}

// ---- Bones and slots ----------------------------------------------------------------------------

bool ReadBones(Reader* r, json_object* root) {
    json_object* bones = nullptr;
    if (!Array(r, root, "bones", &bones, "skeleton")) return false;
    const int32_t count = bones != nullptr ? static_cast<int32_t>(json_object_array_length(bones)) : 0;
    if (count > kMaxBones) return Fail(r, "skeleton: %d bones is too many", count);
    SkSkeletonData* data = r->data;
    // The array has its full size from the start, but bonesCount rises only as bones are added.
    // Lookups and dispose therefore see filled entries alone.
    data->bones = SK_NEW_ARRAY(SkBoneData*, count);
    for (int32_t i = 0; i < count; ++i) {
        json_object* item = json_object_array_get_idx(bones, static_cast<size_t>(i));
        char what[96];
        std::snprintf(what, sizeof what, "bones[%d]", i);
        const char* name = nullptr;
        const char* parentName = nullptr;
        if (!String(r, item, "name", &name, what) || !String(r, item, "parent", &parentName, what))
            return false;
        if (name == nullptr) return Fail(r, "%s: no name", what);
        // The bone joins data before its remaining fields are read. If one of them fails,
        // disposing of data frees the bone as well.
        SkBoneData* bone = SK_NEW(SkBoneData);
        bone->index = i;
        bone->name = Sk_strdup(name);
        data->bones[data->bonesCount++] = bone;
        std::snprintf(what, sizeof what, "bone \"%.64s\"", name);
        if (parentName != nullptr) {
            // Bones are listed parents first: a parent not seen yet is unknown here.
            bone->parent = SkSkeletonData_findBone(data, parentName);
            // The bone is already in the list, so one that names itself as parent would find
            // itself; that case is refused too. Each parent therefore has a lower index than its
            // children, and a walk in index order meets parents first.
            if (bone->parent == nullptr || bone->parent == bone) {
                return Fail(r, "%s: parent \"%.64s\" is unknown or comes later", what, parentName);
            }
        }
        // Offsets and angles default to 0 but the scales to 1, since an absent scale must leave
        // the size alone and 0 would flatten the bone.
        if (!Float(r, item, "length", 0, &bone->length, what) || !Float(r, item, "x", 0, &bone->x, what) ||
            !Float(r, item, "y", 0, &bone->y, what) ||
            !Float(r, item, "rotation", 0, &bone->rotation, what) ||
            !Float(r, item, "scaleX", 1, &bone->scaleX, what) ||
            !Float(r, item, "scaleY", 1, &bone->scaleY, what) ||
            !Float(r, item, "shearX", 0, &bone->shearX, what) ||
            !Float(r, item, "shearY", 0, &bone->shearY, what)) {
            return false;
        }
        const char* inherit = nullptr;
        if (!String(r, item, "inherit", &inherit, what)) return false;
        // "transform" is looked at only when "inherit" is absent. Either key accepts any string,
        // and one other than "normal" brings a warning, not a failure.
        if (inherit == nullptr && !String(r, item, "transform", &inherit, what)) return false;
        if (inherit != nullptr && std::strcmp(inherit, "normal") != 0) {
            Warn(r->json, "bone inherit modes other than normal (read as normal)");
        }
    }
    return true;
}

// Needs the bones to be read already, since each slot looks its bone up by name. A slot's index is
// its place in the array, and skins, timelines and draw orders refer to it by that number.
bool ReadSlots(Reader* r, json_object* root) {
    json_object* slots = nullptr;
    if (!Array(r, root, "slots", &slots, "skeleton")) return false;
    const int32_t count = slots != nullptr ? static_cast<int32_t>(json_object_array_length(slots)) : 0;
    SkSkeletonData* data = r->data;
    data->slots = SK_NEW_ARRAY(SkSlotData*, count);
    for (int32_t i = 0; i < count; ++i) {
        json_object* item = json_object_array_get_idx(slots, static_cast<size_t>(i));
        char what[96];
        std::snprintf(what, sizeof what, "slots[%d]", i);
        const char *name = nullptr, *boneName = nullptr, *attachment = nullptr, *blend = nullptr;
        if (!String(r, item, "name", &name, what) || !String(r, item, "bone", &boneName, what) ||
            !String(r, item, "attachment", &attachment, what) || !String(r, item, "blend", &blend, what)) {
            return false;
        }
        if (name == nullptr) return Fail(r, "%s: no name", what);
        std::snprintf(what, sizeof what, "slot \"%.64s\"", name);
        SkSlotData* slot = SK_NEW(SkSlotData);
        slot->index = i;
        slot->name = Sk_strdup(name);
        slot->attachmentName = Sk_strdup(attachment);
        // White is set first because Colour writes nothing when the key is absent.
        SkColour_set(&slot->colour, 1, 1, 1, 1);
        data->slots[data->slotsCount++] = slot;
        // A slot without a bone name takes the same path: the null name finds nothing and the read
        // fails.
        slot->boneData = SkSkeletonData_findBone(data, boneName);
        if (slot->boneData == nullptr)
            return Fail(r, "%s: bone \"%.64s\" is unknown", what, boneName != nullptr ? boneName : "");
        if (!Colour(r, item, "color", &slot->colour, nullptr, what)) return false;
        // dark holds a usable value only when hasDark is true. The colour is allocated just in
        // that case, and its alpha becomes 1 whatever an eight-digit text says.
        SkColour dark;
        bool hasDark = false;
        if (!Colour(r, item, "dark", &dark, &hasDark, what)) return false;
        if (hasDark) {
            slot->darkColour = SK_NEW(SkColour);
            *slot->darkColour = dark;
            slot->darkColour->a = 1;
        }
        // The position in this list is cast to SkBlendMode, so the order must match the enum's
        // values. Adding a mode means changing the loop's limit as well.
        static const char* const kBlends[] = {"normal", "additive", "multiply", "screen"};
        slot->blendMode = SK_BLEND_NORMAL;
        if (blend != nullptr) {
            bool known = false;
            for (int32_t b = 0; b < 4; ++b) {
                if (std::strcmp(blend, kBlends[b]) == 0) {
                    slot->blendMode = static_cast<SkBlendMode>(b);
                    known = true;
                }
            }
            if (!known) return Fail(r, "%s: blend \"%.32s\" is unknown", what, blend);
        }
    }
    return true;
}

// ---- Attachments --------------------------------------------------------------------------------

bool FloatArray(Reader* r, json_object* array, float** out, int32_t* count, const char* what,
                const char* key) {
    // On success the caller owns the new array. On failure the array is freed here and out and
    // count are not written.
    const int32_t n = static_cast<int32_t>(json_object_array_length(array));
    float* values = SK_NEW_ARRAY(float, n);
    for (int32_t i = 0; i < n; ++i) {
        json_object* v = json_object_array_get_idx(array, static_cast<size_t>(i));
        // A value that is not a number becomes NaN, so the one finite test below rejects wrong
        // types and bad numbers alike.
        const double d = IsNumber(v) ? json_object_get_double(v) : NAN;
        if (!std::isfinite(d) || std::fabs(d) > kMaxMagnitude) {
            QX_FREE(values);
            return Fail(r, "%s: \"%s\"[%d] is not a number in range", what, key, i);
        }
        values[i] = static_cast<float>(d);
    }
    *out = values;
    *count = n;
    return true;
}

// Reads "vertices" for vertexCount vertices: plain x, y pairs when the array holds exactly that many
// numbers, else the weighted form (per vertex: n, then n x (bone index, x, y, weight)).
bool Vertices(Reader* r, json_object* item, int32_t vertexCount, SkVertexAttachment* attachment,
              const char* what) {
    json_object* array = nullptr;
    if (!Array(r, item, "vertices", &array, what)) return false;
    if (array == nullptr) return Fail(r, "%s: no vertices", what);
    // Checked before the count is doubled, so worldVerticesLength stays at or below 131072.
    if (vertexCount <= 0 || vertexCount > kMaxVertices)
        return Fail(r, "%s: %d vertices is out of range", what, vertexCount);
    // Counts floats, two per vertex: 4 vertices give 8. The bounds and clipping code size their
    // buffers by it.
    attachment->worldVerticesLength = vertexCount * 2;
    float* values = nullptr;
    int32_t n = 0;
    if (!FloatArray(r, array, &values, &n, what, "vertices")) return false;
    // The plain form: the attachment takes over the array as it is, so values must not be freed on
    // this path.
    if (n == vertexCount * 2) {
        attachment->vertices = values;
        attachment->verticesCount = n;
        return true;
    }
    // The weighted form: every count and index is checked against what is left and the bones.
    const int32_t bonesCount = r->data->bonesCount;
    int32_t boneWords = 0, weights = 0;
    // This first pass only checks the numbers and adds up sizes. The second pass then copies
    // without testing anything, so each condition it relies on must be settled here.
    for (int32_t i = 0, v = 0; v < vertexCount; ++v) {
        if (i >= n) {
            QX_FREE(values);
            return Fail(r, "%s: weighted vertices end at vertex %d of %d", what, v, vertexCount);
        }
        const float countValue = values[i++];
        const int32_t boneCount = static_cast<int32_t>(countValue);
        // Comparing with the truncated value rejects fractions. Each bone takes four numbers, and
        // dividing what is left avoids an overflow: with 9 numbers left, at most 2 bones fit.
        if (countValue != static_cast<float>(boneCount) || boneCount < 0 || boneCount > bonesCount ||
            boneCount > (n - i) / 4) {
            QX_FREE(values);
            return Fail(r, "%s: vertex %d's bone count runs past the array", what, v);
        }
        for (int32_t b = 0; b < boneCount; ++b, i += 4) {
            const float index = values[i];
            // Whole and within the bones read so far. The second pass casts this number straight
            // to an index.
            if (index != std::floor(index) || index < 0 || index >= static_cast<float>(bonesCount)) {
                QX_FREE(values);
                return Fail(r, "%s: vertex %d names bone %g out of range", what, v,
                            static_cast<double>(index));
            }
        }
        // One word for the count plus one per bone, and three floats per bone for x, y and weight.
        // A vertex on two bones adds 3 words and 6 floats.
        boneWords += 1 + boneCount;
        weights += boneCount * 3;
        // The numbers must run out exactly at the last vertex; leftovers suggest that the counts
        // and the array disagree.
        if (v == vertexCount - 1 && i != n) {
            QX_FREE(values);
            return Fail(r, "%s: %d numbers follow the last weighted vertex", what, n - i);
        }
    }
    attachment->bones = SK_NEW_ARRAY(int32_t, boneWords);
    attachment->vertices = SK_NEW_ARRAY(float, weights);
    attachment->bonesCount = boneWords;
    attachment->verticesCount = weights;
    // Splits the mixed list in two. The entry 2, 0, x, y, 0.5, 1, x, y, 0.5 becomes 2, 0, 1 in
    // bones and x, y, 0.5, x, y, 0.5 in vertices. A reader of the result must walk both arrays in
    // step.
    for (int32_t i = 0, b = 0, w = 0; i < n;) {
        const int32_t boneCount = static_cast<int32_t>(values[i++]);
        attachment->bones[b++] = boneCount;
        for (int32_t k = 0; k < boneCount; ++k) {
            attachment->bones[b++] = static_cast<int32_t>(values[i]);
            attachment->vertices[w++] = values[i + 1];
            attachment->vertices[w++] = values[i + 2];
            attachment->vertices[w++] = values[i + 3];
            i += 4;
        }
    }
    QX_FREE(values);
    return true;
}

// The mesh has no vertex count of its own: it follows from the uvs, so they are read first. Eight
// uv numbers mean 4 vertices, and both the vertices and the triangle indices are checked against
// that. A half-filled mesh is freed by ReadAttachment.
bool ReadMesh(Reader* r, json_object* item, SkMeshAttachment* mesh, const char* what) {
    json_object *uvs = nullptr, *triangles = nullptr;
    if (!Array(r, item, "uvs", &uvs, what) || !Array(r, item, "triangles", &triangles, what)) return false;
    if (uvs == nullptr || triangles == nullptr) return Fail(r, "%s: a mesh needs uvs and triangles", what);
    int32_t uvCount = 0;
    if (!FloatArray(r, uvs, &mesh->regionUVs, &uvCount, what, "uvs")) return false;
    if (uvCount % 2 != 0 || uvCount < 6) return Fail(r, "%s: %d uvs do not make vertices", what, uvCount);
    if (!Vertices(r, item, uvCount / 2, &mesh->super, what)) return false;
    const int32_t vertexCount = uvCount / 2;
    const int32_t n = static_cast<int32_t>(json_object_array_length(triangles));
    if (n % 3 != 0) return Fail(r, "%s: %d triangle indices are not whole triangles", what, n);
    mesh->triangles = SK_NEW_ARRAY(uint16_t, n);
    mesh->trianglesCount = n;
    for (int32_t i = 0; i < n; ++i) {
        json_object* v = json_object_array_get_idx(triangles, static_cast<size_t>(i));
        // Something that is not a number becomes -1 and fails the range test. Written as a negated
        // "in range", that test would refuse NaN too.
        const double d = IsNumber(v) ? json_object_get_double(v) : -1;
        if (!(d >= 0 && d < vertexCount) || d != std::floor(d)) {
            return Fail(r, "%s: triangle index %d is not a vertex (of %d)", what, i, vertexCount);
        }
        // Fits 16 bits, because d is below vertexCount and Vertices has capped that at 65536.
        mesh->triangles[i] = static_cast<uint16_t>(d);
    }
    int32_t hull = 0;
    if (!Int(r, item, "hull", 0, &hull, what) || !Float(r, item, "width", 0, &mesh->width, what) ||
        !Float(r, item, "height", 0, &mesh->height, what) ||
        !Colour(r, item, "color", &mesh->colour, nullptr, what)) {
        return false;
    }
    if (hull < 0 || hull > vertexCount) return Fail(r, "%s: hull %d is not within the vertices", what, hull);
    if (mesh->width < 0 || mesh->height < 0) return Fail(r, "%s: negative size", what);
    // Stored in floats like worldVerticesLength: a hull of 4 vertices gives 8.
    mesh->hullLength = hull * 2;
    // Comes after the uvs and the size have been read and checked, so the step works on finished
    // fields.
    SkMeshAttachment_updateUVs(mesh);
    return true;
}

// Null with no failure: the attachment was skipped with a warning.
SkAttachment* ReadAttachment(Reader* r, json_object* item, SkSkin* skin, const char* name, const char* what) {
    const char *type = nullptr, *path = nullptr;
    if (!String(r, item, "type", &type, what) || !String(r, item, "path", &path, what)) return nullptr;
    // An attachment without a type is a region.
    if (type == nullptr) type = "region";
    SkAttachmentType kind;
    if (std::strcmp(type, "region") == 0) {
        kind = SK_ATTACHMENT_REGION;
    } else if (std::strcmp(type, "mesh") == 0) {
        kind = SK_ATTACHMENT_MESH;
    } else if (std::strcmp(type, "boundingbox") == 0) {
        kind = SK_ATTACHMENT_BOUNDING_BOX;
    } else if (std::strcmp(type, "clipping") == 0) {
        kind = SK_ATTACHMENT_CLIPPING;
    } else if (std::strcmp(type, "point") == 0) {
        kind = SK_ATTACHMENT_POINT;
    } else if (std::strcmp(type, "linkedmesh") == 0) {
        // Skipped with a warning. The null result differs from a failure only in that r->failed
        // stays false.
        Warn(r->json, "linked meshes");
        return nullptr;
    } else {
        // Unknown types are skipped as well, so one of them does not cost the whole skeleton. The
        // name is cut at 48 bytes to fit the buffer.
        char text[96];
        std::snprintf(text, sizeof text, "attachment type \"%.48s\"", type);
        Warn(r->json, text);
        return nullptr;
    }
    // The attachment itself is still read; only its sequence is ignored.
    if (Member(item, "sequence") != nullptr) Warn(r->json, "attachment sequences");
    // From here on there is an attachment to free, so later failures set ok to false and reach the
    // common clean-up below rather than returning directly.
    SkAttachment* attachment =
        SkAttachmentLoader_createAttachment(r->json->attachmentLoader, skin, kind, name, path);
    if (attachment == nullptr) {
        Fail(r, "%s: %s", what, r->json->attachmentLoader->error.text);
        return nullptr;
    }
    bool ok = true;
    // The casts in these cases need the base struct to be the first member of each attachment
    // type. A new kind must keep to that layout.
    switch (kind) {
    case SK_ATTACHMENT_REGION: {
        SkRegionAttachment* region = reinterpret_cast<SkRegionAttachment*>(attachment);
        // The chain stops at the first field that fails. Width and height default to 32, the
        // scales to 1 and the rest of the numbers to 0.
        ok = Float(r, item, "x", 0, &region->x, what) && Float(r, item, "y", 0, &region->y, what) &&
             Float(r, item, "rotation", 0, &region->rotation, what) &&
             Float(r, item, "scaleX", 1, &region->scaleX, what) &&
             Float(r, item, "scaleY", 1, &region->scaleY, what) &&
             Float(r, item, "width", 32, &region->width, what) &&
             Float(r, item, "height", 32, &region->height, what) &&
             Colour(r, item, "color", &region->colour, nullptr, what);
        if (ok && (region->width < 0 || region->height < 0)) ok = Fail(r, "%s: negative size", what);
        // Runs only once position, rotation, scale and size are all read and the size is known not
        // to be negative.
        if (ok) SkRegionAttachment_updateOffset(region);
        break;
    }
    case SK_ATTACHMENT_MESH:
        ok = ReadMesh(r, item, reinterpret_cast<SkMeshAttachment*>(attachment), what);
        break;
    case SK_ATTACHMENT_BOUNDING_BOX:
    case SK_ATTACHMENT_CLIPPING: {
        int32_t vertexCount = 0;
        // An absent vertexCount becomes 0, which Vertices refuses, so the field is required in
        // effect.
        ok = Int(r, item, "vertexCount", 0, &vertexCount, what) &&
             Vertices(r, item, vertexCount, reinterpret_cast<SkVertexAttachment*>(attachment), what);
        if (ok && kind == SK_ATTACHMENT_CLIPPING) {
            const char* end = nullptr;
            ok = String(r, item, "end", &end, what);
            if (ok && end != nullptr) {
                SkClippingAttachment* clip = reinterpret_cast<SkClippingAttachment*>(attachment);
                // The slot must already be in data, which is why slots are read before skins.
                // clipEndWithSlot later compares this pointer with the slot's own data.
                clip->endSlot = SkSkeletonData_findSlot(r->data, end);
                if (clip->endSlot == nullptr) ok = Fail(r, "%s: end slot \"%.64s\" is unknown", what, end);
            }
        }
        break;
    }
    case SK_ATTACHMENT_POINT: {
        SkPointAttachment* point = reinterpret_cast<SkPointAttachment*>(attachment);
        ok = Float(r, item, "x", 0, &point->x, what) && Float(r, item, "y", 0, &point->y, what) &&
             Float(r, item, "rotation", 0, &point->rotation, what);
        break;
    }
    }
    // The attachment has not been put into the skin yet, so it must be freed here.
    if (!ok) {
        SkAttachment_dispose(attachment);
        return nullptr;
    }
    return attachment;
}

// Adds one skin and its attachments, stored by slot index and attachment name. The skin joins data
// before its contents are read, so a failure halfway leaves it for the common dispose. ReadSkins
// must have made room for it.
bool ReadSkin(Reader* r, const char* skinName, json_object* attachments) {
    SkSkeletonData* data = r->data;
    SkSkin* skin = SkSkin_create(skinName);
    data->skins[data->skinsCount++] = skin;
    // The first skin with this name becomes the default; a second one is still added to the list
    // but does not replace it.
    if (std::strcmp(skinName, "default") == 0 && data->defaultSkin == nullptr) data->defaultSkin = skin;
    // A skin without attachments is valid and stays empty.
    if (attachments == nullptr) return true;
    if (!json_object_is_type(attachments, json_type_object))
        return Fail(r, "skin \"%.64s\": attachments are not an object", skinName);
    json_object_object_foreach(attachments, slotName, slotMap) {
        const int32_t slotIndex = SkSkeletonData_findSlotIndex(data, slotName);
        if (slotIndex < 0) return Fail(r, "skin \"%.64s\": slot \"%.64s\" is unknown", skinName, slotName);
        if (!json_object_is_type(slotMap, json_type_object)) {
            return Fail(r, "skin \"%.64s\": slot \"%.64s\" is not an object", skinName, slotName);
        }
        json_object_object_foreach(slotMap, attachmentName, item) {
            char what[200];
            std::snprintf(what, sizeof what, "skin \"%.48s\" slot \"%.48s\" attachment \"%.48s\"", skinName,
                          slotName, attachmentName);
            if (!json_object_is_type(item, json_type_object)) return Fail(r, "%s: not an object", what);
            SkAttachment* attachment = ReadAttachment(r, item, skin, attachmentName, what);
            // Null can mean failed or skipped, so the flag must be looked at first. Testing only
            // the pointer would turn an error into a skipped attachment.
            if (r->failed) return false;
            if (attachment == nullptr) continue;
            SkSkin_setAttachment(skin, slotIndex, attachmentName, attachment);
            SkAttachment_dispose(attachment); // the skin holds it now
        }
    }
    return true;
}

// Accepts a list of named skins or an object keyed by skin name. Both forms size the array first
// and pass each skin to ReadSkin. A skeleton without skins is valid.
bool ReadSkins(Reader* r, json_object* root) {
    json_object* skins = Member(root, "skins");
    SkSkeletonData* data = r->data;
    if (skins == nullptr) return true;
    if (json_object_is_type(skins, json_type_array)) {
        const int32_t count = static_cast<int32_t>(json_object_array_length(skins));
        data->skins = SK_NEW_ARRAY(SkSkin*, count);
        for (int32_t i = 0; i < count; ++i) {
            json_object* item = json_object_array_get_idx(skins, static_cast<size_t>(i));
            char what[32];
            std::snprintf(what, sizeof what, "skins[%d]", i);
            const char* name = nullptr;
            if (!String(r, item, "name", &name, what)) return false;
            if (name == nullptr) return Fail(r, "%s: no name", what);
            // Any of these lists with entries leads to the same warning, which Warn records once.
            // The skin's attachments are read regardless.
            for (const char* section : {"ik", "transform", "path", "physics"}) {
                json_object* list = Member(item, section);
                if (list != nullptr && json_object_is_type(list, json_type_array) &&
                    json_object_array_length(list) > 0) {
                    Warn(r->json, "constraints in skins");
                }
            }
            if (!ReadSkin(r, name, Member(item, "attachments"))) return false;
        }
        return true;
    }
    if (json_object_is_type(skins, json_type_object)) {
        // The older layout: skin name -> slots.
        data->skins = SK_NEW_ARRAY(SkSkin*, json_object_object_length(skins));
        json_object_object_foreach(skins, name, attachments) {
            if (!ReadSkin(r, name, attachments)) return false;
        }
        return true;
    }
    return Fail(r, "skeleton: \"skins\" is neither an array nor an object");
}

// ---- Events -------------------------------------------------------------------------------------

bool ReadEvents(Reader* r, json_object* root) {
    // Events have to be in data before the animations, whose event keys look them up by name and
    // take default values from them.
    json_object* events = Member(root, "events");
    if (events == nullptr) return true;
    if (!json_object_is_type(events, json_type_object))
        return Fail(r, "skeleton: \"events\" is not an object");
    SkSkeletonData* data = r->data;
    data->events = SK_NEW_ARRAY(SkEventData*, json_object_object_length(events));
    json_object_object_foreach(events, name, item) {
        char what[96];
        std::snprintf(what, sizeof what, "event \"%.64s\"", name);
        SkEventData* event = SK_NEW(SkEventData);
        event->name = Sk_strdup(name);
        // Added before its values are read, so that a failure below leaves it to be freed with
        // data.
        data->events[data->eventsCount++] = event;
        const char* text = nullptr;
        if (!Int(r, item, "int", 0, &event->intValue, what) ||
            !Float(r, item, "float", 0, &event->floatValue, what) ||
            !String(r, item, "string", &text, what)) {
            return false;
        }
        event->stringValue = Sk_strdup(text != nullptr ? text : "");
    }
    return true;
}

// ---- Animations ---------------------------------------------------------------------------------

struct AnimationBuilder {
    // The animation being filled. It is already in data, so the builder does not free it.
    SkAnimation* animation;
    // How many timelines the array has room for. It is needed only while reading, and starts at 0
    // with an empty array.
    int32_t capacity;
};

// Each key takes frameEntries floats in one flat array: its time, then its values. A translate
// timeline has 3 per key, so the x of key 2 is frames[2 * 3 + 1]. Curves have one entry per key
// and value, and timelines without values get none.
SkTimeline* NewTimeline(AnimationBuilder* b, SkTimelineType type, int32_t index, int32_t frameCount,
                        int32_t values) {
    SkTimeline* timeline = SK_NEW(SkTimeline);
    timeline->type = type;
    timeline->index = index;
    timeline->frameCount = frameCount;
    timeline->frameEntries = 1 + values;
    timeline->frames = SK_NEW_ARRAY(float, frameCount*(1 + values));
    if (values > 0) timeline->curves = SK_NEW_ARRAY(SkCurve, frameCount * values);
    SkAnimation* animation = b->animation;
    // The timeline joins the animation before any key is read, so a failure in a later key leaves
    // it for the common dispose.
    Sk_grow(reinterpret_cast<void**>(&animation->timelines), &b->capacity, animation->timelinesCount + 1,
            sizeof(SkTimeline*));
    animation->timelines[animation->timelinesCount++] = timeline;
    return timeline;
}

// The key's time: absent 0; keys must not go back in time.
bool KeyTime(Reader* r, json_object* key, SkTimeline* timeline, int32_t i, const char* what) {
    float time = 0;
    if (!Float(r, key, "time", 0, &time, what)) return false;
    if (time < 0) return Fail(r, "%s: key %d has a negative time", what, i);
    // Compares with the key just before, so keys must be read in ascending order. Equal times are
    // allowed. Because of this order, the last key's time is the greatest, which LastTime relies
    // on.
    if (i > 0 && time < timeline->frames[(i - 1) * timeline->frameEntries]) {
        return Fail(r, "%s: key %d goes back in time", what, i);
    }
    timeline->frames[i * timeline->frameEntries] = time;
    return true;
}

// The key's curve to the next key: absent linear, "stepped", or four numbers per value.
bool KeyCurve(Reader* r, json_object* key, SkTimeline* timeline, int32_t i, const char* what) {
    // Values have separate curves: a rotate key has one and a translate key two. Callable only on
    // timelines with values, since the others have no curves array.
    const int32_t values = timeline->frameEntries - 1;
    SkCurve* curves = &timeline->curves[i * values];
    json_object* curve = Member(key, "curve");
    // Cleared first, so an absent curve leaves the default in place and the function can return at
    // once.
    for (int32_t v = 0; v < values; ++v) curves[v] = {};
    if (curve == nullptr) return true;
    if (json_object_is_type(curve, json_type_string)) {
        if (std::strcmp(json_object_get_string(curve), "stepped") != 0)
            return Fail(r, "%s: key %d's curve is unknown", what, i);
        // The one word applies to each of the key's values.
        for (int32_t v = 0; v < values; ++v) curves[v].type = SK_CURVE_STEPPED;
        return true;
    }
    if (!json_object_is_type(curve, json_type_array))
        return Fail(r, "%s: key %d's curve is unknown", what, i);
    const int32_t n = static_cast<int32_t>(json_object_array_length(curve));
    // Four numbers per value, so rotate takes 4, translate 8 and a two-colour key 28. A shorter
    // list is refused rather than repeated for the other values.
    if (n != values * 4) return Fail(r, "%s: key %d's curve has %d numbers, not %d", what, i, n, values * 4);
    for (int32_t v = 0; v < values; ++v) {
        float c[4];
        for (int32_t k = 0; k < 4; ++k) {
            // Numbers are grouped by value: value v starts at v * 4, so the y curve of a translate
            // key begins at number 4.
            json_object* item = json_object_array_get_idx(curve, static_cast<size_t>(v * 4 + k));
            const double d = IsNumber(item) ? json_object_get_double(item) : NAN;
            if (!std::isfinite(d) || std::fabs(d) > kMaxMagnitude)
                return Fail(r, "%s: key %d's curve is out of range", what, i);
            c[k] = static_cast<float>(d);
        }
        curves[v] = {SK_CURVE_BEZIER, c[0], c[1], c[2], c[3]};
    }
    return true;
}

// Control-point times are kept within their keys so that time along each curve only grows.
void ClampCurves(SkTimeline* timeline) {
    // Must run after the last key is read, since each curve's upper limit is the next key's time.
    const int32_t values = timeline->frameEntries - 1;
    // The last key has no key after it, so its curve is left as it is.
    for (int32_t i = 0; i + 1 < timeline->frameCount; ++i) {
        const float t0 = timeline->frames[i * timeline->frameEntries];
        const float t1 = timeline->frames[(i + 1) * timeline->frameEntries];
        for (int32_t v = 0; v < values; ++v) {
            SkCurve& c = timeline->curves[i * values + v];
            // Between keys at 1 and 2, a control time of 2.4 becomes 2 and one of 0.7 becomes 1.
            // Values are not limited, so a curve may still overshoot.
            c.cx1 = c.cx1 < t0 ? t0 : (c.cx1 > t1 ? t1 : c.cx1);
            c.cx2 = c.cx2 < t0 ? t0 : (c.cx2 > t1 ? t1 : c.cx2);
        }
    }
}

// Keys are in time order, so the last one ends the timeline. No keys gives 0.
float LastTime(const SkTimeline* timeline) {
    return timeline->frameCount > 0 ? timeline->frames[(timeline->frameCount - 1) * timeline->frameEntries]
                                    : 0;
}

// A bone timeline: rotate (one value) or translate/scale/shear (x, y).
bool BoneTimeline(Reader* r, AnimationBuilder* b, json_object* keys, SkTimelineType type, int32_t boneIndex,
                  const char* what) {
    // An empty key list adds no timeline, and that is not an error.
    const int32_t n = static_cast<int32_t>(json_object_array_length(keys));
    if (n == 0) return true;
    const int32_t values = type == SK_TIMELINE_ROTATE ? 1 : 2;
    // A scale key that omits x or y means 1 on that axis; for translate and shear the neutral
    // value is 0.
    const float fallback = type == SK_TIMELINE_SCALE ? 1.0f : 0.0f;
    SkTimeline* timeline = NewTimeline(b, type, boneIndex, n, values);
    for (int32_t i = 0; i < n; ++i) {
        json_object* key = json_object_array_get_idx(keys, static_cast<size_t>(i));
        float* frame = &timeline->frames[i * timeline->frameEntries];
        if (!KeyTime(r, key, timeline, i, what) || !KeyCurve(r, key, timeline, i, what)) return false;
        if (type == SK_TIMELINE_ROTATE) {
            // "angle" is used only when "value" is absent. With neither present, the "value"
            // lookup gives the fallback 0.
            const char* valueKey =
                Member(key, "value") == nullptr && Member(key, "angle") != nullptr ? "angle" : "value";
            if (!Float(r, key, valueKey, 0, &frame[1], what)) return false;
        } else if (!Float(r, key, "x", fallback, &frame[1], what) ||
                   !Float(r, key, "y", fallback, &frame[2], what)) {
            return false;
        }
    }
    ClampCurves(timeline);
    return true;
}

bool SlotTimeline(Reader* r, AnimationBuilder* b, json_object* keys, const char* name, int32_t slotIndex,
                  const char* what) {
    const int32_t n = static_cast<int32_t>(json_object_array_length(keys));
    if (n == 0) return true;
    if (std::strcmp(name, "attachment") == 0) {
        // Attachment keys have no values to blend, so each frame is just a time and the names sit
        // in a parallel array.
        SkTimeline* timeline = NewTimeline(b, SK_TIMELINE_ATTACHMENT, slotIndex, n, 0);
        timeline->attachmentNames = SK_NEW_ARRAY(char*, n);
        for (int32_t i = 0; i < n; ++i) {
            json_object* key = json_object_array_get_idx(keys, static_cast<size_t>(i));
            const char* attachment = nullptr;
            if (!KeyTime(r, key, timeline, i, what) || !String(r, key, "name", &attachment, what))
                return false;
            timeline->attachmentNames[i] = Sk_strdup(attachment);
        }
        return true;
    }
    // The caller passes only the five names it accepts, so whatever is neither "attachment" nor
    // one of these two is a plain colour timeline.
    const bool two = std::strcmp(name, "rgba2") == 0 || std::strcmp(name, "twoColor") == 0;
    SkTimeline* timeline =
        NewTimeline(b, two ? SK_TIMELINE_TWO_COLOUR : SK_TIMELINE_COLOUR, slotIndex, n, two ? 7 : 4);
    for (int32_t i = 0; i < n; ++i) {
        json_object* key = json_object_array_get_idx(keys, static_cast<size_t>(i));
        float* frame = &timeline->frames[i * timeline->frameEntries];
        // Used for keys that omit a colour: light falls back to opaque white and dark to black.
        // They are set afresh for each key, so nothing carries over from the one before.
        SkColour light{1, 1, 1, 1}, dark{0, 0, 0, 1};
        if (!KeyTime(r, key, timeline, i, what) || !KeyCurve(r, key, timeline, i, what)) return false;
        if (two) {
            if (!Colour(r, key, "light", &light, nullptr, what) ||
                !Colour(r, key, "dark", &dark, nullptr, what))
                return false;
        } else if (!Colour(r, key, "color", &light, nullptr, what)) {
            return false;
        }
        const float channels[7] = {light.r, light.g, light.b, light.a, dark.r, dark.g, dark.b};
        // Copies as many channels as the timeline stores: the first 4 for one colour, all 7 for
        // two. The dark colour's alpha is not stored.
        std::memcpy(&frame[1], channels, sizeof(float) * static_cast<size_t>(timeline->frameEntries - 1));
    }
    ClampCurves(timeline);
    return true;
}

// Turns each key's sparse list of moved slots into a full order, in which order[position] is a
// slot index. Slots that are not listed keep their relative sequence and fill the free positions.
bool DrawOrderTimeline(Reader* r, AnimationBuilder* b, json_object* keys) {
    const int32_t n = static_cast<int32_t>(json_object_array_length(keys));
    if (n == 0) return true;
    const int32_t slots = r->data->slotsCount;
    SkTimeline* timeline = NewTimeline(b, SK_TIMELINE_DRAW_ORDER, 0, n, 0);
    timeline->drawOrders = SK_NEW_ARRAY(int32_t*, n);
    const char* what = "drawOrder";
    for (int32_t i = 0; i < n; ++i) {
        json_object* key = json_object_array_get_idx(keys, static_cast<size_t>(i));
        json_object* offsets = nullptr;
        if (!KeyTime(r, key, timeline, i, what) || !Array(r, key, "offsets", &offsets, what)) return false;
        if (offsets == nullptr) continue; // the setup order
        int32_t* order = SK_NEW_ARRAY(int32_t, slots);
        // Stored at once, so that a failure in the offsets below leaves the array to be freed with
        // the timeline.
        timeline->drawOrders[i] = order;
        int32_t* unchanged = SK_NEW_ARRAY(int32_t, slots);
        // Frees the working array on each way out of this block, including the early returns after
        // a failure.
        struct Free {
            int32_t* p;
            ~Free() { QX_FREE(p); }
        } freeUnchanged{unchanged};
        // -1 marks a free position; slot indices start at 0, so the two cannot be confused.
        for (int32_t s = 0; s < slots; ++s) order[s] = -1;
        int32_t original = 0, unchangedCount = 0;
        const int32_t m = static_cast<int32_t>(json_object_array_length(offsets));
        for (int32_t k = 0; k < m; ++k) {
            json_object* entry = json_object_array_get_idx(offsets, static_cast<size_t>(k));
            const char* slotName = nullptr;
            int32_t offset = 0;
            if (!String(r, entry, "slot", &slotName, what) || !Int(r, entry, "offset", 0, &offset, what))
                return false;
            const int32_t slotIndex = SkSkeletonData_findSlotIndex(r->data, slotName);
            // original is the next slot not yet dealt with. An unknown name gives -1, and a slot
            // repeated or listed out of sequence gives a lower index, so one test covers all
            // three. Slots passed over on the way are collected as unchanged.
            if (slotIndex < original)
                return Fail(r, "%s: key %d's slot \"%.64s\" is unknown or out of order", what, i,
                            slotName != nullptr ? slotName : "");
            while (original != slotIndex) unchanged[unchangedCount++] = original++;
            // Added in 64 bits, because an offset near the 32-bit limit would overflow before the
            // range test.
            const int64_t target = static_cast<int64_t>(original) + offset;
            // The place must exist and still be free. Two slots moved to one position would leave
            // another position without a slot.
            if (target < 0 || target >= slots || order[target] != -1) {
                return Fail(r, "%s: key %d moves slot \"%.64s\" out of the order", what, i, slotName);
            }
            order[target] = original++;
        }
        while (original < slots) unchanged[unchangedCount++] = original++;
        // Fills the free places from the back, taking unchanged slots from the end. With four
        // slots and slot 0 moved by 2, order[2] is 0 and 1, 2, 3 are unchanged, which gives 1, 2,
        // 0, 3. As many places are free as slots are unchanged.
        for (int32_t s = slots - 1; s >= 0; --s) {
            if (order[s] == -1) order[s] = unchanged[--unchangedCount];
        }
    }
    return true;
}

// Event keys hold a time and an event, with no values in between, so a frame is one float and
// frames[i] is the time of key i.
bool EventTimeline(Reader* r, AnimationBuilder* b, json_object* keys) {
    const int32_t n = static_cast<int32_t>(json_object_array_length(keys));
    if (n == 0) return true;
    SkTimeline* timeline = NewTimeline(b, SK_TIMELINE_EVENT, 0, n, 0);
    timeline->events = SK_NEW_ARRAY(SkEvent*, n);
    const char* what = "events";
    for (int32_t i = 0; i < n; ++i) {
        json_object* key = json_object_array_get_idx(keys, static_cast<size_t>(i));
        const char* name = nullptr;
        if (!KeyTime(r, key, timeline, i, what) || !String(r, key, "name", &name, what)) return false;
        // A key without a name fails in the same way as one with an unknown name. The event
        // definitions must therefore be read before any animation.
        const SkEventData* data = SkSkeletonData_findEvent(r->data, name);
        if (data == nullptr)
            return Fail(r, "%s: key %d's event \"%.64s\" is unknown", what, i, name != nullptr ? name : "");
        SkEvent* event = SkeletonEvent_Create(data, timeline->frames[i]);
        // Stored before its values are read, so that a failure below does not leak it.
        timeline->events[i] = event;
        const char* text = nullptr;
        // The event's own definition supplies the fallbacks: a key overrides only the numbers it
        // lists.
        if (!Int(r, key, "int", data->intValue, &event->intValue, what) ||
            !Float(r, key, "float", data->floatValue, &event->floatValue, what) ||
            !String(r, key, "string", &text, what)) {
            return false;
        }
        event->stringValue = Sk_strdup(text);
    }
    return true;
}

// Reads one animation by passing each section to the matching timeline reader. Sections may come
// in any order, because the names they use refer to bones, slots and events already read. Sections
// that cannot be played bring a warning, and malformed ones fail the read.
bool ReadAnimation(Reader* r, const char* name, json_object* item) {
    SkSkeletonData* data = r->data;
    SkAnimation* animation = SK_NEW(SkAnimation);
    animation->name = Sk_strdup(name);
    // In data from the start, so that an early return leaves a partial animation to the common
    // dispose.
    data->animations[data->animationsCount++] = animation;
    AnimationBuilder b{animation, 0};
    char what[200];
    if (!json_object_is_type(item, json_type_object))
        return Fail(r, "animation \"%.64s\": not an object", name);
    json_object_object_foreach(item, section, value) {
        if (std::strcmp(section, "bones") == 0 || std::strcmp(section, "slots") == 0) {
            // Only "bones" and "slots" reach this point, so the first letter is enough to tell
            // them apart.
            const bool bones = section[0] == 'b';
            if (!json_object_is_type(value, json_type_object))
                return Fail(r, "animation \"%.64s\": \"%s\" is not an object", name, section);
            json_object_object_foreach(value, target, timelines) {
                // Both lookups give a position in data, or -1 for an unknown name. Timelines keep
                // this number rather than a pointer.
                const int32_t index = bones ? (SkSkeletonData_findBone(data, target) != nullptr
                                                   ? SkSkeletonData_findBone(data, target)->index
                                                   : -1)
                                            : SkSkeletonData_findSlotIndex(data, target);
                if (index < 0)
                    return Fail(r, "animation \"%.64s\": %s \"%.64s\" is unknown", name,
                                bones ? "bone" : "slot", target);
                if (!json_object_is_type(timelines, json_type_object))
                    return Fail(r, "animation \"%.64s\": %s \"%.64s\" is not an object", name,
                                bones ? "bone" : "slot", target);
                json_object_object_foreach(timelines, timelineName, keys) {
                    std::snprintf(what, sizeof what, "animation \"%.48s\" %s \"%.48s\" %.32s", name,
                                  bones ? "bone" : "slot", target, timelineName);
                    if (!json_object_is_type(keys, json_type_array)) return Fail(r, "%s: not an array", what);
                    // Stays true when a timeline is skipped with a warning, so the loop carries
                    // on; only a reader that failed ends it.
                    bool ok = true;
                    if (bones && std::strcmp(timelineName, "rotate") == 0) {
                        ok = BoneTimeline(r, &b, keys, SK_TIMELINE_ROTATE, index, what);
                    } else if (bones && std::strcmp(timelineName, "translate") == 0) {
                        ok = BoneTimeline(r, &b, keys, SK_TIMELINE_TRANSLATE, index, what);
                    } else if (bones && std::strcmp(timelineName, "scale") == 0) {
                        ok = BoneTimeline(r, &b, keys, SK_TIMELINE_SCALE, index, what);
                    } else if (bones && std::strcmp(timelineName, "shear") == 0) {
                        ok = BoneTimeline(r, &b, keys, SK_TIMELINE_SHEAR, index, what);
                    } else if (!bones && (std::strcmp(timelineName, "attachment") == 0 ||
                                          std::strcmp(timelineName, "rgba") == 0 ||
                                          std::strcmp(timelineName, "color") == 0 ||
                                          std::strcmp(timelineName, "rgba2") == 0 ||
                                          std::strcmp(timelineName, "twoColor") == 0)) {
                        ok = SlotTimeline(r, &b, keys, timelineName, index, what);
                    } else {
                        char text[96];
                        std::snprintf(text, sizeof text, "%s timeline \"%.48s\"", bones ? "bone" : "slot",
                                      timelineName);
                        Warn(r->json, text);
                    }
                    if (!ok) return false;
                }
            }
        } else if (std::strcmp(section, "drawOrder") == 0 || std::strcmp(section, "draworder") == 0) {
            if (!json_object_is_type(value, json_type_array))
                return Fail(r, "animation \"%.64s\": \"%s\" is not an array", name, section);
            if (!DrawOrderTimeline(r, &b, value)) return false;
        } else if (std::strcmp(section, "events") == 0) {
            if (!json_object_is_type(value, json_type_array))
                return Fail(r, "animation \"%.64s\": \"%s\" is not an array", name, section);
            if (!EventTimeline(r, &b, value)) return false;
        } else if (std::strcmp(section, "deform") == 0 || std::strcmp(section, "attachments") == 0) {
            // Covers both section names for the same feature, so a skeleton using either gets one
            // and the same warning.
            Warn(r->json, "deform timelines");
        } else if (std::strcmp(section, "ik") == 0) {
            Warn(r->json, "IK constraints");
        } else if (std::strcmp(section, "transform") == 0) {
            Warn(r->json, "transform constraints");
        } else if (std::strcmp(section, "path") == 0) {
            Warn(r->json, "path constraints");
        } else if (std::strcmp(section, "physics") == 0) {
            Warn(r->json, "physics constraints");
        } else {
            char text[96];
            std::snprintf(text, sizeof text, "animation timeline \"%.48s\"", section);
            Warn(r->json, text);
        }
    }
    // The animation lasts until the latest key of any of its timelines: timelines ending at 0.5,
    // 1.2 and 0.8 raise the duration to 1.2.
    for (int32_t i = 0; i < animation->timelinesCount; ++i) {
        const float last = LastTime(animation->timelines[i]);
        if (last > animation->duration) animation->duration = last;
    }
    // Runs after the last timeline has been added; a timeline added later would be missed.
    SkAnimation_indexProperties(animation);
    return true;
}

bool ReadAnimations(Reader* r, json_object* root) {
    json_object* animations = Member(root, "animations");
    if (animations == nullptr) return true;
    if (!json_object_is_type(animations, json_type_object))
        return Fail(r, "skeleton: \"animations\" is not an object");
    // json-c keeps one value per key, so the object's length is exactly the number of animations
    // added below.
    r->data->animations = SK_NEW_ARRAY(SkAnimation*, json_object_object_length(animations));
    json_object_object_foreach(animations, name, item) {
        if (!ReadAnimation(r, name, item)) return false;
    }
    return true;
}

// The header and each of its fields are optional. The version text is only stored; no decision
// here depends on it.
bool ReadHeader(Reader* r, json_object* root) {
    json_object* skeleton = Member(root, "skeleton");
    SkSkeletonData* data = r->data;
    if (skeleton == nullptr) return true;
    const char* version = nullptr;
    if (!String(r, skeleton, "spine", &version, "skeleton")) return false;
    data->version = Sk_strdup(version);
    return Float(r, skeleton, "x", 0, &data->x, "skeleton") &&
           Float(r, skeleton, "y", 0, &data->y, "skeleton") &&
           Float(r, skeleton, "width", 0, &data->width, "skeleton") &&
           Float(r, skeleton, "height", 0, &data->height, "skeleton");
}

// Names the constraint kinds listed at the top level. The texts match those used for animation
// sections, so a kind found in both places is warned about once. An empty array is passed over.
void ConstraintWarnings(Reader* r, json_object* root) {
    static const struct {
        const char* key;
        const char* warning;
    } kSections[] = {{"ik", "IK constraints"},
                     {"transform", "transform constraints"},
                     {"path", "path constraints"},
                     {"physics", "physics constraints"}};
    for (const auto& section : kSections) {
        json_object* list = Member(root, section.key);
        if (list != nullptr &&
            (!json_object_is_type(list, json_type_array) || json_object_array_length(list) > 0)) {
            Warn(r->json, section.warning);
        }
    }
}

} // namespace

// The reader owns the loader made here and may be used for several reads; each one starts by
// clearing the last error.
SkSkeletonJson* SkSkeletonJson_create(SkAtlas* atlas) {
    SkSkeletonJson* json = SK_NEW(SkSkeletonJson);
    json->attachmentLoader = SkAttachmentLoader_create(atlas);
    return json;
}

namespace {
// Pointer and count are both reset, because Warn reallocates from them when the next read adds a
// warning.
void ClearWarnings(SkSkeletonJson* json) {
    for (int32_t i = 0; i < json->warningsCount; ++i) Sk_free(json->warnings[i]);
    Sk_free(json->warnings);
    json->warnings = nullptr;
    json->warningsCount = 0;
}
} // namespace

// Skeleton data already returned is the caller's and is not freed here. The error and warning
// texts go with the reader, so copy them first if they are still needed.
void SkSkeletonJson_dispose(SkSkeletonJson* json) {
    if (json == nullptr) return;
    SkAttachmentLoader_dispose(json->attachmentLoader);
    ClearWarnings(json);
    Sk_free(json->error);
    QX_FREE(json);
}

// Parses the text and builds the skeleton. On success the caller owns the result; on failure it is
// null and json->error says why. Each call discards the previous error and warnings, so pointers
// to them held from an earlier read become invalid.
SkSkeletonData* SkSkeletonJson_readSkeletonData(SkSkeletonJson* json, const char* text, int32_t length) {
    Sk_free(json->error);
    json->error = nullptr;
    ClearWarnings(json);
    if (text == nullptr || length <= 0) {
        json->error = Sk_strdup("skeleton: no JSON text at byte 0");
        return nullptr;
    }
    json_tokener* tokener = json_tokener_new();
    // The length is passed on, so the text does not have to end in a zero byte.
    json_object* root = json_tokener_parse_ex(tokener, text, length);
    // Status and offset live in the tokener, so both must be fetched before it is freed.
    const enum json_tokener_error status = json_tokener_get_error(tokener);
    const int32_t offset = static_cast<int32_t>(json_tokener_get_parse_end(tokener));
    json_tokener_free(tokener);
    char message[400];
    if (root == nullptr) {
        // json-c reports "continue" when it wants more input, which here means that the text
        // stopped in mid-value. The given length is then the more useful position to report.
        if (status == json_tokener_continue) {
            std::snprintf(message, sizeof message, "skeleton: JSON text ends early at byte %d", length);
        } else {
            std::snprintf(message, sizeof message, "skeleton: %s at byte %d", json_tokener_error_desc(status),
                          offset);
        }
        json->error = Sk_strdup(message);
        return nullptr;
    }
    if (!json_object_is_type(root, json_type_object)) {
        json_object_put(root);
        json->error = Sk_strdup("skeleton: the JSON value is not an object at byte 0");
        return nullptr;
    }
    Reader reader{json, SK_NEW(SkSkeletonData), {}, false};
    // The order matters: slots look up bones, skins look up slots, and animations look up bones,
    // slots and events. The chain stops at the first reader that fails.
    const bool ok = ReadHeader(&reader, root) && ReadBones(&reader, root) && ReadSlots(&reader, root) &&
                    ReadSkins(&reader, root) && ReadEvents(&reader, root) && ReadAnimations(&reader, root);
    if (ok) ConstraintWarnings(&reader, root);
    // Releases the whole tree, including strings that were only borrowed from it. It must come
    // after the constraint check, which still reads root; what data keeps has been copied by now.
    json_object_put(root);
    if (!ok) {
        // The one place that frees a partial skeleton. It works because each reader adds an
        // element to data before reading the parts that may fail. The message sits in the reader's
        // own buffer, so it is still valid afterwards.
        SkSkeletonData_dispose(reader.data);
        json->error = Sk_strdup(reader.error);
        return nullptr;
    }
    return reader.data;
}

// Loads the file through the host's read function and parses it. Parse errors are reported by the
// inner call in the same json->error.
SkSkeletonData* SkSkeletonJson_readSkeletonDataFile(SkSkeletonJson* json, const char* path) {
    Sk_free(json->error);
    json->error = nullptr;
    int32_t length = 0;
    // A host that has set no read function is treated like a file that cannot be read.
    char* text = g_SkeletonRuntimeCalls.SkeletonRuntime_ReadFile != nullptr
                     ? g_SkeletonRuntimeCalls.SkeletonRuntime_ReadFile(path, &length)
                     : nullptr;
    if (text == nullptr) {
        char message[300];
        std::snprintf(message, sizeof message, "skeleton: cannot read \"%.200s\"", path);
        json->error = Sk_strdup(message);
        return nullptr;
    }
    SkSkeletonData* data = SkSkeletonJson_readSkeletonData(json, text, length);
    // The read function must allocate in a way that matches this free. The buffer can go now,
    // since the skeleton keeps copies and not pointers into the text.
    QX_FREE(text);
    return data;
}
