// The full builtin variable table over a small world of one object and its instances, with the game
// state, sprites and lists the rows touch reset around each test; errors unwind as script errors.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Files/Code/Array.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Rows.h"
#include "Platform/Timing.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

// Tests name rows by string. Get and Set turn the name into a table index through Index and act on
// m_self unless another instance is passed, so most tests need no setup of their own. A row that
// takes an element gets it through arrayIndex, and ARRAY_INDEX_NONE means a plain access.
class BuiltinRowsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        Code_Variable_Init(0, 0, 0); // the variable tables exist: errors unwind
        ErrorStateFixture::SetUp();
        Variable_BuiltIn_Init();
        GameGlobals_Init();
        GameSpeed_Reset();
        m_world = std::make_unique<InstanceWorld>();
        m_object = m_world->AddObject(0, "obj_player");
        m_self = m_world->AddInstance(m_object, 100001);
    }
    void TearDown() override {
        // The world is dropped first, before the variable storage, sprites, depth list and
        // collision trees are released or reset.
        m_world.reset();
        GlobalVars_Free();
        GameGlobals_Init();
        GameSpeed_Reset();
        Sprite_FreeAll();
        DepthChangeList_Free();
        Collision_ResetTrees();
        ErrorStateFixture::TearDown();
    }

    // An unknown name is reported with a non-fatal check, so the negative index is still returned
    // and the calling test goes on.
    static int32_t Index(const char* name) {
        int32_t index = Variable_BuiltIn_Find(name);
        EXPECT_GE(index, 0) << name;
        return index;
    }
    // Reads the row; the getter must succeed.
    RValue Get(const char* name, int32_t arrayIndex = ARRAY_INDEX_NONE, CInstance* self = nullptr) {
        RValue out;
        // Preset so that a getter that succeeds without writing a value shows up as undefined,
        // which GetReal's kind check then reports.
        out.kind = VALUE_UNDEFINED;
        EXPECT_TRUE(Variable_BuiltIn_Get(self != nullptr ? self : m_self, Index(name), arrayIndex, &out))
            << name;
        return out;
    }
    double GetReal(const char* name, int32_t arrayIndex = ARRAY_INDEX_NONE, CInstance* self = nullptr) {
        RValue v = Get(name, arrayIndex, self);
        EXPECT_EQ(v.kind, VALUE_REAL) << name;
        return v.val;
    }
    bool Set(const char* name, RValue value, int32_t arrayIndex = ARRAY_INDEX_NONE,
             CInstance* self = nullptr) {
        // The guard frees the parameter on both ways out: the normal return and the unwinding of a
        // script error raised by the setter, which SetError relies on.
        struct Release {
            RValue* v;
            ~Release() { RValue_Free(v); }
        } release{&value};
        return Variable_BuiltIn_Set(self != nullptr ? self : m_self, Index(name), arrayIndex, &value);
    }
    bool Set(const char* name, double value, int32_t arrayIndex = ARRAY_INDEX_NONE,
             CInstance* self = nullptr) {
        return Set(name, Real(value), arrayIndex, self);
    }
    // The message of the script error the setter raises, or nothing.
    std::optional<std::string> SetError(const char* name, RValue value,
                                        int32_t arrayIndex = ARRAY_INDEX_NONE) {
        return CaptureScriptError([&] { Set(name, value, arrayIndex); });
    }

    std::unique_ptr<InstanceWorld> m_world;
    // Both pointers come from m_world and must not be used after TearDown resets it.
    CObject* m_object = nullptr;
    CInstance* m_self = nullptr;
};
