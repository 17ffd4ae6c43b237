// Function objects (object kind 3, printed as "method"): a script's code, a builtin-style routine or
// a compiled routine, with the scope it captured, the self it is bound to and the prototype given to
// the objects it constructs.
#pragma once

#include <cstdint>

#include "Files/Value/Array.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

class CCode;
class CScript;
class VMBuffer;

// (function object, value) -> 0 false, 1 true, 2 when the function's prototype slot holds no object.
typedef int32_t (*HasInstanceRoutine)(QxObjectBase* function, const RValue* value);

class CScriptRef : public QxObjectBase {
public:
    // Registered with the allocation generation; prototype the shared method prototype.
    CScriptRef(uint32_t slotCount, int32_t defaultSlotKind);
    // Releases the two values it holds, then the base destructor.
    ~CScriptRef() override;
    // The base traversal, then the captured scope, the bound self and the constructed prototype.
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Function objects are never pooled: both end by deleting the object.
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;

    CScript* m_pScript = nullptr;                     // the script whose code runs, or null
    BuiltinFunction m_pNativeFunction = nullptr;      // builtin-style routine, or null
    ScriptFunction m_pNativeObjectFunction = nullptr; // compiled-function-style routine, or null
    RValue m_capturedScope;                           // an object value: the scope of the call's locals
    RValue m_boundSelf;                               // an object value: the self calls use
    QxObjectBase* m_pConstructedPrototype = nullptr;  // prototype of the objects it constructs
    HasInstanceRoutine m_pHasInstance = nullptr;
    BuiltinFunction m_pConstruct = nullptr; // (result, function object, other, argc, args), or null
    // The fixed count of values m_pNativeFunction reads (a builtin's registered count: calls pad
    // their arguments up to it), or -1 when the routine counts what it is given.
    int32_t m_nativeArgCount = -1;
    // The name of the script whose compiled function this runs, once script_get_name has found it
    // (the script table's text, not owned), or null.
    const char* m_pCachedName = nullptr;
    // The script's code and that code's buffer as the last method call in place found them
    // (VM_CallValue.h), or null: a call reads them straight from here, a load or two sooner than
    // through the script, and checks them against the script's own before it relies on them.
    CCode* m_pLastCode = nullptr;
    VMBuffer* m_pLastBuffer = nullptr;
};
