/*
 * Exposes the particle engine to scripts as builtins that turn script arguments into indices and
 * numbers and hand them to the ParticleType, ParticleSystem, ParticleSystemAsset, ParticleEmitter
 * and ParticleEffects functions. The argument helpers come first: the strict ones raise an error
 * naming the running builtin and give -1 or null, the lenient ones pass an index on unchecked. A
 * builtin reads its arguments in script order, then makes its engine call, and those that create
 * something from several handles test them all just before that call. The only state used here is
 * the running builtin's index and the engine's own tables. The row table at the end pairs each
 * script name with its function and argument count, and one loop registers the rows in that order.
 */
#include "Files/Function/Function_Particle.h"

#include "Files/Base/NumberCast.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Tables.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Particle/Particle_Update.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace function_particle {

// Looks the name up from the builtin now running, so the shared helpers can put it in their
// messages without being passed it. It is meaningful only during a builtin call.
const char* Name() {
    return Function_GetName(g_CurrentBuiltin);
}

// The index of a handle argument of that type, checked against the table: 0 <= index < maximum and,
// with present, a slot that holds one. -1, after the error, otherwise.
int32_t Checked(const RValue* args, int32_t i, int32_t refType, int32_t maximum, bool (*present)(int32_t)) {
    // Not silent, so an argument of the wrong kind can raise its own error here, before the range
    // test.
    const int32_t index = QxGetRefIndex(args, i, refType, false);
    // The range is tested before the callback, so present is never asked about an index outside
    // the table. A null callback accepts an empty slot, which is how emitters are checked.
    if (index >= 0 && index < maximum && (present == nullptr || present(index))) return index;
    // Scripts see arguments counted from 1, hence i + 1. The max printed is the exclusive bound: a
    // table of 3 slots prints 3, while the highest index accepted is 2.
    QxError("%s argument %d invalid reference to (%s) - requested %d max is %d", Name(), i + 1,
            RefType_GetName(refType), index, maximum);
    return -1;
}

// A lenient argument: the index unchecked (silent: another handle type, undefined or a struct as -1
// without an error).
int32_t Lenient(const RValue* args, int32_t i, int32_t refType, bool silent = false) {
    return QxGetRefIndex(args, i, refType, silent);
}

// Needs both an index inside the type table and a live type there; a destroyed type's handle fails
// the second test even though its index is still in range.
int32_t TypeArg(const RValue* args, int32_t i) {
    return Checked(args, i, REFTYPE_PARTICLE_TYPE, ParticleType_Count(), ParticleType_Exists);
}

// The same strict check for system instances. Builtins that must tolerate a dead or foreign
// handle, such as the exists queries, use Lenient instead.
int32_t SystemArg(const RValue* args, int32_t i) {
    return Checked(args, i, REFTYPE_PARTICLE_SYSTEM_INSTANCE, ParticleSystem_Count(), ParticleSystem_Exists);
}

// A system that looks up as null counts 0 slots. No index satisfies 0 <= index < 0, so EmitterArg
// then refuses every emitter of that system.
int32_t EmitterCount(int32_t system) {
    const ParticleSystem* s = ParticleSystem_Get(system);
    return s != nullptr ? int32_t(s->emitters.size()) : 0;
}

// An emitter of the system (its slots, whether the emitter exists or not).
int32_t EmitterArg(const RValue* args, int32_t i, int32_t system) {
    return Checked(args, i, REFTYPE_PARTICLE_EMITTER, EmitterCount(system), nullptr);
}

// An asset argument; a missing asset raises "%s particle system resource %d does not exist".
int32_t AssetArg(const RValue* args, int32_t i) {
    // The index goes straight to the existence test with no range check of its own, so
    // ParticleSystemAsset_Exists has to cope with whatever number the script gave, negative ones
    // included.
    const int32_t index = QxGetRefIndex(args, i, REFTYPE_PARTICLE_SYSTEM_RESOURCE, false);
    if (ParticleSystemAsset_Exists(index)) return index;
    QxError("%s particle system resource %d does not exist", Name(), index);
    return -1;
}

// The layer argument in the room layer operations act on; a missing one raises its error and gives
// null.
CLayer* LayerArg(const RValue* args, int32_t i) {
    // Resolves against the target room, which need not be the room being played if a script has
    // redirected layer operations.
    CLayer* layer = Layer_FromArgument(Layer_GetTargetRoom(), args, i);
    if (layer != nullptr) return layer;
    // A layer can be given by name or by id, and the message shows it in the form the script used.
    // The mask strips the flag bits from the kind before comparing.
    if ((args[i].kind & KIND_MASK) == VALUE_STRING) {
        const char* name = RValue_StringText(&args[i]);
        QxError("%s invalid argument %d layer name (%s) does not exist", Name(), i + 1,
                name != nullptr ? name : "");
    } else {
        // Read silently: the argument has already failed once, and this second read only fills in
        // the message, so it must not raise an error of its own.
        QxError("%s invalid argument %d layer ID (%d) does not exist", Name(), i + 1,
                QxGetRefIndex(args, i, REFTYPE_LAYER, true));
    }
    return nullptr;
}

// Used by the two builtins that take a variable number of arguments and so count them themselves.
// It returns void so that they can report and leave in one return statement.
void WrongCount() {
    QxError("%s() - wrong number of arguments", Name());
}

// A time source unit: one other than 0 (seconds) and 1 (steps) is refused, then stored as given.
int32_t UnitArg(const RValue* args, int32_t i) {
    const int32_t unit = QxGetInt32(args, i);
    if (unit != 0 && unit != 1) QxError("%s invalid argument %d expecting a time source unit", Name(), i + 1);
    return unit;
}

// Gives each builtin the one signature the table needs. The two instances stay unnamed because no
// builtin here uses them, and the attributes quiet warnings where a body ignores the rest. Name is
// the macro's own parameter, so calls to the function Name() outside the macro are untouched.
#define PARTICLE_BUILTIN(Name)                                                                               \
    void Name([[maybe_unused]] RValue& result, CInstance*, CInstance*, [[maybe_unused]] int32_t argc,        \
              [[maybe_unused]] RValue* args)

// ---- Particle types ----

PARTICLE_BUILTIN(F_PartTypeCreate) {
    RValue_SetRef(&result, REFTYPE_PARTICLE_TYPE, ParticleType_Create());
}

PARTICLE_BUILTIN(F_PartTypeDestroy) {
    ParticleType_Destroy(TypeArg(args, 0));
}

PARTICLE_BUILTIN(F_PartTypeExists) {
    // Sets the answer to 0 before the argument is read, so result is defined even if the read does
    // not come back. The lookup is silent: asking about undefined or another kind of handle
    // answers 0 and raises nothing.
    RValue_SetReal(&result, 0.0);
    RValue_SetReal(&result, ParticleType_Exists(Lenient(args, 0, REFTYPE_PARTICLE_TYPE, true)) ? 1.0 : 0.0);
}

PARTICLE_BUILTIN(F_PartTypeClear) {
    ParticleType_Clear(TypeArg(args, 0));
}

PARTICLE_BUILTIN(F_PartTypeShape) {
    const int32_t t = TypeArg(args, 0);
    const int32_t shape = QxGetInt32(args, 1);
    ParticleType_SetShape(t, shape);
}

PARTICLE_BUILTIN(F_PartTypeSprite) {
    const int32_t t = TypeArg(args, 0);
    // Checked against the sprite table in the same way as a particle handle: in range and present.
    const int32_t sprite = Checked(args, 1, REFTYPE_SPRITE, g_Sprites.count, Sprite_Exists);
    const bool animate = QxGetBool(args, 2);
    const bool stretch = QxGetBool(args, 3);
    const bool random = QxGetBool(args, 4);
    // The flags are read before this test, so a bad flag is reported even when the sprite is bad
    // too. A missing sprite leaves the type's present sprite as it was.
    if (sprite < 0) return;
    ParticleType_SetSprite(t, sprite, animate, stretch, random);
}

PARTICLE_BUILTIN(F_PartTypeSubimage) {
    const int32_t t = TypeArg(args, 0);
    ParticleType_SetSubimage(t, QxGetInt32(args, 1));
}

// The four reals after the type, read in order.
struct Four {
    float v[4];
};
// Fills v[0] to v[3] from args[1] to args[4], so the caller must be a builtin registered with at
// least 5 arguments. The loop fixes the reading order, and with it which bad argument is reported
// first.
Four ReadFour(const RValue* args) {
    Four f{};
    for (int32_t k = 0; k < 4; ++k) f.v[k] = QxGetFloat(args, 1 + k);
    return f;
}

// Generates a builtin that takes a type and four reals. The type is read before the reals, so its
// error comes first; the meaning of the four numbers belongs wholly to the setter.
#define FOUR_SETTER(Builtin, Setter)                                                                         \
    PARTICLE_BUILTIN(Builtin) {                                                                              \
        const int32_t t = TypeArg(args, 0);                                                                  \
        const Four f = ReadFour(args);                                                                       \
        Setter(t, f.v[0], f.v[1], f.v[2], f.v[3]);                                                           \
    }
FOUR_SETTER(F_PartTypeSize, ParticleType_SetSize)
FOUR_SETTER(F_PartTypeSizeX, ParticleType_SetSizeX)
FOUR_SETTER(F_PartTypeSizeY, ParticleType_SetSizeY)
FOUR_SETTER(F_PartTypeSpeed, ParticleType_SetSpeed)
FOUR_SETTER(F_PartTypeDirection, ParticleType_SetDirection)
#undef FOUR_SETTER

PARTICLE_BUILTIN(F_PartTypeScale) {
    // Each argument goes into a local first because C++ leaves the evaluation order of call
    // arguments unspecified. Reading them inside the call could raise the errors of two bad
    // arguments in either order. The same pattern is kept throughout the builtins below.
    const int32_t t = TypeArg(args, 0);
    const float xscale = QxGetFloat(args, 1);
    const float yscale = QxGetFloat(args, 2);
    ParticleType_SetScale(t, xscale, yscale);
}

PARTICLE_BUILTIN(F_PartTypeLife) {
    const int32_t t = TypeArg(args, 0);
    const int32_t min = QxGetInt32(args, 1);
    const int32_t max = QxGetInt32(args, 2);
    ParticleType_SetLife(t, min, max);
}

PARTICLE_BUILTIN(F_PartTypeStep) {
    const int32_t t = TypeArg(args, 0);
    const int32_t number = QxGetInt32(args, 1);
    // The type to spawn is read leniently, unlike the type being changed: its index is stored
    // without a test that such a type exists at this moment.
    ParticleType_SetStep(t, number, Lenient(args, 2, REFTYPE_PARTICLE_TYPE));
}

PARTICLE_BUILTIN(F_PartTypeDeath) {
    const int32_t t = TypeArg(args, 0);
    const int32_t number = QxGetInt32(args, 1);
    // Lenient for the spawned type, as in F_PartTypeStep.
    ParticleType_SetDeath(t, number, Lenient(args, 2, REFTYPE_PARTICLE_TYPE));
}

PARTICLE_BUILTIN(F_PartTypeOrientation) {
    const int32_t t = TypeArg(args, 0);
    const Four f = ReadFour(args);
    // The four reals take args[1] to args[4], so the flag is at 5, which matches the 6 arguments
    // in the table row.
    const bool relative = QxGetBool(args, 5);
    ParticleType_SetOrientation(t, f.v[0], f.v[1], f.v[2], f.v[3], relative);
}

PARTICLE_BUILTIN(F_PartTypeGravity) {
    const int32_t t = TypeArg(args, 0);
    const float amount = QxGetFloat(args, 1);
    const float direction = QxGetFloat(args, 2);
    ParticleType_SetGravity(t, amount, direction);
}

PARTICLE_BUILTIN(F_PartTypeColourMix) {
    const int32_t t = TypeArg(args, 0);
    const int32_t c1 = QxGetInt32(args, 1);
    const int32_t c2 = QxGetInt32(args, 2);
    ParticleType_SetColourMix(t, c1, c2);
}

// Copies args[1] to args[6] into ranges, which must have room for 6 values. The calling builtins
// are registered with 7 arguments, the type and these six.
void ReadSix(const RValue* args, int32_t* ranges) {
    for (int32_t k = 0; k < 6; ++k) ranges[k] = QxGetInt32(args, 1 + k);
}

PARTICLE_BUILTIN(F_PartTypeColourRGB) {
    const int32_t t = TypeArg(args, 0);
    int32_t ranges[6];
    ReadSix(args, ranges);
    ParticleType_SetColourRGB(t, ranges);
}

PARTICLE_BUILTIN(F_PartTypeColourHSV) {
    const int32_t t = TypeArg(args, 0);
    int32_t ranges[6];
    ReadSix(args, ranges);
    ParticleType_SetColourHSV(t, ranges);
}

PARTICLE_BUILTIN(F_PartTypeColour1) {
    const int32_t t = TypeArg(args, 0);
    ParticleType_SetColour1(t, QxGetInt32(args, 1));
}

PARTICLE_BUILTIN(F_PartTypeColour2) {
    const int32_t t = TypeArg(args, 0);
    const int32_t c1 = QxGetInt32(args, 1);
    const int32_t c2 = QxGetInt32(args, 2);
    ParticleType_SetColour2(t, c1, c2);
}

PARTICLE_BUILTIN(F_PartTypeColour3) {
    const int32_t t = TypeArg(args, 0);
    const int32_t c1 = QxGetInt32(args, 1);
    const int32_t c2 = QxGetInt32(args, 2);
    const int32_t c3 = QxGetInt32(args, 3);
    ParticleType_SetColour3(t, c1, c2, c3);
}

PARTICLE_BUILTIN(F_PartTypeAlpha1) {
    const int32_t t = TypeArg(args, 0);
    ParticleType_SetAlpha1(t, QxGetFloat(args, 1));
}

PARTICLE_BUILTIN(F_PartTypeAlpha2) {
    const int32_t t = TypeArg(args, 0);
    const float a1 = QxGetFloat(args, 1);
    const float a2 = QxGetFloat(args, 2);
    ParticleType_SetAlpha2(t, a1, a2);
}

PARTICLE_BUILTIN(F_PartTypeAlpha3) {
    const int32_t t = TypeArg(args, 0);
    const float a1 = QxGetFloat(args, 1);
    const float a2 = QxGetFloat(args, 2);
    const float a3 = QxGetFloat(args, 3);
    ParticleType_SetAlpha3(t, a1, a2, a3);
}

PARTICLE_BUILTIN(F_PartTypeBlend) {
    const int32_t t = TypeArg(args, 0);
    ParticleType_SetBlend(t, QxGetBool(args, 1));
}

// ---- Structure queries ----

PARTICLE_BUILTIN(F_ParticleGetInfo) {
    // Accepts two kinds of handle: a system instance or a particle system asset. Only a real
    // reference of the instance type counts as an instance; a plain number is taken as an asset
    // index.
    const RValue& v = args[0];
    const bool isSystem =
        (v.kind & KIND_MASK) == VALUE_REF && RValue_RefType(&v) == REFTYPE_PARTICLE_SYSTEM_INSTANCE;
    // The instance's index is taken out of the reference directly, without SystemArg's check, so
    // it is ParticleSystem_GetInfo that decides whether the system is there.
    const int32_t index =
        isSystem ? RValue_RefIndex(&v) : QxGetRefIndex(args, 0, REFTYPE_PARTICLE_SYSTEM_RESOURCE, false);
    // Built in a local and copied only on success, so a failed query leaves result exactly as the
    // caller set it.
    RValue info;
    if (ParticleSystem_GetInfo(index, isSystem, &info)) result = info;
}

PARTICLE_BUILTIN(F_ParticleExists) {
    // Answers with a boolean, where the part_type, part_system and part_emitter exists queries
    // answer with a real 1 or 0.
    RValue_SetBool(&result, false);
    RValue_SetBool(&result,
                   ParticleSystemAsset_Exists(Lenient(args, 0, REFTYPE_PARTICLE_SYSTEM_RESOURCE, true)));
}

PARTICLE_BUILTIN(F_PartSystemGetInfo) {
    // Takes system instances only; particle_get_info is the one that also accepts assets.
    const int32_t s = SystemArg(args, 0);
    RValue info;
    if (ParticleSystem_GetInfo(s, true, &info)) result = info;
}

// ---- Systems ----

PARTICLE_BUILTIN(F_PartSystemCreate) {
    // Every early return below leaves this invalid handle, index -1, as the answer, so a script
    // gets a reference of the right type even when creation fails.
    RValue_SetRef(&result, REFTYPE_PARTICLE_SYSTEM_INSTANCE, -1);
    if (argc > 1) return WrongCount();
    if (argc == 0) {
        // The first parameter is a layer id and the second the persistent flag, as
        // F_PartSystemCreateLayer shows. With no layer argument the id is -1, and the system is
        // made persistent.
        RValue_SetRef(&result, REFTYPE_PARTICLE_SYSTEM_INSTANCE, ParticleSystem_Create(-1, true));
        return;
    }
    const int32_t asset = AssetArg(args, 0);
    if (asset < 0) return;
    RValue_SetRef(&result, REFTYPE_PARTICLE_SYSTEM_INSTANCE,
                  ParticleSystemAsset_Instantiate(asset, -1, true, nullptr));
}

PARTICLE_BUILTIN(F_PartSystemCreateLayer) {
    RValue_SetRef(&result, REFTYPE_PARTICLE_SYSTEM_INSTANCE, -1);
    // The table registers this builtin with -1 arguments, so this test is what guarantees that
    // args[0] is there to read.
    if (argc < 1 || argc > 3) return WrongCount();
    const CLayer* layer = LayerArg(args, 0);
    // The count is tested before the read, so an argument that was not passed is never touched.
    // With only a layer given, persistent is false and asset is -1.
    const bool persistent = argc >= 2 && QxGetBool(args, 1);
    const int32_t asset = argc >= 3 ? AssetArg(args, 2) : -1;
    // An asset of -1 is a failure only when a third argument was given; with one or two arguments
    // it just means an empty system is wanted.
    if (layer == nullptr || (argc >= 3 && asset < 0)) return;
    const int32_t system = argc >= 3
                               ? ParticleSystemAsset_Instantiate(asset, layer->m_id, persistent, nullptr)
                               : ParticleSystem_Create(layer->m_id, persistent);
    RValue_SetRef(&result, REFTYPE_PARTICLE_SYSTEM_INSTANCE, system);
}

PARTICLE_BUILTIN(F_PartSystemDestroy) {
    // Lenient, so destroying a system that is already gone raises no invalid reference error here;
    // the unchecked index goes to ParticleSystem_Destroy.
    ParticleSystem_Destroy(Lenient(args, 0, REFTYPE_PARTICLE_SYSTEM_INSTANCE));
}

PARTICLE_BUILTIN(F_PartSystemExists) {
    // The same pattern as F_PartTypeExists: 0 first, then a silent lookup, so that any value can
    // be asked about.
    RValue_SetReal(&result, 0.0);
    RValue_SetReal(
        &result, ParticleSystem_Exists(Lenient(args, 0, REFTYPE_PARTICLE_SYSTEM_INSTANCE, true)) ? 1.0 : 0.0);
}

PARTICLE_BUILTIN(F_PartSystemClear) {
    ParticleSystem_Reset(SystemArg(args, 0), true);
}

PARTICLE_BUILTIN(F_PartSystemDrawOrder) {
    const int32_t s = SystemArg(args, 0);
    ParticleSystem_SetDrawOrder(s, QxGetBool(args, 1));
}

PARTICLE_BUILTIN(F_PartSystemDepth) {
    const int32_t s = SystemArg(args, 0);
    const float depth = QxGetFloat(args, 1);
    ParticleSystem_SetDepth(s, depth);
}

PARTICLE_BUILTIN(F_PartSystemColour) {
    const int32_t s = SystemArg(args, 0);
    const int32_t colour = QxGetInt32(args, 1);
    const float alpha = QxGetFloat(args, 2);
    ParticleSystem_SetColour(s, colour, alpha);
}

PARTICLE_BUILTIN(F_PartSystemPosition) {
    const int32_t s = SystemArg(args, 0);
    const float x = QxGetFloat(args, 1);
    const float y = QxGetFloat(args, 2);
    ParticleSystem_SetPosition(s, x, y);
}

PARTICLE_BUILTIN(F_PartSystemAngle) {
    const int32_t s = SystemArg(args, 0);
    ParticleSystem_SetAngle(s, QxGetFloat(args, 1));
}

PARTICLE_BUILTIN(F_PartSystemAutomaticUpdate) {
    const int32_t s = SystemArg(args, 0);
    ParticleSystem_SetAutomaticUpdate(s, QxGetBool(args, 1));
}

PARTICLE_BUILTIN(F_PartSystemAutomaticDraw) {
    const int32_t s = SystemArg(args, 0);
    ParticleSystem_SetAutomaticDraw(s, QxGetBool(args, 1));
}

PARTICLE_BUILTIN(F_PartSystemUpdate) {
    ParticleSystem_Update(SystemArg(args, 0));
}

PARTICLE_BUILTIN(F_PartSystemDrawit) {
    const int32_t s = SystemArg(args, 0);
    // SystemArg hands back -1 after its error, so existence is tested again before anything is
    // drawn.
    if (ParticleSystem_Exists(s)) ParticleSystem_DrawIt(s);
}

PARTICLE_BUILTIN(F_PartSystemGetLayer) {
    // -1 stands as the answer until the system's layer is known.
    RValue_SetReal(&result, -1.0);
    RValue_SetReal(&result, ParticleSystem_GetLayer(SystemArg(args, 0)));
}

PARTICLE_BUILTIN(F_PartSystemLayer) {
    const int32_t s = SystemArg(args, 0);
    const CLayer* layer = LayerArg(args, 1);
    // Both arguments are resolved before either is tested, so a bad layer is reported even when
    // the system is bad as well. The system moves only if both are good.
    if (s < 0 || layer == nullptr) return;
    ParticleSystem_SetLayer(s, layer->m_id);
}

PARTICLE_BUILTIN(F_PartSystemGlobalSpace) {
    const int32_t s = SystemArg(args, 0);
    ParticleSystem_SetGlobalSpace(s, QxGetBool(args, 1));
}

// ---- Particles ----

PARTICLE_BUILTIN(F_PartParticlesCreate) {
    const int32_t s = SystemArg(args, 0);
    const float x = QxGetFloat(args, 1);
    const float y = QxGetFloat(args, 2);
    const int32_t t = TypeArg(args, 3);
    const int32_t number = QxGetInt32(args, 4);
    // Tested only after all five arguments are read, so each one is still converted and can report
    // its own error. The number is not tested here: zero or a negative count goes on to
    // ParticleSystem_CreateParticles.
    if (s < 0 || t < 0) return;
    ParticleSystem_CreateParticles(s, t, number, x, y);
}

PARTICLE_BUILTIN(F_PartParticlesCreateColour) {
    const int32_t s = SystemArg(args, 0);
    const float x = QxGetFloat(args, 1);
    const float y = QxGetFloat(args, 2);
    const int32_t t = TypeArg(args, 3);
    const int32_t colour = QxGetInt32(args, 4);
    const int32_t number = QxGetInt32(args, 5);
    // The same late test as F_PartParticlesCreate. The script gives colour before number, and the
    // call below keeps that order but moves the position to the end.
    if (s < 0 || t < 0) return;
    ParticleSystem_CreateParticlesColour(s, t, colour, number, x, y);
}

PARTICLE_BUILTIN(F_PartParticlesBurst) {
    const int32_t s = SystemArg(args, 0);
    const float x = QxGetFloat(args, 1);
    const float y = QxGetFloat(args, 2);
    const int32_t asset = Lenient(args, 3, REFTYPE_PARTICLE_SYSTEM_RESOURCE);
    // Only the system is tested. The asset was read leniently, so a missing one goes on to
    // ParticleSystemAsset_Burst as a bare index.
    if (s < 0) return;
    ParticleSystemAsset_Burst(s, asset, x, y);
}

PARTICLE_BUILTIN(F_PartParticlesClear) {
    ParticleSystem_ClearParticles(SystemArg(args, 0));
}

PARTICLE_BUILTIN(F_PartParticlesCount) {
    RValue_SetReal(&result, 0.0);
    RValue_SetReal(&result, ParticleSystem_CountParticles(SystemArg(args, 0)));
}

// ---- Emitters ----

// The system and emitter of an emitter builtin; false (do nothing) when either is missing.
bool SystemAndEmitter(const RValue* args, int32_t* s, int32_t* e) {
    *s = SystemArg(args, 0);
    *e = EmitterArg(args, 1, *s);
    // Both outputs are written even on failure, so a caller must go by this answer. The system has
    // to be resolved first because its slot count bounds the emitter index: with 2 slots, emitters
    // 0 and 1 pass and 2 is refused.
    return *s >= 0 && *e >= 0;
}

PARTICLE_BUILTIN(F_PartEmitterCreate) {
    RValue_SetRef(&result, REFTYPE_PARTICLE_EMITTER, -1);
    const int32_t s = SystemArg(args, 0);
    // A bad system ends here with the -1 handle set above as the answer.
    if (s < 0) return;
    RValue_SetRef(&result, REFTYPE_PARTICLE_EMITTER, ParticleEmitter_Create(s));
}

PARTICLE_BUILTIN(F_PartEmitterDestroy) {
    // Neither index is checked, so destroying an emitter twice, or one whose system is gone,
    // raises no invalid reference error from this builtin.
    const int32_t s = Lenient(args, 0, REFTYPE_PARTICLE_SYSTEM_INSTANCE);
    const int32_t e = Lenient(args, 1, REFTYPE_PARTICLE_EMITTER);
    ParticleEmitter_Destroy(s, e);
}

PARTICLE_BUILTIN(F_PartEmitterDestroyAll) {
    ParticleEmitter_DestroyAll(SystemArg(args, 0));
}

PARTICLE_BUILTIN(F_PartEmitterEnable) {
    int32_t s, e;
    const bool ok = SystemAndEmitter(args, &s, &e);
    // Read before ok is looked at, so a bad third argument is still reported. The other emitter
    // builtins that take further arguments do the same.
    const bool on = QxGetBool(args, 2);
    if (ok) ParticleEmitter_Enable(s, e, on);
}

PARTICLE_BUILTIN(F_PartEmitterExists) {
    RValue_SetReal(&result, 0.0);
    // Both reads are silent, so a stale system or emitter gives 0. EmitterArg would not do here:
    // it raises an error, and it accepts an empty slot.
    const int32_t s = Lenient(args, 0, REFTYPE_PARTICLE_SYSTEM_INSTANCE, true);
    const int32_t e = Lenient(args, 1, REFTYPE_PARTICLE_EMITTER, true);
    RValue_SetReal(&result, ParticleEmitter_Exists(s, e) ? 1.0 : 0.0);
}

PARTICLE_BUILTIN(F_PartEmitterClear) {
    int32_t s, e;
    if (SystemAndEmitter(args, &s, &e)) ParticleEmitter_Clear(s, e);
}

PARTICLE_BUILTIN(F_PartEmitterRegion) {
    int32_t s, e;
    const bool ok = SystemAndEmitter(args, &s, &e);
    float r[4];
    // The system and emitter take the first two places, so r[0] to r[3] come from args[2] to
    // args[5], and shape and distribution follow at 6 and 7.
    for (int32_t k = 0; k < 4; ++k) r[k] = QxGetFloat(args, 2 + k);
    const int32_t shape = QxGetInt32(args, 6);
    const int32_t distribution = QxGetInt32(args, 7);
    if (ok) ParticleEmitter_SetRegion(s, e, r[0], r[1], r[2], r[3], shape, distribution);
}

// The emitter builtins' particle count: the number truncated to a whole one.
float WholeNumber(const RValue* args, int32_t i) {
    // The fraction is dropped toward zero: 3.9 gives 3 and -2.7 gives -2. The result is a float
    // again because the emitter functions take one; a float holds whole numbers exactly up to
    // 16,777,216, and larger ones may be rounded.
    return float(Double_TruncToInt32(QxGetReal(args, i)));
}

PARTICLE_BUILTIN(F_PartEmitterBurst) {
    int32_t s, e;
    const bool ok = SystemAndEmitter(args, &s, &e);
    const int32_t t = TypeArg(args, 2);
    const float number = WholeNumber(args, 3);
    // The emitter and the type must both have resolved; the sign of number is left to
    // ParticleEmitter_Burst.
    if (ok && t >= 0) ParticleEmitter_Burst(s, e, t, number);
}

PARTICLE_BUILTIN(F_PartEmitterStream) {
    int32_t s, e;
    const bool ok = SystemAndEmitter(args, &s, &e);
    const int32_t t = TypeArg(args, 2);
    const float number = WholeNumber(args, 3);
    if (ok && t >= 0) ParticleEmitter_SetStream(s, e, t, number);
}

// part_emitter_delay and part_emitter_interval: range and unit, the unit checked first.
template <void (*Setter)(int32_t, int32_t, double, double, int32_t)> PARTICLE_BUILTIN(F_PartEmitterTimer) {
    // The delay and interval builtins differ only in the Setter they are instantiated with in the
    // row table, so a change here affects both.
    int32_t s, e;
    const bool ok = SystemAndEmitter(args, &s, &e);
    const float min = QxGetFloat(args, 2);
    const float max = QxGetFloat(args, 3);
    const int32_t unit = UnitArg(args, 4);
    // The range was read as floats and is only widened here, so it carries float precision: a
    // script's 0.1 arrives as about 0.1000000015.
    if (ok) Setter(s, e, double(min), double(max), unit);
}

PARTICLE_BUILTIN(F_PartEmitterRelative) {
    int32_t s, e;
    const bool ok = SystemAndEmitter(args, &s, &e);
    const bool on = QxGetBool(args, 2);
    if (ok) ParticleEmitter_SetRelative(s, e, on);
}

// ---- Effects ----

// kind, x, y, size, colour from argument first on.
void EffectInto(int32_t system, const RValue* args, int32_t first) {
    // first skips what the caller has already used: 0 for the above and below effects, 1 when a
    // layer or depth comes first. The five values end at args[first + 4], which matches the
    // registered counts of 5 and 6.
    const int32_t kind = QxGetInt32(args, first);
    const float x = QxGetFloat(args, first + 1);
    const float y = QxGetFloat(args, first + 2);
    const int32_t size = QxGetInt32(args, first + 3);
    const int32_t colour = QxGetInt32(args, first + 4);
    // The parameter order differs from the script's: size and colour go before the position.
    ParticleEffects_Create(system, kind, size, colour, x, y);
}

PARTICLE_BUILTIN(F_EffectCreateBelow) {
    // Must come before the system is asked for, so that ParticleEffects_BelowSystem has one to
    // give. F_EffectCreateAbove needs the same order.
    ParticleEffects_Ensure();
    EffectInto(ParticleEffects_BelowSystem(), args, 0);
}

PARTICLE_BUILTIN(F_EffectCreateAbove) {
    ParticleEffects_Ensure();
    EffectInto(ParticleEffects_AboveSystem(), args, 0);
}

PARTICLE_BUILTIN(F_EffectCreateLayer) {
    CLayer* layer = LayerArg(args, 0);
    if (layer == nullptr) {
        // LayerArg has already raised its more detailed error by this point; this one follows it
        // if control comes back. The return keeps a null layer from reaching
        // ParticleEffects_LayerSystem.
        QxError("Specified layer does not exist");
        return;
    }
    EffectInto(ParticleEffects_LayerSystem(layer), args, 1);
}

PARTICLE_BUILTIN(F_EffectCreateDepth) {
    const int32_t depth = QxGetInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    // With no target room there is nowhere to look for or make a layer, so the call does nothing
    // and raises no error.
    if (room == nullptr) return;
    CLayer* layer = Layer_FindAtDepth(room, depth, true);
    // A layer is made only when none is found at this depth, so later effects at the same depth
    // can share it.
    if (layer == nullptr) layer = Layer_CreateAtDepth(room, depth);
    EffectInto(ParticleEffects_LayerSystem(layer), args, 1);
}

PARTICLE_BUILTIN(F_EffectClear) {
    ParticleEffects_Clear();
}

#undef PARTICLE_BUILTIN

// One registration entry. Several rows may share a function: the color and colour spellings are
// separate builtins with one body.
struct ParticleRow {
    const char* name;
    BuiltinFunction function;
    // The exact argument count, or -1 for part_system_create and part_system_create_layer, which
    // check argc themselves. The other bodies index args without looking at argc, so a count here
    // must cover the highest index its function reads.
    int32_t argc;
};

// The family in its fixed order: a builtin's index is its place here.
const ParticleRow kParticleRows[] = {
    {"part_type_create", F_PartTypeCreate, 0},
    {"part_type_destroy", F_PartTypeDestroy, 1},
    {"part_type_exists", F_PartTypeExists, 1},
    {"part_type_clear", F_PartTypeClear, 1},
    {"part_type_shape", F_PartTypeShape, 2},
    {"part_type_sprite", F_PartTypeSprite, 5},
    {"part_type_subimage", F_PartTypeSubimage, 2},
    {"part_type_size", F_PartTypeSize, 5},
    {"part_type_size_x", F_PartTypeSizeX, 5},
    {"part_type_size_y", F_PartTypeSizeY, 5},
    {"part_type_scale", F_PartTypeScale, 3},
    {"part_type_life", F_PartTypeLife, 3},
    {"part_type_step", F_PartTypeStep, 3},
    {"part_type_death", F_PartTypeDeath, 3},
    {"part_type_speed", F_PartTypeSpeed, 5},
    {"part_type_direction", F_PartTypeDirection, 5},
    {"part_type_orientation", F_PartTypeOrientation, 6},
    {"part_type_gravity", F_PartTypeGravity, 3},
    {"part_type_color_mix", F_PartTypeColourMix, 3},
    {"part_type_color_rgb", F_PartTypeColourRGB, 7},
    {"part_type_color_hsv", F_PartTypeColourHSV, 7},
    {"part_type_color1", F_PartTypeColour1, 2},
    {"part_type_color2", F_PartTypeColour2, 3},
    {"part_type_color3", F_PartTypeColour3, 4},
    {"part_type_colour_mix", F_PartTypeColourMix, 3},
    {"part_type_colour_rgb", F_PartTypeColourRGB, 7},
    {"part_type_colour_hsv", F_PartTypeColourHSV, 7},
    {"part_type_colour1", F_PartTypeColour1, 2},
    {"part_type_colour2", F_PartTypeColour2, 3},
    {"part_type_colour3", F_PartTypeColour3, 4},
    {"part_type_alpha1", F_PartTypeAlpha1, 2},
    {"part_type_alpha2", F_PartTypeAlpha2, 3},
    {"part_type_alpha3", F_PartTypeAlpha3, 4},
    {"part_type_blend", F_PartTypeBlend, 2},
    {"particle_get_info", F_ParticleGetInfo, 1},
    {"particle_exists", F_ParticleExists, 1},
    {"part_system_create", F_PartSystemCreate, -1},
    {"part_system_destroy", F_PartSystemDestroy, 1},
    {"part_system_exists", F_PartSystemExists, 1},
    {"part_system_clear", F_PartSystemClear, 1},
    {"part_system_draw_order", F_PartSystemDrawOrder, 2},
    {"part_system_depth", F_PartSystemDepth, 2},
    {"part_system_color", F_PartSystemColour, 3},
    {"part_system_colour", F_PartSystemColour, 3},
    {"part_system_position", F_PartSystemPosition, 3},
    {"part_system_angle", F_PartSystemAngle, 2},
    {"part_system_automatic_update", F_PartSystemAutomaticUpdate, 2},
    {"part_system_automatic_draw", F_PartSystemAutomaticDraw, 2},
    {"part_system_update", F_PartSystemUpdate, 1},
    {"part_system_drawit", F_PartSystemDrawit, 1},
    {"part_system_create_layer", F_PartSystemCreateLayer, -1},
    {"part_system_get_layer", F_PartSystemGetLayer, 1},
    {"part_system_layer", F_PartSystemLayer, 2},
    {"part_system_global_space", F_PartSystemGlobalSpace, 2},
    {"part_system_get_info", F_PartSystemGetInfo, 1},
    {"part_particles_create", F_PartParticlesCreate, 5},
    {"part_particles_create_color", F_PartParticlesCreateColour, 6},
    {"part_particles_create_colour", F_PartParticlesCreateColour, 6},
    {"part_particles_burst", F_PartParticlesBurst, 4},
    {"part_particles_clear", F_PartParticlesClear, 1},
    {"part_particles_count", F_PartParticlesCount, 1},
    {"part_emitter_create", F_PartEmitterCreate, 1},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2},
    {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1},
    {"part_emitter_enable", F_PartEmitterEnable, 3},
    {"part_emitter_exists", F_PartEmitterExists, 2},
    {"part_emitter_clear", F_PartEmitterClear, 2},
    {"part_emitter_region", F_PartEmitterRegion, 8},
    {"part_emitter_burst", F_PartEmitterBurst, 4},
    {"part_emitter_stream", F_PartEmitterStream, 4},
    {"part_emitter_delay", F_PartEmitterTimer<ParticleEmitter_SetDelay>, 5},
    {"part_emitter_interval", F_PartEmitterTimer<ParticleEmitter_SetInterval>, 5},
    {"part_emitter_relative", F_PartEmitterRelative, 3},
    {"effect_create_below", F_EffectCreateBelow, 5},
    {"effect_create_above", F_EffectCreateAbove, 5},
    {"effect_create_layer", F_EffectCreateLayer, 6},
    {"effect_create_depth", F_EffectCreateDepth, 6},
    {"effect_clear", F_EffectClear, 0},
};
// Stops the build if a row is added or removed without changing kParticleBuiltinCount to match. It
// checks only the number of rows, not their order.
static_assert(sizeof(kParticleRows) / sizeof(kParticleRows[0]) == kParticleBuiltinCount);

} // namespace function_particle

// Adds the rows strictly from first to last, so moving a row, or inserting one anywhere but at the
// end, shifts the place of those after it.
void Particle_Functions_Register() {
    for (const function_particle::ParticleRow& row : function_particle::kParticleRows)
        Function_Add(row.name, row.function, row.argc, true);
}
