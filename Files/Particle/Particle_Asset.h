// Particle-system assets: the emitter templates of the game data's PSEM chunk (each with a particle
// type of its own) and the systems of its PSYS chunk, which list templates. Scripts, the room's
// particle-system elements and sequence tracks make live systems from an asset, burst an asset's
// emitters into a running system, and read an asset's or a system's structure as a struct.
//
// Both chunks are version word, count, then count record offsets (0: an empty slot), kept by the
// chunk pass. A PSEM record is 236 bytes; a PSYS record is 0x18 bytes and then one 32-bit template
// index per emitter. The readers check that every record and every text it names lie inside the game
// data; template indexes are not checked, and one naming no template is skipped wherever it is used.
//
// Templates, their particle types and the assets live from the load until the tables are freed
// (ParticleAssets_FreeAll: the next load, the runner start that resets the particle types, and
// shutdown). Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct CLayerParticleElement;
class CRoom;
struct ParticleEmitter;
struct RValue;

constexpr uint32_t kParticleEmitterRecordBytes = 236;
constexpr uint32_t kParticleSystemRecordBytes = 0x18;

struct ParticleSystemAsset {
    char* name = nullptr; // owned copy, null for none
    int32_t xorigin = 0;
    int32_t yorigin = 0;
    int32_t drawOrder = 0; // 0 oldest first, anything else newest first
    bool globalSpace = false;
    int32_t index = -1;
    std::vector<int32_t> templates; // indexes into the template table, as listed
};

// Read the kept PSEM (PSYS) list into the template (asset) table, replacing the one there. False,
// with "Error on load\nPSEM chunk at %u: record %u lies outside the game data\n" (PSYS likewise) set
// as the load error and the table left empty, when a record or a text it names is not inside the game
// data. No list: an empty table, true.
bool PSEM_Load();
bool PSYS_Load();
// Frees both tables (the templates' particle types stay with the type table).
void ParticleAssets_FreeAll();

// The template table: one slot per PSEM entry, null for an empty one.
int32_t ParticleEmitterTemplate_Count();
const ParticleEmitter* ParticleEmitterTemplate_Get(int32_t index);

int32_t ParticleSystemAsset_Count();
// The asset in a slot, null outside the table or for an empty slot.
const ParticleSystemAsset* ParticleSystemAsset_Get(int32_t index);
bool ParticleSystemAsset_Exists(int32_t index);
// The asset's name, null when it has none or does not exist.
const char* ParticleSystemAsset_GetName(int32_t index);
// The lowest index of an asset with exactly that name, -1 when none.
int32_t ParticleSystemAsset_FindByName(const char* name);
// The same, for a caller that already holds the name's `HashCString`.
int32_t ParticleSystemAsset_FindByName(const char* name, uint32_t hash);

// A new system made from the asset: with an element, shown by it (layer -1), else on the layer of
// that id (-1: depth 0), as ParticleSystem_Create. Its emitters are the asset's templates from the
// last listed to the first; enabled stream emitters stream, enabled burst emitters burst now unless
// their delay is still running. The system's position stays (0, 0). Its index, or -1 when the asset
// does not exist or no system could be made.
int32_t ParticleSystemAsset_Instantiate(int32_t asset, int32_t layerId, bool persistent,
                                        CLayerParticleElement* element);
// Every enabled template of the asset emits once into the system over its region moved by (x, y),
// into the system's enabled emitters in slot order (new ones made when there are too few). A missing
// system or asset is reported on the main console and nothing happens.
void ParticleSystemAsset_Burst(int32_t system, int32_t asset, float x, float y);
// The layer elements' hook: the system of the element's asset, not persistent; -1 when there is none.
int32_t ParticleSystemAsset_CreateForElement(CRoom* room, CLayerParticleElement* element);

// Makes *out (which holds nothing to release) a new struct describing the system (isSystem) or the
// asset: name, origin, draw order, space and one struct per emitter with its particle type. False,
// *out untouched, when it does not exist.
bool ParticleSystem_GetInfo(int32_t index, bool isSystem, RValue* out);
