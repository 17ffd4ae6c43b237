// Shared by the tests of the rollback state bytes: a byte builder that spells a blob out item by
// item as the format lists them, and a fixture with a small world of objects and instances, a
// builtin and a script for methods, and helpers to write and read through the buffer table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ScriptMethod.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "multiplayer/RollbackStateWriter.h"
#include "multiplayer/rollback_deserialize.h"
#include "support/ErrorStateFixture.h"
#include "support/FunctionTables.h"
#include "support/InstanceWorld.h"
#include "support/MemoryBuffer.h"
#include "support/RecordingConsoles.h"
#include "support/ValueMakers.h"
#include "support/VMPrograms.h"

namespace rollback_state_fixture {

// A blob spelled out item by item, little-endian, with no padding.
class Bytes {
public:
    Bytes& U8(uint8_t v) { return Raw(&v, 1); }
    Bytes& S16(int16_t v) { return Raw(&v, 2); }
    Bytes& U32(uint32_t v) { return Raw(&v, 4); }
    Bytes& S32(int32_t v) { return Raw(&v, 4); }
    Bytes& F32(float v) { return Raw(&v, 4); }
    Bytes& F64(double v) { return Raw(&v, 8); }
    Bytes& U64(uint64_t v) { return Raw(&v, 8); }
    Bytes& Str(const std::string& text) { return Raw(text.c_str(), text.size() + 1); }
    Bytes& Append(const std::vector<uint8_t>& more) {
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
        return *this;
    }
    const std::vector<uint8_t>& Get() const { return m_bytes; }

private:
    Bytes& Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        m_bytes.insert(m_bytes.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> m_bytes;
};

class RollbackStateTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        Script_Free();
        m_script = TestScripts_Add("scr_rollback_step");
        m_builtin = vmprog::Builtin("rollback_test_builtin", Nothing);
        m_object = m_world.AddObject(4, "obj_player");
        m_other = m_world.AddObject(5, "obj_enemy");
    }
    void TearDown() override {
        Sequence_Shutdown();
        Script_Free();
        for (int32_t index : m_buffers) Buffer_Free(index);
        ErrorStateFixture::TearDown();
    }

    static void Nothing(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
        RValue_SetUndefined(&result);
    }

    // A grow buffer of alignment 1 from the buffer table, freed with the test.
    IBuffer* NewBuffer() {
        const int32_t index = Buffer_Create(16, BUFFER_GROW, 1);
        m_buffers.push_back(index);
        return Buffer_Get(index);
    }
    static std::vector<uint8_t> Used(const IBuffer* buffer) {
        return std::vector<uint8_t>(buffer->Data(), buffer->Data() + buffer->UsedSize());
    }
    // A buffer holding exactly these bytes, position 0.
    static std::unique_ptr<TestMemoryBuffer> Source(const std::vector<uint8_t>& bytes) {
        return std::unique_ptr<TestMemoryBuffer>(TestMemoryBuffer::FromBytes(bytes));
    }
    // The lone-value bytes of a value.
    std::vector<uint8_t> LoneBytes(const RValue& value) {
        IBuffer* buffer = NewBuffer();
        RollbackStateWriter writer;
        EXPECT_TRUE(writer.WriteValue(buffer, nullptr, &value));
        return Used(buffer);
    }

    static int32_t Id(const char* name) { return Code_Variable_FindOrAdd(name); }
    // Stores a copy of the value; a string made for the call is released.
    static void Set(QxObjectBase* object, const char* name, RValue value) {
        object->SetRValueById(Id(name), &value, PROPERTY_DEFAULT);
        if (RValue_Kind(&value) == VALUE_STRING) RValue_Destroy(&value);
    }
    static const RValue* Get(QxObjectBase* object, const char* name) {
        const RValue* slot = object->FindSlot(Id(name));
        if (slot == nullptr && object->m_pSlots != nullptr && uint32_t(Id(name)) < object->m_numSlots)
            slot = &object->m_pSlots[Id(name)];
        return slot;
    }
    // A new struct as the reader makes them.
    static QxObjectBase* Struct() {
        QxObjectBase* object = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        RValue v = ObjectOf(object);
        QxStruct_Init(&v);
        return object;
    }
    // A method for the function, bound to bound (none: unbound, its self undefined).
    static RValue Method(int32_t function, QxObjectBase* bound) {
        RValue args[2] = {bound != nullptr ? ObjectOf(bound) : Undefined(), Int32(function)};
        RValue made = Undefined();
        F_Method(made, nullptr, nullptr, 2, args);
        return made;
    }
    // An array holding the items (each released after its copy went in).
    static RValue ArrayOf(std::vector<RValue> items) {
        RValue v;
        v.pArray = Array_Create();
        v.flags = 0;
        v.kind = VALUE_ARRAY;
        for (RValue& item : items) {
            Array_PushCopy(v.pArray, &item);
            RValue_Destroy(&item);
        }
        return v;
    }

    RecordingConsoles m_consoles; // what the code prints, kept off the test's output
    InstanceWorld m_world;
    CObject* m_object = nullptr;
    CObject* m_other = nullptr;
    int32_t m_script = -1;
    int32_t m_builtin = -1;
    std::vector<int32_t> m_buffers;
};

} // namespace rollback_state_fixture
