// Running small assembled games through the virtual machine for the handler tables: qxgame turns the
// text into a game image, the qxvm loader binds its variable and function references, and each code
// runs through Code_ExecuteBody. Operand shorthands build the values the rows need.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Files/Code/CCode.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Quick.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "support/ErrorStateFixture.h"
#include "support/ScriptErrors.h"
#include "support/VMPrograms.h"

namespace vmops {

// The string the "kept:" shorthand hands out; the test holds one reference of its own.
inline RefString* g_kept = nullptr;
// One array shared by every "same" operand, so that two of them are the same reference.
inline RValue g_sameArray = {{0.0}, 0, VALUE_UNDEFINED};
// One struct shared by every "samestruct" operand.
inline RValue g_sameStruct = {{0.0}, 0, VALUE_UNDEFINED};

// make(spec): a value of a kind that constants cannot give. spec is "int32:N", "int64:N", "ref:N",
// "array", "same", "list:N,N,..." (an array of numbers), "struct", "samestruct", "ptr", "undefined",
// "null", "unset", "iterator", "kept:TEXT".
inline void Make(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const char* spec = argc > 0 ? RValue_StringText(&args[0]) : nullptr;
    std::string s = spec != nullptr ? spec : "";
    auto number = [&](size_t at) { return std::stoll(s.substr(at)); };
    if (s.rfind("int32:", 0) == 0) {
        RValue_SetInt32(&result, int32_t(number(6)));
    } else if (s.rfind("int64:", 0) == 0) {
        RValue_SetInt64(&result, number(6));
    } else if (s.rfind("ref:", 0) == 0) {
        RValue_SetRef(&result, REFTYPE_SPRITE, int32_t(number(4)));
    } else if (s == "array") {
        result.pArray = Array_Create();
        result.flags = 0;
        result.kind = VALUE_ARRAY;
    } else if (s == "same") {
        if (g_sameArray.kind != VALUE_ARRAY) {
            g_sameArray.pArray = Array_Create();
            g_sameArray.kind = VALUE_ARRAY;
        }
        RValue_Assign(&result, &g_sameArray);
    } else if (s.rfind("list:", 0) == 0) {
        RValue list;
        list.pArray = Array_Create();
        list.flags = 0;
        list.kind = VALUE_ARRAY;
        int32_t i = 0;
        for (size_t at = 5; at <= s.size();) {
            size_t end = s.find(',', at);
            if (end == std::string::npos) end = s.size();
            RValue element;
            RValue_SetReal(&element, std::stod(s.substr(at, end - at)));
            RValue_SetIndexed(&list, &element, nullptr, i++);
            at = end + 1;
        }
        result = list;
    } else if (s == "struct" || s == "samestruct") {
        if (s == "struct" || g_sameStruct.kind != VALUE_OBJECT) {
            RValue made;
            made.pObj = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
            made.flags = 0;
            made.kind = VALUE_OBJECT;
            QxStruct_Init(&made);
            if (s == "struct") {
                result = made;
                return;
            }
            g_sameStruct = made;
            GC_AddRoot(made.pObj);
        }
        result = g_sameStruct;
    } else if (s == "ptr") {
        static int target;
        result.ptr = &target;
        result.flags = 0;
        result.kind = VALUE_PTR;
    } else if (s == "null") {
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_NULL;
    } else if (s == "unset") {
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_UNSET;
    } else if (s == "iterator") {
        result.v64 = 0;
        result.flags = 0;
        result.kind = VALUE_ITERATOR;
    } else if (s.rfind("kept:", 0) == 0) {
        if (g_kept == nullptr) {
            RValue made;
            QxCreateString(&made, s.substr(5).c_str());
            g_kept = made.pRefString;
        }
        RValue_SetStringCopyHeader(&result, g_kept);
    } else {
        RValue_SetUndefined(&result);
    }
}

class VMOpsFixture : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_make = std::to_string(vmprog::Builtin("vmops_make", Make, 1));
        m_copyOnWrite = ArrayCopyOnWrite;
        m_strictParse = StrictNumberParse;
        Script_Free();
        ForgetPrototypes();
    }
    void TearDown() override {
        qxvm::Unload();
        ForgetPrototypes();
        KeepNameMap();
        ArrayCopyOnWrite = m_copyOnWrite;
        StrictNumberParse = m_strictParse;
        Script_Free();
        if (g_kept != nullptr) {
            EXPECT_EQ(g_kept->m_refCount.load(), 1) << "the stack's reference of the kept string was dropped";
            RefString_Release(g_kept);
            g_kept = nullptr;
        }
        ErrorStateFixture::TearDown();
    }

    // The assembler lines that push an operand:
    //   d:X f:X i:X l:X b:X s:TEXT      raw constants of that type
    //   v:X                             a whole number value
    //   vs:TEXT vl:X vb:X               whole string, int64 and bool values
    //   m:SPEC                          a whole value made by Make (see there)
    // Anything else is taken as assembler text.
    std::string Operand(const std::string& spec) const {
        auto rest = [&](size_t n) { return spec.substr(n); };
        auto starts = [&](const char* p) { return spec.rfind(p, 0) == 0; };
        if (starts("vs:")) return " push.s \"" + rest(3) + "\"\n conv.s.v\n";
        if (starts("vl:")) return " push.l " + rest(3) + "\n conv.l.v\n";
        if (starts("vb:")) return " push.b " + rest(3) + "\n conv.b.v\n";
        if (starts("v:")) return " push.d " + rest(2) + "\n conv.d.v\n";
        if (starts("m:")) return " push.s \"" + rest(2) + "\"\n conv.s.v\n call.i " + m_make + " 1\n";
        if (starts("s:")) return " push.s \"" + rest(2) + "\"\n";
        for (const char* t : {"d:", "f:", "i:", "l:", "b:"})
            if (starts(t)) return std::string(" push.") + t[0] + " " + rest(2) + "\n";
        return spec + "\n";
    }

    // Assembles and loads the game (with array copy-on-write on, as games have it); each .code is an
    // entry of Loaded().codes.
    void Load(const std::string& body) {
        qxvm::Unload();
        ForgetPrototypes();
        KeepNameMap();
        const std::string source = ".option 29\n" + body;
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(source, &m_image, &error)) << error << "\n" << source;
        ASSERT_TRUE(qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()),
                               m_image.debug.empty() ? nullptr : m_image.debug.data(),
                               uint32_t(m_image.debug.size()), &error))
            << error << "\n"
            << source;
        KeepNameMap();
    }
    // Runs code index with self and other; the result holds the code's returned value.
    RValue Execute(int32_t index, CInstance* self = nullptr, CInstance* other = nullptr) {
        RValue result;
        RValue_SetUndefined(&result);
        Code_ExecuteBody(self, other, qxvm::Loaded().codes.at(size_t(index)), &result, 0);
        return result;
    }
    // The message of the script error that running code index raises, nothing when none.
    std::optional<std::string> ErrorOf(int32_t index, CInstance* self = nullptr, CInstance* other = nullptr) {
        std::optional<std::string> message;
        message = CaptureScriptError([&] {
            RValue r = Execute(index, self, other);
            RValue_Destroy(&r);
        });
        return message;
    }

    // The shared prototypes (the one every struct has among them) hold their members by the variable
    // ids of the name table they were made under, and each load numbers the names afresh: one kept
    // from an earlier game would answer for whichever of this game's variables took its ids, as a
    // struct's "missing" member found as the earlier game's toString. The runner lets them go at the
    // end of a pass; here they go with every game the fixture unloads.
    static void ForgetPrototypes() { JS_ForgetSharedPrototypes(); }

    // Marks every instruction of the loaded codes as one the dispatch loop hands to its handler (the
    // handler tables made first); replace, when given, may swap each instruction's handler for another.
    static void HandlersOnly(VMHandler (*replace)(VMHandler) = nullptr) {
        for (CCode* code : qxvm::Loaded().codes) {
            VMBuffer* buffer = code->m_pVM;
            if (buffer == nullptr || !buffer->PrepareHandlers()) continue;
            for (int32_t w = 0; w < buffer->m_size / 4; ++w) {
                const int32_t index = buffer->m_pOffsetMap[w];
                if (index < 0) continue;
                buffer->m_pQuick[index].kind = VM_QUICK_NONE;
                if (replace != nullptr) buffer->m_pHandlers[index] = replace(buffer->m_pHandlers[index]);
            }
        }
    }

    std::string m_make;
    bool m_copyOnWrite = true, m_strictParse = true;
    qxgame::Image m_image;
};

// VMOpsFixture with the argument variables built in as the runtime registers them, for programs that
// read arguments by name: argument0 follows argument_relative and argument (an argument's number is
// its id less argument0's), argument1 the second. Their getters give nothing: the frame's own
// arguments are what a read finds.
class VMArgumentsFixture : public VMOpsFixture {
protected:
    void SetUp() override {
        VMOpsFixture::SetUp();
        Variable_BuiltIn_Clear();
        g_InstanceBuiltinVariableCount = g_BuiltinVariableCount;
        for (const char* name : {"argument_relative", "argument", "argument0", "argument1"})
            Variable_BuiltIn_Add(name, NoValue, nullptr, false);
    }
    void TearDown() override {
        VMOpsFixture::TearDown();
        Variable_BuiltIn_Clear();
    }

private:
    static bool NoValue(CInstance*, int32_t, RValue*) { return false; }
};

} // namespace vmops
