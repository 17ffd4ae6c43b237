/*
 * Creates, destroys, places and steers the sequences shown as layer elements, and tells whether a
 * given sequence is present in the target room. The transform builtins work on the element itself.
 * The playback builtins go one step further, through m_instanceIndex to the element's
 * CSequenceInstance, and leave things alone when there is none. Transform and head position
 * setters also mark m_changed on the element, which is how the next evaluation learns of them.
 * Nested destroy calls share a list of the ids being destroyed, which grows and shrinks in step
 * with the nesting.
 */
#include "Files/Function/Function_LayerElements.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Object/CEvent.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Assets.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// The default result, then the registered argument count.
bool SequenceStart(RValue& result, double preset, int32_t argc, int32_t count, const char* name) {
    // On false the caller must return at once, since args may hold fewer values than it is about
    // to read.
    LayerElement_SetReal(result, preset);
    return LayerElement_CountIs(argc, count, name);
}

// The sequence element whose id argument 0 holds, in the target room; null for any other kind.
CLayerSequenceElement* SequenceElement(const RValue* args) {
    // The kind has been checked by the lookup, so the cast holds.
    return static_cast<CLayerSequenceElement*>(LayerElement_Argument(args, LayerElementKind_Sequence));
}

// The element's sequence instance: null before its first initialisation (a room that is not current).
CSequenceInstance* InstanceOf(const RValue* args) {
    const CLayerSequenceElement* e = SequenceElement(args);
    // Null stands for a missing element as well as for a missing instance. A builtin that also
    // needs the element, such as layer_sequence_headpos, looks up the two itself.
    return e != nullptr ? SequenceInstance_Get(e->m_instanceIndex) : nullptr;
}

// The transform setters: the only element builtins that tell a script its element is not there.
void SetTransform(RValue& result, int32_t argc, const RValue* args, const char* name,
                  float CLayerSequenceElement::*field, uint64_t mark) {
    // The result is -1 on success too, so a script learns of a missing element only from the
    // console line.
    if (!SequenceStart(result, -1.0, argc, 2, name)) return;
    CLayerSequenceElement* e = SequenceElement(args);
    if (e == nullptr) {
        g_MainConsole->Output("%s() - invalid sequence element specified\n", name);
        return;
    }
    // The member pointer selects the field, so one function serves all five setters. The value is
    // read only once the element is found.
    e->*field = QxGetFloat(args, 1);
    // Added to the marks already there: setting x and then the angle before the next evaluation
    // must leave both marks standing.
    e->m_changed |= mark;
}

void GetTransform(RValue& result, int32_t argc, const RValue* args, const char* name,
                  float CLayerSequenceElement::*field) {
    // Reads the element and not its instance, so it also answers for a room that has not been
    // entered yet.
    if (!SequenceStart(result, -1.0, argc, 1, name)) return;
    if (const CLayerSequenceElement* e = SequenceElement(args))
        LayerElement_SetReal(result, double(e->*field));
}

// A getter of the element's instance: read gives the result when there is one.
void GetFromInstance(RValue& result, int32_t argc, const RValue* args, const char* name, double preset,
                     double (*read)(const CSequenceInstance& instance)) {
    // The preset answers for a missing element and a missing instance alike, so a script cannot
    // tell the two apart.
    if (!SequenceStart(result, preset, argc, 1, name)) return;
    if (const CSequenceInstance* instance = InstanceOf(args)) LayerElement_SetReal(result, read(*instance));
}

} // namespace

// Defines a setter and its getter on the same field. The suffix must be a string literal, as it is
// joined to the prefix: "x" gives layer_sequence_x and layer_sequence_get_x.
#define SEQUENCE_TRANSFORM(Setter, Getter, suffix, field, mark)                                              \
    void Setter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {                        \
        SetTransform(result, argc, args, "layer_sequence_" suffix, &CLayerSequenceElement::field, mark);     \
    }                                                                                                        \
    void Getter(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {                        \
        GetTransform(result, argc, args, "layer_sequence_get_" suffix, &CLayerSequenceElement::field);       \
    }
// Both coordinates share the position mark, and both scales share the scale mark below.
SEQUENCE_TRANSFORM(F_LayerSequenceX, F_LayerSequenceGetX, "x", m_x, SEQUENCE_ELEMENT_CHANGED_POSITION)
SEQUENCE_TRANSFORM(F_LayerSequenceY, F_LayerSequenceGetY, "y", m_y, SEQUENCE_ELEMENT_CHANGED_POSITION)
SEQUENCE_TRANSFORM(F_LayerSequenceAngle, F_LayerSequenceGetAngle, "angle", m_angle,
                   SEQUENCE_ELEMENT_CHANGED_ANGLE)
SEQUENCE_TRANSFORM(F_LayerSequenceXScale, F_LayerSequenceGetXScale, "xscale", m_xscale,
                   SEQUENCE_ELEMENT_CHANGED_SCALE)
SEQUENCE_TRANSFORM(F_LayerSequenceYScale, F_LayerSequenceGetYScale, "yscale", m_yscale,
                   SEQUENCE_ELEMENT_CHANGED_SCALE)
#undef SEQUENCE_TRANSFORM

void F_LayerSequenceCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The arguments are the layer, x, y and the sequence.
    if (!SequenceStart(result, -1.0, argc, 4, "layer_sequence_create")) return;
    CRoom* room = nullptr;
    CLayer* layer = LayerElement_CreateLayer(
        args, "layer_sequence_create() - could not find specified layer in current room", &room);
    if (layer == nullptr) return;
    // Only a sequence of the table has an index an element can name; a sprite's own sequence has none.
    const CSequence* sequence = Sequence_FromArgument(args, 3);
    // Index 0 is a valid table entry; only negative ones are refused.
    if (sequence == nullptr || sequence->m_index < 0) {
        QxError("layer_sequence_create() - couldn't find specified sequence\n");
        return;
    }
    // Allocated after the layer and sequence checks, so a refused call leaves no unlinked element
    // behind.
    CLayerSequenceElement* e = Layer_AllocSequenceElement();
    e->m_x = float(QxGetReal(args, 1));
    e->m_y = float(QxGetReal(args, 2));
    e->m_sequenceIndex = sequence->m_index;
    // In the running room this sets the element up at once, so its position and sequence index
    // must be filled in before.
    LayerElement_SetReal(result, double(LayerElement_Add(room, layer, e)));
}

namespace {

// The ids of the elements whose destroy is under way, innermost last. An element's Destroy event runs
// while the element is still on its layer, so a Destroy event that destroys its own element again
// would run itself without end; the second destroy finds the id here and leaves the element to the
// first. Element ids are never reused, so an id names one element.
std::vector<int32_t> g_destroyingElements;

// Keeps an id on the list for as long as the guard lives, whichever way the scope is left. Copying
// is ruled out because each copy would take one more id off the list.
struct DestroyingElement {
    explicit DestroyingElement(int32_t id) { g_destroyingElements.push_back(id); }
    // Removes the last id without looking at it, which is right only while guards are locals and
    // end in the reverse order of their start.
    ~DestroyingElement() { g_destroyingElements.pop_back(); }
    DestroyingElement(const DestroyingElement&) = delete;
    DestroyingElement& operator=(const DestroyingElement&) = delete;
};

// A plain search is enough, as the list is only as long as destroys are nested. If the Destroy
// event of element 7 destroys element 9, it holds 7 and 9, and a further call for either returns
// early.
bool BeingDestroyed(int32_t id) {
    return std::find(g_destroyingElements.begin(), g_destroyingElements.end(), id) !=
           g_destroyingElements.end();
}

} // namespace

// Runs the Destroy event first and removes the element afterwards, so the event still finds its
// element on the layer.
void F_LayerSequenceDestroy(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!SequenceStart(result, -1.0, argc, 1, "layer_sequence_destroy")) return;
    const int32_t id = QxGetInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    // This test must come before the guard below, which puts the id on the list; the other way
    // round every call would find its own id and return.
    if (room == nullptr || BeingDestroyed(id)) return;
    // Needs a name: an unnamed temporary would end on this line. It lives until the function
    // returns, so the removal at the end is covered as well.
    const DestroyingElement destroying(id);
    CLayerElement* e = Layer_FindElementByID(room, id, nullptr);
    if (e != nullptr && e->m_type == LayerElementKind_Sequence) {
        // Destroy runs here; the element's release runs the clean-up after it.
        if (CSequenceInstance* instance =
                SequenceInstance_Get(static_cast<CLayerSequenceElement*>(e)->m_instanceIndex))
            SequenceInstance_RunEvent(instance, EVENT_TYPE_DESTROY, 0);
    }
    // Goes by id and does not use e again, because the event has run script code in between that
    // may have changed the layer. An id of another element kind skips the event but is removed
    // here too.
    Layer_RemoveElementByID(room, id, true, false);
}

// Same test as LayerElement_Exists, with one more case in front of it.
void F_LayerSequenceExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!SequenceStart(result, 0.0, argc, 2, "layer_sequence_exists")) return;
    // An undefined id answers 0 here, before QxGetInt32 is asked to turn it into a number.
    if (RValue_Kind(&args[1]) == VALUE_UNDEFINED) return;
    CLayer* layer = Layer_FromArgument(Layer_GetTargetRoom(), args, 0);
    if (layer == nullptr) return;
    const CLayerElement* e = Layer_FindElementOnLayerByID(layer, QxGetInt32(args, 1));
    if (e != nullptr && e->m_type == LayerElementKind_Sequence) LayerElement_SetReal(result, 1.0);
}

void F_LayerSequenceHeadPos(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!SequenceStart(result, -1.0, argc, 2, "layer_sequence_headpos")) return;
    CLayerSequenceElement* e = SequenceElement(args);
    // The element is kept as well as the instance, because the change mark is set on the element.
    CSequenceInstance* instance = e != nullptr ? SequenceInstance_Get(e->m_instanceIndex) : nullptr;
    if (instance == nullptr) return;
    float p = QxGetFloat(args, 1);
    // A NaN would leave the head nowhere.
    if (std::isnan(p)) return;
    // fmax gives the other operand when one is NaN, so without the test above a NaN would send the
    // head to 0. With a length of 60, the two limits turn -5 into 0 and 75 into 60; 60 itself is
    // allowed.
    p = std::fmax(p, 0.0f);
    // When the sequence is gone there is no length to go by, and only the lower limit applies.
    if (const CSequence* sequence = Sequence_Get(instance->m_sequenceIndex))
        p = std::fmin(p, sequence->m_length);
    // Nothing is marked if the head is already there. Both fields are compared, since an equal
    // head with a different previous position still has to be brought into line.
    if (p == instance->m_headPosition && p == instance->m_previousHeadPosition) return;
    instance->m_headPosition = p;
    // Set to the same value, so that the jump leaves no span between the previous and the current
    // position.
    instance->m_previousHeadPosition = p;
    e->m_changed |= SEQUENCE_ELEMENT_CHANGED_HEAD;
}

void F_LayerSequenceHeadDir(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!SequenceStart(result, -1.0, argc, 2, "layer_sequence_headdir")) return;
    CSequenceInstance* instance = InstanceOf(args);
    if (instance == nullptr) return;
    const float direction = QxGetFloat(args, 1);
    // Only the sign counts: 0.25 gives 1 and -3 gives -1. Zero and NaN fail both tests and leave
    // the direction as it was.
    if (direction > 0.0f) instance->m_headDirection = 1.0f;
    if (direction < 0.0f) instance->m_headDirection = -1.0f;
}

void F_LayerSequencePause(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!SequenceStart(result, -1.0, argc, 1, "layer_sequence_pause")) return;
    if (CSequenceInstance* instance = InstanceOf(args)) SequenceInstance_Pause(instance);
}

// Resumes an unfinished instance where it stands, and restarts a finished one.
void F_LayerSequencePlay(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!SequenceStart(result, -1.0, argc, 1, "layer_sequence_play")) return;
    CSequenceInstance* instance = InstanceOf(args);
    if (instance == nullptr) return;
    SequenceInstance_Play(instance);
    if (!instance->m_finished) return;
    // A finished instance starts again from the end it travels away from.
    if (instance->m_headDirection >= 0.0f) {
        // Both positions move together, as in layer_sequence_headpos.
        instance->m_headPosition = instance->m_previousHeadPosition = 0.0f;
    } else if (const CSequence* sequence = Sequence_Get(instance->m_sequenceIndex)) {
        // Going backwards, a sequence of length 60 restarts at 59. If the sequence is no longer
        // found the head stays where it is.
        instance->m_headPosition = instance->m_previousHeadPosition = sequence->m_length - 1.0f;
    }
    // Cleared on every path that gets here, even when the head could not be moved.
    instance->m_finished = false;
}

void F_LayerSequenceSpeedScale(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!SequenceStart(result, -1.0, argc, 2, "layer_sequence_speedscale")) return;
    // Stored as given, without limits; the direction is a field of its own and is not touched.
    if (CSequenceInstance* instance = InstanceOf(args)) instance->m_speedScale = QxGetFloat(args, 1);
}

void F_LayerSequenceGetHeadPos(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFromInstance(result, argc, args, "layer_sequence_get_headpos", -1.0,
                    [](const CSequenceInstance& i) { return double(i.m_headPosition); });
}

// The preset is 1, so an element without an instance reads as playing forwards.
void F_LayerSequenceGetHeadDir(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFromInstance(result, argc, args, "layer_sequence_get_headdir", 1.0,
                    [](const CSequenceInstance& i) { return double(i.m_headDirection); });
}

void F_LayerSequenceIsPaused(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFromInstance(result, argc, args, "layer_sequence_is_paused", -1.0,
                    [](const CSequenceInstance& i) { return i.m_paused ? 1.0 : 0.0; });
}

void F_LayerSequenceIsFinished(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFromInstance(result, argc, args, "layer_sequence_is_finished", -1.0,
                    [](const CSequenceInstance& i) { return i.m_finished ? 1.0 : 0.0; });
}

void F_LayerSequenceGetSpeedScale(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFromInstance(result, argc, args, "layer_sequence_get_speedscale", -1.0,
                    [](const CSequenceInstance& i) { return double(i.m_speedScale); });
}

void F_LayerSequenceGetLength(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GetFromInstance(result, argc, args, "layer_sequence_get_length", -1.0, [](const CSequenceInstance& i) {
        // A sequence that is gone gives the same -1 as a missing element or instance.
        const CSequence* sequence = Sequence_Get(i.m_sequenceIndex);
        return sequence != nullptr ? double(sequence->m_length) : -1.0;
    });
}

// The sequence is reached through the instance, so an element not yet set up gives -1 although it
// already holds a sequence index.
void F_LayerSequenceGetSequence(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!SequenceStart(result, -1.0, argc, 1, "layer_sequence_get_sequence")) return;
    if (const CSequenceInstance* instance = InstanceOf(args))
        if (CSequence* sequence = Sequence_Get(instance->m_sequenceIndex))
            SequenceProperty_SetObject(result, sequence);
}

// A script receives either an object or the number -1, and has to tell them apart before using the
// result.
void F_LayerSequenceGetInstance(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!SequenceStart(result, -1.0, argc, 1, "layer_sequence_get_instance")) return;
    if (CSequenceInstance* instance = InstanceOf(args)) SequenceProperty_SetObject(result, instance);
}

// The argument is a sequence index, not an element id, and the result is a boolean where the other
// builtins here preset a number.
void F_SequenceInstanceExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_Free(&result);
    RValue_SetBool(&result, false);
    if (!LayerElement_CountIs(argc, 1, "sequence_instance_exists")) return;
    const int32_t sequenceIndex = QxGetInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (room == nullptr) return;
    // Only initialised elements are listed, so an element of a room never entered plays nothing.
    for (int32_t i = 0; i < room->m_sequenceElementCount; ++i) {
        // The list holds ids, not pointers, so each one is looked up again and one that no longer
        // resolves is passed over.
        const CLayerElement* e = Layer_FindElementByID(room, room->m_pSequenceElements[i], nullptr);
        if (e != nullptr && e->m_type == LayerElementKind_Sequence &&
            static_cast<const CLayerSequenceElement*>(e)->m_sequenceIndex == sequenceIndex) {
            // One match settles it, however many elements show the sequence.
            RValue_SetBool(&result, true);
            return;
        }
    }
}
