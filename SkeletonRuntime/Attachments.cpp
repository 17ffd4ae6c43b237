// Attachments: what a slot shows (regions and meshes), its bounding and clipping polygons, and
// points. Regions and meshes take their texture coordinates from an atlas region.
#include <cmath>
#include <cstring>

#include "SkeletonRuntime/SkInternal.h"

namespace {
// Builds and frees attachments and turns their stored shape into world positions and texture
// coordinates. The loader finds the atlas region and fills in defaults; the caller then sets the
// geometry and calls updateOffset for a region or updateUVs for a mesh. Each frame, the
// computeWorldVertices functions apply bone matrices, which must be up to date by then. Atlas
// regions are borrowed through rendererObject and have to outlive their use here. Corner gives the
// places of x and y in the eight-float offset and uvs arrays, which share one corner order.
enum Corner { BLX = 0, BLY, ULX, ULY, URX, URY, BRX, BRY };
} // namespace

// The creator holds the first reference, so one SkAttachment_dispose frees an attachment that
// nobody else has taken. The name is copied.
void SkAttachment_init(SkAttachment* attachment, const char* name, SkAttachmentType type) {
    attachment->name = Sk_strdup(name);
    attachment->type = type;
    attachment->refCount = 1;
}

void SkAttachment_dispose(SkAttachment* attachment) {
    // Drops one reference and goes on only when it was the last; with refCount 2 the first call
    // just leaves 1.
    if (attachment == nullptr || --attachment->refCount > 0) return;
    // The type decides which struct the pointer is cast to, so it must not change after
    // SkAttachment_init. The atlas region in rendererObject is not freed, as the atlas owns it.
    switch (attachment->type) {
    case SK_ATTACHMENT_REGION: {
        SkRegionAttachment* region = reinterpret_cast<SkRegionAttachment*>(attachment);
        Sk_free(region->path);
        break;
    }
    case SK_ATTACHMENT_MESH: {
        SkMeshAttachment* mesh = reinterpret_cast<SkMeshAttachment*>(attachment);
        Sk_free(mesh->path);
        Sk_free(mesh->regionUVs);
        Sk_free(mesh->uvs);
        Sk_free(mesh->triangles);
        // A mesh also holds the bones and vertices of a vertex attachment, which the next case
        // frees.
        [[fallthrough]];
    }
    case SK_ATTACHMENT_BOUNDING_BOX:
    case SK_ATTACHMENT_CLIPPING: {
        SkVertexAttachment* vertex = reinterpret_cast<SkVertexAttachment*>(attachment);
        Sk_free(vertex->bones);
        Sk_free(vertex->vertices);
        break;
    }
    case SK_ATTACHMENT_POINT:
        break;
    }
    Sk_free(attachment->name);
    QX_FREE(attachment);
}

// Bakes size, scale, rotation and position into the four corners. Call it again after changing one
// of those or the region, since drawing reads only offset.
void SkRegionAttachment_updateOffset(SkRegionAttachment* self) {
    const SkAtlasRegion* region = static_cast<const SkAtlasRegion*>(self->rendererObject);
    // Without a region the whole attachment is image: no whitespace to account for.
    float regionWidth = self->width, regionHeight = self->height;
    float originalWidth = self->width, originalHeight = self->height, offsetX = 0, offsetY = 0;
    // A region without a full original size is treated like no region at all, which also keeps
    // zero out of the divisions below.
    if (region != nullptr && region->originalWidth > 0 && region->originalHeight > 0) {
        regionWidth = static_cast<float>(region->width);
        regionHeight = static_cast<float>(region->height);
        originalWidth = static_cast<float>(region->originalWidth);
        originalHeight = static_cast<float>(region->originalHeight);
        offsetX = static_cast<float>(region->offsetX);
        offsetY = static_cast<float>(region->offsetY);
    }
    // Converts atlas pixels to attachment units. Without a region the original size is the
    // attachment's own, which may be 0; the scale is then 0 rather than a division by zero.
    const float regionScaleX = originalWidth != 0 ? self->width / originalWidth * self->scaleX : 0;
    const float regionScaleY = originalHeight != 0 ? self->height / originalHeight * self->scaleY : 0;
    // The trimmed image sits inside the full one, centred on the origin. Width 100, original width
    // 50 and scaleX 1 give a regionScaleX of 2; an offsetX of 5 gives localX = -50 + 10 = -40, and
    // a region width of 40 gives localX2 = -40 + 80 = 40.
    const float localX = -self->width / 2 * self->scaleX + offsetX * regionScaleX;
    const float localY = -self->height / 2 * self->scaleY + offsetY * regionScaleY;
    const float localX2 = localX + regionWidth * regionScaleX;
    const float localY2 = localY + regionHeight * regionScaleY;
    const float radians = self->rotation * SK_DEG_RAD;
    const float cosine = std::cos(radians), sine = std::sin(radians);
    const float x = self->x, y = self->y;
    // x and y are added only to the cosine terms. Each corner sums one cosine and one sine term,
    // so the position goes in exactly once.
    const float lxc = localX * cosine + x, lxs = localX * sine;
    const float lyc = localY * cosine + y, lys = localY * sine;
    const float lx2c = localX2 * cosine + x, lx2s = localX2 * sine;
    const float ly2c = localY2 * cosine + y, ly2s = localY2 * sine;
    self->offset[BLX] = lxc - lys;
    self->offset[BLY] = lyc + lxs;
    self->offset[ULX] = lxc - ly2s;
    self->offset[ULY] = ly2c + lxs;
    self->offset[URX] = lx2c - ly2s;
    self->offset[URY] = ly2c + lx2s;
    self->offset[BRX] = lx2c - lys;
    self->offset[BRY] = lyc + lx2s;
}

// Reads only the finished coordinates of the region. They have to be worked out first, as
// CloseRegion does for regions read from text.
void SkRegionAttachment_setUVs(SkRegionAttachment* self, const SkAtlasRegion* region) {
    const float u = region->u, v = region->v, u2 = region->u2, v2 = region->v2;
    // With u 0.25, v 0.25, u2 0.3125 and v2 0.5, a turned region has its upper left corner at
    // (0.25, 0.5) and its upper right at (0.25, 0.25): going along the top edge of the image moves
    // along v, not u.
    if (region->rotate) {
        // The image lies turned a quarter counter-clockwise: its top edge is the packed left edge.
        self->uvs[ULX] = u;
        self->uvs[ULY] = v2;
        self->uvs[URX] = u;
        self->uvs[URY] = v;
        self->uvs[BRX] = u2;
        self->uvs[BRY] = v;
        self->uvs[BLX] = u2;
        self->uvs[BLY] = v2;
    } else {
        self->uvs[ULX] = u;
        self->uvs[ULY] = v;
        self->uvs[URX] = u2;
        self->uvs[URY] = v;
        self->uvs[BRX] = u2;
        self->uvs[BRY] = v2;
        self->uvs[BLX] = u;
        self->uvs[BLY] = v2;
    }
}

// Writes x and y for the corners in the order lower left, upper left, upper right, lower right.
// offset and stride count floats, so offset 0 and stride 5 fill places 0, 5, 10 and 15 and the
// float after each, leaving the rest for other vertex data.
void SkRegionAttachment_computeWorldVertices(const SkRegionAttachment* self, const SkBone* bone, float* out,
                                             int32_t offset, int32_t stride) {
    const float* o = self->offset;
    const float x = bone->worldX, y = bone->worldY;
    const float a = bone->a, b = bone->b, c = bone->c, d = bone->d;
    for (int32_t corner = 0; corner < 4; ++corner) {
        const float ox = o[corner * 2], oy = o[corner * 2 + 1];
        out[offset] = ox * a + oy * b + x;
        out[offset + 1] = ox * c + oy * d + y;
        offset += stride;
    }
}

// start and count are in floats of x, y pairs, not in vertices, and should be even. out needs room
// for count / 2 vertices of stride floats, from offset on.
void SkVertexAttachment_computeWorldVertices(const SkVertexAttachment* self, const SkSlot* slot,
                                             int32_t start, int32_t count, float* out, int32_t offset,
                                             int32_t stride) {
    // The end is a place in out: count 8, offset 0 and stride 2 give 0 + 4 * 2 = 8.
    const int32_t end = offset + (count >> 1) * stride;
    const float* vertices = self->vertices;
    // Without a bones list the vertices are plain x, y pairs in the space of the slot's own bone.
    if (self->bones == nullptr) {
        const SkBone* bone = slot->bone;
        const float x = bone->worldX, y = bone->worldY;
        const float a = bone->a, b = bone->b, c = bone->c, d = bone->d;
        for (int32_t v = start, w = offset; w < end; v += 2, w += stride) {
            const float vx = vertices[v], vy = vertices[v + 1];
            out[w] = vx * a + vy * b + x;
            out[w + 1] = vx * c + vy * d + y;
        }
        return;
    }
    // Skip the weighted vertices before start: each takes 1 + n bone words and 3n floats.
    int32_t v = 0, skip = 0;
    // The entries vary in length, so the place of start can only be found by walking from the
    // front. With bones 2, 0, 1, 1, 3 and start 4, the first step adds 3 to v and 2 to skip, the
    // second 2 and 1; reading resumes at v = 5 and f = 9.
    for (int32_t i = 0; i < start; i += 2) {
        const int32_t n = self->bones[v];
        v += n + 1;
        skip += n;
    }
    SkBone* const* bones = slot->bone->skeleton->bones;
    int32_t f = skip * 3;
    for (int32_t w = offset; w < end; w += stride) {
        float wx = 0, wy = 0;
        int32_t n = self->bones[v++];
        // Turns n from a number of bones into the index just past the last one.
        n += v;
        for (; v < n; ++v, f += 3) {
            const SkBone* bone = bones[self->bones[v]];
            // The position is stored separately for each bone, in that bone's own space, followed
            // by its weight. Weights are used as they are, so a vertex whose weights do not sum to
            // 1 is drawn towards or away from the world origin.
            const float vx = vertices[f], vy = vertices[f + 1], weight = vertices[f + 2];
            wx += (vx * bone->a + vy * bone->b + bone->worldX) * weight;
            wy += (vx * bone->c + vy * bone->d + bone->worldY) * weight;
        }
        out[w] = wx;
        out[w + 1] = wy;
    }
}

// Maps coordinates within the image, 0 to 1, into the region's part of the page. regionUVs and
// worldVerticesLength must be set first; call it again when the region changes.
void SkMeshAttachment_updateUVs(SkMeshAttachment* self) {
    const int32_t n = self->super.worldVerticesLength;
    const SkAtlasRegion* region = static_cast<const SkAtlasRegion*>(self->rendererObject);
    // The array is made once and then reused, so worldVerticesLength must not grow after the first
    // call.
    if (self->uvs == nullptr) self->uvs = SK_NEW_ARRAY(float, n);
    if (region == nullptr) {
        std::memcpy(self->uvs, self->regionUVs, sizeof(float) * static_cast<size_t>(n));
        return;
    }
    const float u = region->u, v = region->v, width = region->u2 - region->u, height = region->v2 - region->v;
    for (int32_t i = 0; i < n; i += 2) {
        // Follows the same turn as SkRegionAttachment_setUVs: (0, 0) goes to (u, v2) and (1, 0) to
        // (u, v). For a region from (0.25, 0.25) to (0.3125, 0.5), the point (0.5, 0) becomes
        // (0.25, 0.25 + 0.5 * 0.25) = (0.25, 0.375).
        if (region->rotate) {
            self->uvs[i] = u + self->regionUVs[i + 1] * width;
            self->uvs[i + 1] = v + (1 - self->regionUVs[i]) * height;
        } else {
            self->uvs[i] = u + self->regionUVs[i] * width;
            self->uvs[i + 1] = v + self->regionUVs[i + 1] * height;
        }
    }
}

void SkPointAttachment_computeWorldPosition(const SkPointAttachment* self, const SkBone* bone, float* x,
                                            float* y) {
    *x = self->x * bone->a + self->y * bone->b + bone->worldX;
    *y = self->x * bone->c + self->y * bone->d + bone->worldY;
}

// Borrows the atlas, which may be null; only region and mesh attachments then fail. Disposing of
// the loader leaves the atlas alone.
SkAttachmentLoader* SkAttachmentLoader_create(SkAtlas* atlas) {
    SkAttachmentLoader* loader = SK_NEW(SkAttachmentLoader);
    loader->atlas = atlas;
    return loader;
}

void SkAttachmentLoader_dispose(SkAttachmentLoader* loader) {
    Sk_free(loader);
}

SkAttachment* SkAttachmentLoader_createAttachment(SkAttachmentLoader* loader, SkSkin* skin,
                                                  SkAttachmentType type, const char* name, const char* path) {
    // Clears the message of an earlier call, so text found after a null result belongs to this
    // one.
    loader->error.text[0] = '\0';
    const char* regionName = path != nullptr ? path : name;
    SkAtlasRegion* region = nullptr;
    // The lookup comes before anything is allocated, so a missing region leaves nothing to free.
    // path is preferred, which lets attachments of different names share one image.
    if (type == SK_ATTACHMENT_REGION || type == SK_ATTACHMENT_MESH) {
        region = loader->atlas != nullptr ? SkAtlas_findRegion(loader->atlas, regionName) : nullptr;
        if (region == nullptr) {
            Sk_setError(&loader->error, "region \"%s\" of attachment \"%s\" is not in the atlas", regionName,
                        name);
            return nullptr;
        }
    }
    switch (type) {
    case SK_ATTACHMENT_REGION: {
        SkRegionAttachment* attachment = SK_NEW(SkRegionAttachment);
        SkAttachment_init(&attachment->super, name, type);
        attachment->path = Sk_strdup(path);
        // The struct starts zeroed, and a scale of 0 would shrink the image to a point. Size and
        // position remain for the caller to set before SkRegionAttachment_updateOffset.
        attachment->scaleX = attachment->scaleY = 1;
        SkColour_set(&attachment->colour, 1, 1, 1, 1);
        attachment->rendererObject = region;
        SkRegionAttachment_setUVs(attachment, region);
        return &attachment->super;
    }
    case SK_ATTACHMENT_MESH: {
        SkMeshAttachment* attachment = SK_NEW(SkMeshAttachment);
        SkAttachment_init(&attachment->super.super, name, type);
        attachment->path = Sk_strdup(path);
        SkColour_set(&attachment->colour, 1, 1, 1, 1);
        // Unlike a region attachment, a mesh gets no texture coordinates here: its regionUVs are
        // not known yet, so the caller fills them and then calls SkMeshAttachment_updateUVs.
        attachment->rendererObject = region;
        return &attachment->super.super;
    }
    case SK_ATTACHMENT_BOUNDING_BOX: {
        SkBoundingBoxAttachment* attachment = SK_NEW(SkBoundingBoxAttachment);
        SkAttachment_init(&attachment->super.super, name, type);
        return &attachment->super.super;
    }
    case SK_ATTACHMENT_CLIPPING: {
        SkClippingAttachment* attachment = SK_NEW(SkClippingAttachment);
        SkAttachment_init(&attachment->super.super, name, type);
        return &attachment->super.super;
    }
    case SK_ATTACHMENT_POINT: {
        SkPointAttachment* attachment = SK_NEW(SkPointAttachment);
        SkAttachment_init(&attachment->super, name, type);
        return &attachment->super;
    }
    }
    // Reached only by a value outside the kinds above, since each case returns.
    Sk_setError(&loader->error, "unknown attachment kind %d", static_cast<int>(type));
    return nullptr;
}
