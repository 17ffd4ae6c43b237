/*
 * Loads emitter templates and particle system assets from the game data, then builds live systems,
 * bursts and info structs from them. An asset refers to its templates by index, and the index is
 * resolved only when it is used, so a missing template is skipped rather than failing the load. A
 * failed load empties its own list again. Live emitters receive copies of a template's settings
 * but share its particle type.
 */
#include "Files/Particle/Particle_Asset.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Base/NumberCast.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Code/GameImage.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/GameData.h"
#include "Files/Support/AssetNameIndex.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// Both lists are indexed by record number and own their entries; a record whose offset is 0 leaves
// a null entry, so later records keep their numbers.
std::vector<ParticleEmitter*> s_templates;
std::vector<ParticleSystemAsset*> s_assets;

void FreeTemplates() {
    // A template never counted as a live emitter, so freeing it leaves the count alone.
    for (ParticleEmitter* t : s_templates) ParticleEmitter_Free(t);
    std::vector<ParticleEmitter*>().swap(s_templates);
}

// There is no range check here: the index must be below ParticleSystemAsset_Count, the limit
// handed to the name index together with this function.
const char* AssetNameAt(int32_t index) {
    return s_assets[size_t(index)] != nullptr ? s_assets[size_t(index)]->name : nullptr;
}
// Never destroyed, so it can still be used while other statics are being torn down.
AssetNameIndex& AssetNames() {
    static AssetNameIndex* index = new AssetNameIndex(ParticleSystemAsset_Count, AssetNameAt);
    return *index;
}

void FreeAssets() {
    for (ParticleSystemAsset* a : s_assets) {
        if (a == nullptr) continue;
        // The name is a separate copy made by QxStrDup, so it has to be freed before the asset
        // that points to it.
        QxFree(a->name);
        delete a;
    }
    std::vector<ParticleSystemAsset*>().swap(s_assets);
    // The names the index was built from are gone now, so it is released with them.
    AssetNames().Release();
}

// One record's fields read in order through the checked reader; the record was checked to lie inside
// the image, so every read succeeds.
class RecordFields {
public:
    // Only a reference to the reader is kept, so the reader must outlive this object.
    RecordFields(const GameDataReader& image, uint32_t record) : m_image(image), m_record(record) {}
    uint32_t U32(uint32_t at) const {
        uint32_t v = 0;
        // The sum is formed in 64 bits, so a record offset near the top of the 32-bit range cannot
        // wrap to a low address.
        m_image.U32(uint64_t(m_record) + at, &v);
        return v;
    }
    // Keeps the bit pattern, so a stored 0xFFFFFFFF comes back as -1.
    int32_t I32(uint32_t at) const { return int32_t(U32(at)); }
    bool Bool(uint32_t at) const { return U32(at) != 0; }
    float F32(uint32_t at) const {
        float v = 0.0f;
        m_image.F32(uint64_t(m_record) + at, &v);
        return v;
    }

private:
    const GameDataReader& m_image;
    uint32_t m_record;
};

// The particle type of a PSEM record, three colours with their alphas.
void FillType(ParticleType* t, const RecordFields& f) {
    t->sprite = f.I32(0x48);
    t->shape = f.I32(0x4C);
    // The record holds the frame as a float, as it does the two lifetimes below, while the type
    // keeps integers.
    t->frame = Double_TruncToInt32(f.F32(0x50));
    t->animate = f.Bool(0x54);
    t->stretch = f.Bool(0x58);
    t->random = f.Bool(0x5C);
    t->colour_mode = ParticleColour_Three;
    float* alphas[3] = {&t->alpha1, &t->alpha2, &t->alpha3};
    for (uint32_t k = 0; k < 3; ++k) {
        // Each colour is one word with its alpha in the top byte: 0x80FF0000 gives 128 / 255,
        // about 0.5.
        const uint32_t word = f.U32(0x60 + 4 * k);
        t->colour_params[k] = int32_t(word);
        *alphas[k] = float(word >> 24) / 255.0f;
    }
    t->additive = f.Bool(0x6C);
    t->life_min = Double_TruncToInt32(f.F32(0x70));
    t->life_max = Double_TruncToInt32(f.F32(0x74));
    t->xscale = f.F32(0x78);
    t->yscale = f.F32(0x7C);
    // The order of this table is the record's layout: entry k is read from 0x80 + 4 * k. The 22
    // entries run from size_xmin at 0x80 to ang_wiggle at 0xD4, right before ang_relative at 0xD8,
    // so adding, removing or moving an entry shifts what the later ones read.
    float* floats[] = {&t->size_xmin,  &t->size_xmax,    &t->size_ymin,    &t->size_ymax, &t->size_xincr,
                       &t->size_yincr, &t->size_xwiggle, &t->size_ywiggle, &t->speed_min, &t->speed_max,
                       &t->speed_incr, &t->speed_wiggle, &t->grav_amount,  &t->grav_dir,  &t->dir_min,
                       &t->dir_max,    &t->dir_incr,     &t->dir_wiggle,   &t->ang_min,   &t->ang_max,
                       &t->ang_incr,   &t->ang_wiggle};
    for (uint32_t k = 0; k < sizeof(floats) / sizeof(floats[0]); ++k) *floats[k] = f.F32(0x80 + 4 * k);
    t->ang_relative = f.Bool(0xD8);
    t->death_type = f.I32(0xDC);
    t->death_number = f.I32(0xE0);
    t->step_type = f.I32(0xE4);
    t->step_number = f.I32(0xE8);
}

// The emitter fields of a PSEM record; the region from its centre and size.
void FillTemplate(ParticleEmitter* e, const RecordFields& f) {
    e->enabled = f.Bool(0x04);
    e->mode = f.I32(0x08);
    e->number = f.F32(0x0C);
    e->relative = f.Bool(0x10);
    e->delay_min = f.F32(0x14);
    e->delay_max = f.F32(0x18);
    e->delay_unit = f.I32(0x1C);
    e->interval_min = f.F32(0x20);
    e->interval_max = f.F32(0x24);
    e->interval_unit = f.I32(0x28);
    e->distribution = f.I32(0x2C);
    e->shape = f.I32(0x30);
    // The record stores a centre and a size, the emitter two edges on each axis: centre 100 with
    // width 40 gives xmin 80 and xmax 120. A negative size is not corrected and leaves the minimum
    // above the maximum.
    const float cx = f.F32(0x34);
    const float cy = f.F32(0x38);
    const float w = f.F32(0x3C);
    const float h = f.F32(0x40);
    e->xmin = cx - w * 0.5f;
    e->xmax = cx + w * 0.5f;
    e->ymin = cy - h * 0.5f;
    e->ymax = cy + h * 0.5f;
}

// Returns false in every case, so a loader can set the error and fail in one return statement.
bool OutsideError(const char* tag, uint32_t list, uint32_t record) {
    GameData_SetError("Error on load\n%s chunk at %u: record %u lies outside the game data\n", tag, list - 4,
                      record);
    return false;
}

// The record offset of list entry i (the list itself was checked by the chunk pass).
uint32_t RecordOffset(const GameDataReader& image, uint32_t list, int32_t i) {
    uint32_t offset = 0;
    // The count word lies at list and the offsets follow it, so entry 0 is at list + 4 and entry 3
    // at list + 16.
    image.U32(uint64_t(list) + 4 + 4 * uint64_t(i), &offset);
    return offset;
}

bool LoadTemplates() {
    uint32_t list = 0;
    int32_t count = 0;
    // A list that is absent or empty counts as success and leaves no templates.
    if (!GameData_GetAssetList("PSEM", &list, &count) || count <= 0) return true;
    const GameDataReader image = GameData_Reader();
    // The list gets its full size at once, so skipped records stay null and each template sits at
    // its own record number.
    s_templates.assign(size_t(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t offset = RecordOffset(image, list, i);
        if (offset == 0) continue;
        if (!image.Contains(offset, kParticleEmitterRecordBytes))
            return OutsideError("PSEM", list, uint32_t(i));
        const RecordFields f(image, offset);
        const char* name = image.String(f.U32(0x00));
        // A template must have a readable name. LoadAssets is more lenient and takes a name offset
        // of 0 as no name.
        if (name == nullptr) return OutsideError("PSEM", list, uint32_t(i));
        auto* e = new ParticleEmitter;
        e->exists = false; // a template, never a live emitter
        e->name = QxStrDup(name);
        // Entered before the remaining fields are filled; if a later record fails, PSEM_Load finds
        // this template in the list and frees it.
        s_templates[size_t(i)] = e;
        FillTemplate(e, f);
        // Each template gets a particle type of its own, filled from the same record; emitters
        // started from the template refer to it by this index.
        e->type = ParticleType_Create();
        FillType(ParticleType_Get(e->type), f);
    }
    return true;
}

bool LoadAssets() {
    uint32_t list = 0;
    int32_t count = 0;
    if (!GameData_GetAssetList("PSYS", &list, &count) || count <= 0) return true;
    const GameDataReader image = GameData_Reader();
    s_assets.assign(size_t(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t offset = RecordOffset(image, list, i);
        if (offset == 0) continue;
        if (!image.Contains(offset, kParticleSystemRecordBytes))
            return OutsideError("PSYS", list, uint32_t(i));
        const RecordFields f(image, offset);
        const uint32_t emitters = f.U32(0x14);
        // The emitter indices follow the fixed part of the record. The product is taken in 64 bits
        // because a damaged count could wrap in 32: 0x40000000 entries would come out as 0 bytes
        // and pass the check.
        if (!image.Contains(uint64_t(offset) + kParticleSystemRecordBytes, 4 * uint64_t(emitters)))
            return OutsideError("PSYS", list, uint32_t(i));
        const uint32_t nameOffset = f.U32(0x00);
        const char* name = nameOffset != 0 ? image.String(nameOffset) : nullptr;
        if (nameOffset != 0 && name == nullptr) return OutsideError("PSYS", list, uint32_t(i));
        auto* a = new ParticleSystemAsset;
        s_assets[size_t(i)] = a;
        a->name = name != nullptr ? QxStrDup(name) : nullptr;
        a->xorigin = f.I32(0x04);
        a->yorigin = f.I32(0x08);
        a->drawOrder = f.I32(0x0C);
        a->globalSpace = f.Bool(0x10);
        a->index = i;
        // The count was checked against the image above, so the memory reserved here is bounded by
        // the size of the game data.
        a->templates.reserve(emitters);
        // The indices are stored unchecked; the code that uses them goes through
        // ParticleEmitterTemplate_Get, which gives null for a bad one.
        for (uint32_t k = 0; k < emitters; ++k)
            a->templates.push_back(f.I32(kParticleSystemRecordBytes + 4 * k));
    }
    // Done after the last name is in place, so that the next lookup does not rely on an earlier
    // state of the list.
    AssetNames().Invalidate();
    return true;
}

// Copies a template's settings into a live emitter and starts its timers, stream or burst.
void StartFromTemplate(int32_t system, int32_t index, const ParticleEmitter* t) {
    // The result is used without a null test, so system and index must name an existing emitter;
    // the caller passes one it has just created.
    ParticleEmitter* e = ParticleEmitter_Get(system, index);
    QxFree(e->name);
    // The live emitter gets its own copy of the name, so freeing either emitter does not take the
    // name from the other.
    e->name = t->name != nullptr ? QxStrDup(t->name) : nullptr;
    e->enabled = t->enabled;
    e->mode = t->mode;
    e->number = t->number;
    e->relative = t->relative;
    e->distribution = t->distribution;
    e->shape = t->shape;
    e->type = t->type;
    e->xmin = t->xmin;
    e->xmax = t->xmax;
    e->ymin = t->ymin;
    e->ymax = t->ymax;
    // This has to come before the burst test below, which reads the delay left on the live
    // emitter.
    ParticleEmitter_SetDelay(system, index, double(float(t->delay_min)), double(float(t->delay_max)),
                             t->delay_unit);
    ParticleEmitter_SetInterval(system, index, double(float(t->interval_min)), double(float(t->interval_max)),
                                t->interval_unit);
    // A disabled template still passes on all its settings; only the stream or burst is held back.
    if (!t->enabled) return;
    if (t->mode == 0) {
        ParticleEmitter_SetStream(system, index, t->type, t->number);
    } else if (e->delay_left <= 0.0) {
        // Mode 0 streams and any other mode bursts, but while a delay is still running no burst is
        // fired from here.
        ParticleEmitter_Burst(system, index, t->type, t->number);
    }
}

// ---- Struct building ----

void InfoMember(RValue* target, const char* name, RValue* value) {
    // The value is destroyed once it has been added, so callers hand over a temporary and must
    // neither use nor destroy it afterwards.
    target->pObj->AddRValue(name, value, PROPERTY_DEFAULT);
    RValue_Destroy(value);
}

void InfoNumber(RValue* target, const char* name, double value) {
    target->pObj->AddReal(name, value, PROPERTY_DEFAULT);
}

void InfoFlag(RValue* target, const char* name, bool value) {
    target->pObj->AddBool(name, value, PROPERTY_DEFAULT);
}

void InfoText(RValue* target, const char* name, const char* text) {
    RValue value;
    RValue_SetUndefined(&value);
    // A missing text becomes an empty string, so the member is always a string.
    QxCreateString(&value, text != nullptr ? text : "");
    InfoMember(target, name, &value);
}

void InfoHandle(RValue* target, const char* name, int32_t refType, int32_t index) {
    RValue value;
    RValue_SetRef(&value, refType, index);
    InfoMember(target, name, &value);
}

RValue InfoStruct() {
    RValue s;
    RValue_SetUndefined(&s);
    RValue_NewObject(&s);
    QxStruct_Init(&s);
    return s;
}

RValue TypeInfo(int32_t index) {
    RValue info = InfoStruct();
    InfoHandle(&info, "ind", REFTYPE_PARTICLE_TYPE, index);
    // Stands in for a type that no longer exists, with sprite -1, so the struct has the same
    // members either way. It must live as long as t, which may point to it.
    ParticleType fallback{};
    const ParticleType* t = ParticleType_Get(index);
    if (t == nullptr) {
        fallback.sprite = -1;
        t = &fallback;
    }
    InfoHandle(&info, "sprite", REFTYPE_SPRITE, t->sprite);
    InfoNumber(&info, "frame", t->frame);
    InfoFlag(&info, "animate", t->animate);
    InfoFlag(&info, "stretch", t->stretch);
    InfoFlag(&info, "random", t->random);
    InfoNumber(&info, "shape", t->shape);
    // Pairs each member name with its value so that one loop can add them all. The integer fields
    // need the explicit cast because brace initialisation rejects an implicit narrowing from int
    // to double.
    const struct {
        const char* name;
        double value;
    } rows[] = {{"size_xmin", t->size_xmin},
                {"size_xmax", t->size_xmax},
                {"size_ymin", t->size_ymin},
                {"size_ymax", t->size_ymax},
                {"size_xincr", t->size_xincr},
                {"size_yincr", t->size_yincr},
                {"size_xwiggle", t->size_xwiggle},
                {"size_ywiggle", t->size_ywiggle},
                {"xscale", t->xscale},
                {"yscale", t->yscale},
                {"life_min", double(t->life_min)},
                {"life_max", double(t->life_max)},
                {"death_type", double(t->death_type)},
                {"death_number", double(t->death_number)},
                {"step_type", double(t->step_type)},
                {"step_number", double(t->step_number)},
                {"speed_min", t->speed_min},
                {"speed_max", t->speed_max},
                {"speed_incr", t->speed_incr},
                {"speed_wiggle", t->speed_wiggle},
                {"dir_min", t->dir_min},
                {"dir_max", t->dir_max},
                {"dir_incr", t->dir_incr},
                {"dir_wiggle", t->dir_wiggle},
                {"grav_amount", t->grav_amount},
                {"grav_dir", t->grav_dir},
                {"ang_min", t->ang_min},
                {"ang_max", t->ang_max},
                {"ang_incr", t->ang_incr},
                {"ang_wiggle", t->ang_wiggle}};
    for (const auto& row : rows) InfoNumber(&info, row.name, row.value);
    InfoFlag(&info, "ang_relative", t->ang_relative);
    InfoNumber(&info, "color1", t->colour_params[0]);
    InfoNumber(&info, "color2", t->colour_params[1]);
    InfoNumber(&info, "color3", t->colour_params[2]);
    InfoNumber(&info, "alpha1", t->alpha1);
    InfoNumber(&info, "alpha2", t->alpha2);
    InfoNumber(&info, "alpha3", t->alpha3);
    InfoFlag(&info, "additive", t->additive);
    return info;
}

// The position becomes the "ind" handle; it is the emitter's place in the list being built, not a
// template index.
RValue EmitterInfo(const ParticleEmitter* e, int32_t position) {
    RValue info = InfoStruct();
    InfoHandle(&info, "ind", REFTYPE_PARTICLE_EMITTER, position);
    InfoText(&info, "name", e->name);
    InfoNumber(&info, "mode", e->mode);
    InfoNumber(&info, "number", e->number);
    InfoFlag(&info, "relative", e->relative);
    InfoNumber(&info, "delay_min", e->delay_min);
    InfoNumber(&info, "delay_max", e->delay_max);
    InfoNumber(&info, "delay_unit", e->delay_unit);
    InfoNumber(&info, "interval_min", e->interval_min);
    InfoNumber(&info, "interval_max", e->interval_max);
    InfoNumber(&info, "interval_unit", e->interval_unit);
    InfoNumber(&info, "xmin", e->xmin);
    InfoNumber(&info, "xmax", e->xmax);
    InfoNumber(&info, "ymin", e->ymin);
    InfoNumber(&info, "ymax", e->ymax);
    InfoNumber(&info, "distribution", e->distribution);
    InfoNumber(&info, "shape", e->shape);
    InfoFlag(&info, "enabled", e->enabled);
    RValue type = TypeInfo(e->type);
    // The nested struct is handed over here, and InfoMember destroys the local value.
    InfoMember(&info, "parttype", &type);
    return info;
}

void PushEmitter(RValue* list, const ParticleEmitter* e) {
    // The length is taken before the push, so the first emitter gets position 0, and templates
    // skipped by the caller leave no gap in the numbering.
    RValue item = EmitterInfo(e, RValue_ArrayLength(list));
    RValue_ArrayPush(list, &item);
    RValue_Destroy(&item);
}

} // namespace

// The old templates go first, and a load that fails halfway is emptied as well, so a partly filled
// list never remains.
bool PSEM_Load() {
    FreeTemplates();
    if (LoadTemplates()) return true;
    FreeTemplates();
    return false;
}

// Follows the same pattern as PSEM_Load: assets loaded before the faulty record are freed too,
// with their names and the name index.
bool PSYS_Load() {
    FreeAssets();
    if (LoadAssets()) return true;
    FreeAssets();
    return false;
}

void ParticleAssets_FreeAll() {
    FreeTemplates();
    FreeAssets();
}

int32_t ParticleEmitterTemplate_Count() {
    return int32_t(s_templates.size());
}

// Null means either an index out of range or a record that was absent from the data, so callers
// must test the result.
const ParticleEmitter* ParticleEmitterTemplate_Get(int32_t index) {
    if (index < 0 || index >= ParticleEmitterTemplate_Count()) return nullptr;
    return s_templates[size_t(index)];
}

int32_t ParticleSystemAsset_Count() {
    return int32_t(s_assets.size());
}

const ParticleSystemAsset* ParticleSystemAsset_Get(int32_t index) {
    if (index < 0 || index >= ParticleSystemAsset_Count()) return nullptr;
    return s_assets[size_t(index)];
}

bool ParticleSystemAsset_Exists(int32_t index) {
    return ParticleSystemAsset_Get(index) != nullptr;
}

// Null covers both a missing asset and an asset without a name; use ParticleSystemAsset_Exists to
// tell them apart.
const char* ParticleSystemAsset_GetName(int32_t index) {
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(index);
    return a != nullptr ? a->name : nullptr;
}

int32_t ParticleSystemAsset_FindByName(const char* name) {
    return AssetNames().Find(name);
}

int32_t ParticleSystemAsset_FindByName(const char* name, uint32_t hash) {
    return AssetNames().Find(name, hash);
}

int32_t ParticleSystemAsset_Instantiate(int32_t asset, int32_t layerId, bool persistent,
                                        CLayerParticleElement* element) {
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
    if (a == nullptr) return -1;
    // With an element given, layerId plays no part.
    const int32_t system = element != nullptr ? ParticleSystem_CreateForElement(-1, persistent, element)
                                              : ParticleSystem_Create(layerId, persistent);
    ParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return -1;
    s->asset = asset;
    // Draw order 0 means oldest to newest; any other value clears the flag.
    s->oldtonew = a->drawOrder == 0;
    s->global_space = a->globalSpace;
    // Walks the templates from last to first, so with 3 templates the first emitter created comes
    // from template 2. The test runs before the decrement, so the unsigned counter stops after 0
    // and an empty list is skipped.
    for (size_t k = a->templates.size(); k-- > 0;) {
        const ParticleEmitter* t = ParticleEmitterTemplate_Get(a->templates[k]);
        // Tested before ParticleEmitter_Create runs, so a missing template does not leave an
        // unconfigured emitter behind.
        if (t == nullptr) continue;
        StartFromTemplate(system, ParticleEmitter_Create(system), t);
    }
    return system;
}

void ParticleSystemAsset_Burst(int32_t system, int32_t asset, float x, float y) {
    if (!ParticleSystem_Exists(system)) {
        g_MainConsole->Output("part_particles_burst :: particle system does not exist!");
        return;
    }
    const ParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
    if (a == nullptr) {
        g_MainConsole->Output("part_particles_burst :: particle system asset does not exist!");
        return;
    }
    // The system's existing, enabled emitters are used first, in their order; new ones are created
    // only when the asset has more templates than that.
    std::vector<int32_t> targets;
    const ParticleSystem* s = ParticleSystem_Get(system);
    for (size_t i = 0; i < s->emitters.size(); ++i) {
        if (s->emitters[i]->exists && s->emitters[i]->enabled) targets.push_back(int32_t(i));
    }
    const size_t m = a->templates.size();
    while (targets.size() < m) targets.push_back(ParticleEmitter_Create(system));
    for (size_t j = 0; j < m; ++j) {
        // Pairs in reverse, as ParticleSystemAsset_Instantiate does: with 3 templates, target 0
        // takes template 2 and target 2 takes template 0.
        const ParticleEmitter* t = ParticleEmitterTemplate_Get(a->templates[m - 1 - j]);
        // A missing or disabled template emits nothing but still uses up its target, so the
        // remaining pairs do not shift.
        if (t == nullptr || !t->enabled) continue;
        // The region is passed as a corner and a size, moved by x and y: edges 80 and 120 with x =
        // 10 give a start of 90 and a width of 40.
        ParticleEmitter_Emit(system, targets[j], t->shape, t->distribution, t->type, t->xmin + x, t->ymin + y,
                             t->xmax - t->xmin, t->ymax - t->ymin, t->number);
    }
}

int32_t ParticleSystemAsset_CreateForElement(CRoom*, CLayerParticleElement* element) {
    if (element == nullptr) return -1;
    // The -1 is only a filler for the layer, which is not looked at when an element is given.
    return ParticleSystemAsset_Instantiate(element->m_assetIndex, -1, false, element);
}

bool ParticleSystem_GetInfo(int32_t index, bool isSystem, RValue* out) {
    const ParticleSystem* s = isSystem ? ParticleSystem_Get(index) : nullptr;
    // For a live system the asset only supplies the name and may be null, in which case the name
    // is empty. Only the absence of the thing asked for makes the call fail.
    const ParticleSystemAsset* a = isSystem ? (s != nullptr ? ParticleSystemAsset_Get(s->asset) : nullptr)
                                            : ParticleSystemAsset_Get(index);
    if (isSystem ? s == nullptr : a == nullptr) return false;
    RValue info = InfoStruct();
    InfoText(&info, "name", a != nullptr ? a->name : nullptr);
    // Just one side of each choice is evaluated, so the pointer that may be null here is not
    // followed.
    InfoNumber(&info, "xorigin", isSystem ? double(s->x) : double(a->xorigin));
    InfoNumber(&info, "yorigin", isSystem ? double(s->y) : double(a->yorigin));
    InfoFlag(&info, "oldtonew", isSystem ? s->oldtonew : a->drawOrder == 0);
    InfoFlag(&info, "global_space", isSystem ? s->global_space : a->globalSpace);
    RValue list;
    RValue_SetUndefined(&list);
    RValue_MakeArrayOfReals(&list, 0, nullptr);
    if (isSystem) {
        for (const ParticleEmitter* e : s->emitters) PushEmitter(&list, e);
    } else {
        // Reversed so that the emitters are listed in the order in which an instance of the asset
        // would create them.
        for (size_t k = a->templates.size(); k-- > 0;) {
            if (const ParticleEmitter* t = ParticleEmitterTemplate_Get(a->templates[k]))
                PushEmitter(&list, t);
        }
    }
    // The array is complete before it is handed over, as InfoMember destroys the local value. The
    // output is written only after this, so a failed call leaves it untouched.
    InfoMember(&info, "emitters", &list);
    *out = info;
    return true;
}
