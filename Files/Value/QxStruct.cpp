/*
 * Gives objects their class name, property hooks and prototype. A prototype is built on first
 * need, passed to GC_AddRoot and cached, in one static pointer for plain structs or in the
 * caller's cell for a native class; later objects share it. The forget functions clear these
 * caches, and the next initialisation then builds a new prototype. They reach only cells that were
 * registered.
 */
#include <vector>

#include "Files/Value/CScriptRef.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

QxObjectBase* s_structPrototype = nullptr;
// The registered cells of native classes: emptied with the shared prototypes, so that a class made
// again after the collector's end (a relaunch) gets a new prototype rather than a freed one.
std::vector<QxObjectBase**> s_classCells;

void InstallDefaultHooks(QxObjectBase* object) {
    object->m_getOwnProperty = JS_DefaultGetOwnProperty;
    object->m_deleteProperty = JS_DefaultDelete;
    object->m_defineOwnProperty = JS_DefaultDefineOwnProperty;
}

QxObjectBase* StructPrototype() {
    if (s_structPrototype != nullptr) return s_structPrototype;
    QxObjectBase* prototype = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
    prototype->m_pPrototype = nullptr;
    prototype->m_pClassName = "___struct___";
    // AddObject stores nothing on an object without this flag, so it comes before the toString
    // member.
    prototype->m_flags |= OBJECT_FLAG_STRUCT;
    prototype->AddObject("toString", JS_NewNativeFunction(JS_StructToString, 0, false), PROPERTY_INTERNAL);
    prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
    GC_AddRoot(prototype);
    s_structPrototype = prototype;
    return prototype;
}

} // namespace

void QxStruct_Init(RValue* value) {
    QxObjectBase* object = value->pObj;
    object->m_pClassName = "Object";
    object->m_flags |= OBJECT_FLAG_STRUCT;
    InstallDefaultHooks(object);
    object->m_pPrototype = StructPrototype();
    GC_WriteBarrier(object, object->m_pPrototype);
}

void QxStruct_InitWithPrototype(QxObjectBase* object, QxObjectBase** cell, const char* className,
                                const char* prototypeClassName, const QxStructPropertyRow* rows,
                                int32_t rowCount) {
    // Only the pointer is kept, so the text must outlive the object.
    object->m_pClassName = className;
    InstallDefaultHooks(object);
    if (cell == nullptr) return;
    // The rows and the prototype's class name are read only while the cell is empty; later calls
    // with other rows change nothing.
    if (*cell == nullptr) {
        QxObjectBase* base = JS_GetObjectPrototype();
        QxObjectBase* prototype = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
        prototype->m_pPrototype = base;
        GC_WriteBarrier(prototype, base);
        prototype->m_pClassName = prototypeClassName;
        prototype->m_flags |= OBJECT_FLAG_STRUCT;
        prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
        // The properties are unbound (true) because one prototype serves many objects and must not
        // be recorded as their owner.
        for (int32_t i = 0; i < rowCount; ++i)
            prototype->AddProperty(rows[i].name, true, rows[i].getter, rows[i].setter, 0);
        GC_AddRoot(prototype);
        *cell = prototype;
    }
    object->m_pPrototype = *cell;
    GC_WriteBarrier(object, *cell);
}

void QxStruct_RegisterClassCell(QxObjectBase** cell) {
    // A cell is listed once, however often its class registers it.
    for (QxObjectBase** known : s_classCells)
        if (known == cell) return;
    s_classCells.push_back(cell);
}

// Cells stay registered and are only emptied; objects already made keep their prototype pointer.
void QxStruct_ForgetSharedPrototype() {
    s_structPrototype = nullptr;
    for (QxObjectBase** cell : s_classCells) *cell = nullptr;
}

// Compares addresses without reading the prototype, so it also works on one being destroyed.
void QxStruct_ForgetSharedPrototypeIf(const QxObjectBase* prototype) {
    if (prototype == s_structPrototype) s_structPrototype = nullptr;
    for (QxObjectBase** cell : s_classCells)
        if (*cell == prototype) *cell = nullptr;
}
