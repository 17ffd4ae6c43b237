// The push, pop and variable-access handlers and the break sub-operations, one table row per
// (handler, scope, kinds): each row is an assembled game run with self and other instances of a small
// world, checked by the value it returns or by its exact error message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Managed.h"
#include "VMOpsFixture.h"
#include "support/InstanceWorld.h"

namespace vm_push_test {

// The builtin rows of these tests: instance rows first, then the global rows from argument_relative.
bool GetRow(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, 60);
    return true;
}
double g_setRow = 0;
bool SetRow(CInstance*, int32_t, const RValue* value) {
    g_setRow = value->val;
    return true;
}

struct Row {
    std::string program; // the code's body; "{name}" anywhere stands for that variable's id
    int32_t kind = -1;   // the returned value's kind, -1 for an error row
    double d = 0;
    std::string text;   // a string result, or the exact error message
    int32_t locals = 2; // the code's local count
};
Row Value(std::string program, int32_t kind, double d) {
    return {std::move(program), kind, d, ""};
}
Row Text(std::string program, std::string text) {
    return {std::move(program), VALUE_STRING, 0, std::move(text)};
}
Row Error(std::string program, std::string message) {
    return {std::move(program), -1, 0, std::move(message)};
}

class VMPushTest : public vmops::VMOpsFixture {
protected:
    void SetUp() override {
        VMOpsFixture::SetUp();
        Variable_BuiltIn_Clear();
        Variable_BuiltIn_Add("x", GetRow, SetRow, true);
        Variable_BuiltIn_Add("image_number", GetRow, nullptr, false);
        g_InstanceBuiltinVariableCount = g_BuiltinVariableCount;
        for (const char* name : {"argument_relative", "argument", "argument0", "argument1"})
            Variable_BuiltIn_Add(name, GetRow, nullptr, false);
        Variable_BuiltIn_Add("fps", GetRow, nullptr, false);
        Variable_BuiltIn_Add("room_speed", GetRow, SetRow, true);
        m_objectA = m_world.AddObject(0, "obj_a");
        m_objectB = m_world.AddObject(1, "obj_b");
        m_self = m_world.AddInstance(m_objectA, 100001);
        m_other = m_world.AddInstance(m_objectB, 100002);
        m_world.AddInstance(m_objectA, 100003, INSTANCE_FLAG_DELETED);
        g_VMIgnoreBadRefs = false;
        m_savedGlobal = g_GlobalObject;
        g_GlobalObject = g_GlobalScopeObject = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    }
    void TearDown() override {
        g_GlobalObject = g_GlobalScopeObject = m_savedGlobal;
        g_VMIgnoreBadRefs = false;
        g_DebuggerState.attached = false;
        VMOpsFixture::TearDown();
        Variable_BuiltIn_Clear();
    }

    // "{name}" -> the id the loaded game gave that variable.
    static std::string Ids(std::string text) {
        for (size_t open; (open = text.find('{')) != std::string::npos;) {
            const size_t close = text.find('}', open);
            const std::string name = text.substr(open + 1, close - open - 1);
            text.replace(open, close - open + 1, std::to_string(Code_Variable_Find(name.c_str())));
        }
        return text;
    }

    void Check(const Row& row, const RValue* args = nullptr, int32_t argc = 0) {
        SCOPED_TRACE(row.program);
        Load(".code t locals=" + std::to_string(row.locals) + "\n" + row.program + "\n");
        // Ids are given afresh by each load: no variable of an earlier row may answer for this one.
        m_self->FreeVariables(false, nullptr);
        m_other->FreeVariables(false, nullptr);
        g_GlobalObject = g_GlobalScopeObject = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        if (row.kind < 0) {
            std::optional<std::string> message = CaptureScriptError([&] {
                RValue r = Run(args, argc);
                RValue_Destroy(&r);
            });
            EXPECT_EQ(message, std::optional<std::string>(Ids(row.text)));
            return;
        }
        RValue r;
        RValue_SetUndefined(&r);
        const std::optional<std::string> error = CaptureScriptError([&] { r = Run(args, argc); });
        ASSERT_EQ(error, std::nullopt);
        EXPECT_EQ(r.kind & KIND_MASK, row.kind);
        if (row.kind == VALUE_STRING) {
            EXPECT_STREQ(RValue_StringText(&r), row.text.c_str());
        } else if (row.kind == VALUE_REAL || row.kind == VALUE_BOOL) {
            EXPECT_EQ(r.val, row.d);
        } else if (row.kind == VALUE_INT32 || row.kind == VALUE_REF) {
            EXPECT_EQ(r.v32, int32_t(row.d));
        } else if (row.kind == VALUE_INT64) {
            EXPECT_EQ(r.v64, int64_t(row.d));
        }
        RValue_Destroy(&r);
    }
    void CheckAll(const std::vector<Row>& rows) {
        for (const Row& row : rows) Check(row);
    }
    RValue Run(const RValue* args, int32_t argc) {
        RValue result;
        RValue_SetUndefined(&result);
        std::vector<RValue> copies(args, args + argc);
        VM::Exec(qxvm::Loaded().codes.at(0), m_self, m_other, &result, nullptr, argc, copies.data());
        return result;
    }

    InstanceWorld m_world;
    QxObjectBase* m_savedGlobal = nullptr;
    CObject* m_objectA = nullptr;
    CObject* m_objectB = nullptr;
    CInstance* m_self = nullptr;
    CInstance* m_other = nullptr;
};

// Locals through every road: the fast local pop (pop.v.v local), the general pop with the value on
// top, pushes by push.l and by push.v local; then the same words through the opcode loop, where the
// pop word reaches Pop instead of its fast handler.
const std::vector<Row>& LocalRows() {
    static const std::vector<Row> rows = {
        Value(" push.d 5\n conv.d.v\n pop.v.v local.$a$\n push.l.v $a$\n ret.v", VALUE_REAL, 5),
        Value(" push.d 5\n conv.d.v\n pop.i.v local.$a$\n push.v local.$a$\n ret.v", VALUE_REAL, 5),
        Text(" push.s \"ab\"\n conv.s.v\n pop.v.v local.$a$\n push.l.v $a$\n ret.v", "ab"),
        Value(" push.d 7\n conv.d.v\n pop.v.v local.$a$\n push.d 8\n conv.d.v\n pop.v.v local.$a$\n"
              " push.l.v $a$\n ret.v",
              VALUE_REAL, 8),
        // An element store through the local pop: a[2] = 9, then a whole read and an element read.
        Value(" push.d 9\n conv.d.v\n push.i 2\n pop.v.v local.$a$:2\n push.i 2\n push.v local.$a$:2\n ret.v",
              VALUE_REAL, 9),
        // A stacked instance is honoured by both handlers of the local pop word.
        Value(" push.d 4\n conv.d.v\n push.i 100002\n pop.v.v local.$a$:8\n push.v other.$a$\n ret.v",
              VALUE_REAL, 4),
        Error(" push.l.v $a$\n ret.v", "local variable a({a}) not set before reading it."),
        Error(" push.v local.$b$\n ret.v",
              "Variable <unknown_object>.b({b}, -2147483648) not set before reading it."),
        Error(" push.d 1\n conv.d.v\n push.i -1\n pop.v.v local.$a$:2\n ret.e",
              "Pop :: Execution Error - Variable Index [-1] out of range [0] - -7.a({a},-1)"),
    };
    return rows;
}

TEST_F(VMPushTest, LocalsThroughTheFastPopAndThroughPop) {
    CheckAll(LocalRows());
    g_DebuggerState.attached = true;
    CheckAll(LocalRows());
}

TEST_F(VMPushTest, ScopesOfReadsAndWrites) {
    CheckAll({
        // self, other, object index, instance id (bit 30), all.
        Value(" push.d 3\n conv.d.v\n pop.v.v self.$hp$\n push.v self.$hp$\n ret.v", VALUE_REAL, 3),
        Value(" push.d 3\n conv.d.v\n pop.v.v other.$hp$\n push.v 1.$hp$\n ret.v", VALUE_REAL, 3),
        Value(" push.d 4\n conv.d.v\n pop.v.v 0.$hp$\n push.v 1.$hp$:e\n ret.v", VALUE_REAL, 4),
        Value(" push.d 6\n conv.d.v\n pop.v.v 2.$hp$:e\n push.v other.$hp$\n ret.v", VALUE_REAL, 6),
        Value(" push.d 2\n conv.d.v\n pop.v.v self.$hp$\n push.v all.$hp$\n ret.v", VALUE_REAL, 2),
        // The instance taken from the stack.
        Value(" push.d 5\n conv.d.v\n push.i 100002\n pop.v.v $hp$:8\n push.i 100002\n push.v $hp$:8\n ret.v",
              VALUE_REAL, 5),
        // global, and builtin with a marked global, an instance builtin and a global builtin.
        Value(" push.d 7\n conv.d.v\n pop.v.v global.$g$\n push.g.v $g$\n ret.v", VALUE_REAL, 7),
        Value(" push.d 7\n conv.d.v\n pop.v.v global.$g$\n push.v global.$g$\n ret.v", VALUE_REAL, 7),
        Value(" push.v builtin.$fps$\n ret.v", VALUE_REAL, 60),
        Value(" push.b.v $fps$\n ret.v", VALUE_REAL, 60),
        Value(" push.d 30\n conv.d.v\n pop.v.v builtin.$room_speed$\n push.d 0\n conv.d.v\n ret.v",
              VALUE_REAL, 0),
        Value(" push.d 8\n conv.d.v\n pop.v.v builtin.$hp$\n push.v self.$hp$\n ret.v", VALUE_REAL, 8),
        // -8: an id with no local falls back to self.
        Value(" push.d 8\n conv.d.v\n pop.v.v -8.$hp$\n push.v -8.$hp$\n ret.v", VALUE_REAL, 8),
        Value(" push.d 8\n conv.d.v\n pop.v.v local.$hp$\n push.v -8.$hp$\n ret.v", VALUE_REAL, 8),
        // static: the code's static struct.
        Value(" push.d 9\n conv.d.v\n pop.v.v -16.$s$\n push.v -16.$s$\n ret.v", VALUE_REAL, 9),
        // -14 always reads unset.
        Error(" push.v -14.$hp$\n ret.v",
              "Variable <unknown_object>.hp({hp}, -2147483648) not set before reading it."),
        Error(" push.v noone.$hp$\n ret.v",
              "Variable <unknown_object>.hp({hp}, -2147483648) not set before reading it."),
        Error(" push.g.v $h$\n ret.v", "global variable name 'h' index ({h}) not set before reading it."),
        Error(" push.b.v $hp$\n ret.v", "DoPushBuiltin :: variable index is out of range {hp} max is 8"),
        Error(" push.d 1\n conv.d.v\n pop.v.v builtin.$fps$\n ret.e",
              "unable to set built in variable fps\n"),
        Error(" push.i 0\n push.v self.$never$:2\n ret.v",
              "Variable obj_a.never({never}, 0) not set before reading it."),
    });
}

TEST_F(VMPushTest, WritesToScopesWithoutObjectsAreInvalid) {
    std::vector<Row> rows;
    for (const char* scope : {"all", "noone", "-11", "-12", "-14"})
        rows.push_back(Error(std::string(" push.d 1\n conv.d.v\n pop.v.v ") + scope + ".$hp$\n ret.e",
                             "Pop :: Execution Error - Variable references invalid object (" +
                                 std::to_string(scope[0] == 'a'   ? -3
                                                : scope[0] == 'n' ? -4
                                                                  : std::stoi(scope)) +
                                 ").hp"));
    CheckAll(rows);
}

TEST_F(VMPushTest, ArgumentVariables) {
    // argument0 of a call without arguments reads undefined; writing it fails.
    CheckAll({
        Value(" push.v arg.$argument0$\n ret.v", VALUE_UNDEFINED, 0),
        Error(" push.d 1\n conv.d.v\n pop.v.v arg.$argument0$\n ret.e",
              "Pop :: Execution Error - Variable set failed argument0 - read only variable?"),
        Error(" push.v arg.$argument_relative$\n ret.v",
              "Variable <unknown_object>.argument_relative(2, -2147483648) not set before reading it."),
    });
    RValue args[2];
    RValue_SetReal(&args[0], 11);
    RValue_SetReal(&args[1], 22);
    Check(Value(" push.v arg.$argument1$\n ret.v", VALUE_REAL, 22), args, 2);
    Check(Value(" push.i 1\n push.v arg.$argument$:2\n ret.v", VALUE_REAL, 22), args, 2);
    Check(Value(" push.i 5\n push.v arg.$argument$:2\n ret.v", VALUE_UNDEFINED, 0), args, 2);
    Check(Value(" push.d 33\n conv.d.v\n pop.v.v arg.$argument0$\n push.v arg.$argument0$\n ret.v",
                VALUE_REAL, 33),
          args, 2);
}

// The fast roads of push.l, push.g, push.v arg and the number stores copy plain values as their
// bytes; values holding references, unset variables and stores over other kinds take the general
// roads (the sanitizer builds catch a reference counted wrongly on either).
TEST_F(VMPushTest, PlainValuesAndReferencesThroughTheFastRoads) {
    CheckAll({
        Value(" push.l 3\n conv.l.v\n pop.v.v local.$a$\n push.l.v $a$\n ret.v", VALUE_INT64, 3),
        Value(" push.l 3\n conv.l.v\n pop.v.v global.$g$\n push.g.v $g$\n ret.v", VALUE_INT64, 3),
        Text(" push.s \"ab\"\n conv.s.v\n pop.v.v global.$g$\n push.g.v $g$\n ret.v", "ab"),
        // A number over a string, and a string over a number, in a local and in a global.
        Value(" push.s \"ab\"\n conv.s.v\n pop.v.v local.$a$\n push.d 2\n conv.d.v\n pop.v.v local.$a$\n"
              " push.l.v $a$\n ret.v",
              VALUE_REAL, 2),
        Value(" push.s \"ab\"\n conv.s.v\n pop.v.v global.$g$\n push.d 2\n conv.d.v\n pop.v.v global.$g$\n"
              " push.g.v $g$\n ret.v",
              VALUE_REAL, 2),
        Text(" push.d 2\n conv.d.v\n pop.v.v global.$g$\n push.s \"cd\"\n conv.s.v\n pop.v.v global.$g$\n"
             " push.g.v $g$\n ret.v",
             "cd"),
        // A number stored twice over a global number, read both ways.
        Value(" push.d 2\n conv.d.v\n pop.v.v global.$g$\n push.d 5\n conv.d.v\n pop.v.v global.$g$\n"
              " push.v global.$g$\n ret.v",
              VALUE_REAL, 5),
    });
    RValue args[2];
    RValue_SetReal(&args[0], 11);
    QxCreateString(&args[1], "text");
    Check(Text(" push.v arg.$argument1$\n ret.v", "text"), args, 2);
    Check(Value(" push.v arg.$argument0$\n ret.v", VALUE_REAL, 11), args, 2);
    RValue_Destroy(&args[1]);
}

// A number stored over a global number keeps the flags the global's slot had.
TEST_F(VMPushTest, ANumberStoredOverAGlobalNumberKeepsTheSlotFlags) {
    Load(".code t\n push.d 5\n conv.d.v\n pop.v.v global.$g$\n push.g.v $g$\n ret.v\n");
    RValue* slot = g_GlobalObject->GetOrCreateSlot(Code_Variable_Find("g"));
    RValue_SetReal(slot, 1);
    slot->flags = RVALUE_FLAG_WRITABLE;
    RValue r = Run(nullptr, 0);
    EXPECT_EQ(r.kind, VALUE_REAL);
    EXPECT_EQ(r.val, 5);
    EXPECT_EQ(slot->val, 5);
    EXPECT_EQ(slot->flags, RVALUE_FLAG_WRITABLE);
}

TEST_F(VMPushTest, StacktopTargets) {
    CheckAll({
        Value(" push.d 4\n conv.d.v\n pop.v.v other.$hp$\n push.d 100002\n conv.d.v\n push.v stacktop.$hp$\n "
              "ret.v",
              VALUE_REAL, 4),
        Value(" push.d 4\n conv.d.v\n pop.v.v other.$hp$\n push.s \"1\"\n conv.s.v\n push.v stacktop.$hp$\n "
              "ret.v",
              VALUE_REAL, 4),
        Value(" push.d 5\n conv.d.v\n push.d 100002\n conv.d.v\n pop.v.v stacktop.$hp$\n push.v other.$hp$\n "
              "ret.v",
              VALUE_REAL, 5),
        Value(" push.d 5\n conv.d.v\n" + Operand("m:samestruct") + " pop.v.v stacktop.$hp$\n" +
                  Operand("m:samestruct") + " push.v stacktop.$hp$\n ret.v",
              VALUE_REAL, 5),
        Error(" push.d 100099\n conv.d.v\n push.v stacktop.$hp$\n ret.v",
              "Unable to find instance for object index 100099"),
        Error(" push.d 100003\n conv.d.v\n push.v stacktop.$hp$\n ret.v",
              "Unable to find instance for object index 100003"),
        Error(Operand("m:undefined") + " push.v stacktop.$hp$\n ret.v",
              "Variable <unknown_object>.hp({hp}, -2147483648) cannot be resolved."),
        Error(" push.d 1\n conv.d.v\n" + Operand("m:undefined") + " pop.v.v stacktop.$hp$\n ret.e",
              "Variable <unknown_object>.hp({hp}, -2147483648) cannot be resolved."),
    });
    g_VMIgnoreBadRefs = true;
    Check(Value(Operand("m:undefined") + " push.v stacktop.$hp$\n ret.v", VALUE_UNDEFINED, 0));
    Check(Value(" push.d 1\n conv.d.v\n" + Operand("m:undefined") +
                    " pop.v.v stacktop.$hp$\n push.d 2\n conv.d.v\n ret.v",
                VALUE_REAL, 2));
}

// vmpush_replace(s): merges a struct holding hp = 9 into s, which replaces s's slot of hp with a new
// one and gives the old slot back to the slot pool.
void ReplaceHp(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 1 || (args[0].kind & KIND_MASK) != VALUE_OBJECT || args[0].pObj == nullptr) return;
    QxObjectBase* source = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    RValue nine;
    RValue_SetReal(&nine, 9);
    source->SetVariable(Code_Variable_Find("hp"), ARRAY_INDEX_NONE, &nine);
    args[0].pObj->CopyVariables(source, true);
}

// A loop that runs `body` twice (pass 0, then pass 1) with the pass number in local k and a total
// in local t (0 at first), then returns t: one instruction of the body meets what the earlier
// passes left, as an instruction that remembered anything about an object would.
Row Twice(const std::string& setup, const std::string& body, int32_t kind, double d, std::string error = "") {
    const std::string program =
        setup +
        " push.d 0\n conv.d.v\n pop.v.v local.$k$\n push.d 0\n conv.d.v\n pop.v.v local.$t$\n"
        "loop:\n push.l.v $k$\n push.i.e 2\n set.i.v lt\n bf done\n" +
        body +
        " push.l.v $k$\n push.i.e 1\n add.i.v\n pop.v.v local.$k$\n b loop\n"
        "done:\n push.l.v $t$\n ret.v";
    Row row = kind < 0 ? Error(program, std::move(error)) : Value(program, kind, d);
    row.locals = 4;
    return row;
}

// Adds s.hp (s: a struct in local s) to the total t.
const char* const kAddMember =
    " push.l.v $t$\n push.l.v $s$\n push.v stacktop.$hp$\n add.v.v\n pop.v.v local.$t$\n";

// Member reads of a struct on the stack and element reads of a local's or self's array, which the
// dispatch loop and the push handler run in place while the common case holds: the same answers and
// the same errors as the general read, whatever happened to the object between two reads by one
// instruction.
const std::vector<Row>& InPlaceReadRows(const std::string& structOperand, const std::string& list,
                                        const std::string& kept, const std::string& replacer) {
    static std::vector<Row> rows;
    rows.clear();
    const std::string makeStruct = structOperand + " pop.v.v local.$s$\n";
    const std::string hp5 = " push.d 5\n conv.d.v\n push.l.v $s$\n pop.v.v stacktop.$hp$\n";
    // Twenty new members make the struct's variable map grow and place its entries afresh.
    std::string grow;
    for (int32_t n = 0; n < 20; ++n)
        grow += " push.d 1\n conv.d.v\n push.l.v $s$\n pop.v.v stacktop.$m" + std::to_string(n) + "$\n";
    rows = {
        Twice(makeStruct + hp5, kAddMember + grow, VALUE_REAL, 10),
        // The member's slot is replaced after the first read (the old one goes back to the slot pool):
        // the second read finds the new one.
        Twice(makeStruct + hp5,
              kAddMember + std::string(" push.l.v $s$\n call.i ") + replacer + " 1\n popz.v\n", VALUE_REAL,
              14),
        // A new struct in s before the second read, with hp 7, and then one without hp.
        Twice(makeStruct + hp5,
              kAddMember + makeStruct + " push.d 7\n conv.d.v\n push.l.v $s$\n pop.v.v stacktop.$hp$\n",
              VALUE_REAL, 12),
        Twice(makeStruct + hp5, kAddMember + makeStruct, -1, 0,
              "Variable <unknown_object>.hp({hp}, -2147483648) not set before reading it."),
        // A struct's member named like an instance builtin is the struct's own.
        Value(makeStruct + " push.d 3\n conv.d.v\n push.l.v $s$\n pop.v.v stacktop.$x$\n"
                           " push.l.v $s$\n push.v stacktop.$x$\n ret.v",
              VALUE_REAL, 3),
        // A string member read twice: each read takes a reference of its own (the fixture checks the
        // kept string's count at the end, once the member has been overwritten).
        Text(makeStruct + kept +
                 " push.l.v $s$\n pop.v.v stacktop.$name$\n push.l.v $s$\n"
                 " push.v stacktop.$name$\n popz.v\n push.l.v $s$\n push.v stacktop.$name$\n"
                 " push.d 0\n conv.d.v\n push.l.v $s$\n pop.v.v stacktop.$name$\n ret.v",
             "kept"),
        // Elements of a local's array, in range and out of it.
        Value(list + " pop.v.v local.$a$\n push.i 1\n push.v local.$a$:2\n ret.v", VALUE_REAL, 20),
        Error(list + " pop.v.v local.$a$\n push.i 3\n push.v local.$a$:2\n ret.v",
              "Push :: Execution Error - Variable Index [3] out of range [3] - -7.a({a},3)"),
        Error(list + " pop.v.v local.$a$\n push.i -1\n push.v local.$a$:2\n ret.v",
              "Push :: Execution Error - Variable Index [-1] out of range [3] - -7.a({a},-1)"),
        Error(" push.i 0\n push.v local.$a$:2\n ret.v",
              "Variable <unknown_object>.a({a}, 0) not set before reading it."),
        // Of self's array, and of an instance builtin read with an index (its getter answers).
        Value(list + " pop.v.v self.$a$\n push.i 2\n push.v self.$a$:2\n ret.v", VALUE_REAL, 30),
        Value(" push.i 0\n push.v self.$x$:2\n ret.v", VALUE_REAL, 60),
        // An element read after the array grew past its room, by the same instruction.
        Twice(list + " pop.v.v local.$a$\n",
              " push.l.v $t$\n push.i 2\n push.v local.$a$:2\n add.v.v\n pop.v.v local.$t$\n"
              " push.d 4\n conv.d.v\n push.i 200\n pop.v.v local.$a$:2\n"
              " push.d 9\n conv.d.v\n push.i 2\n pop.v.v local.$a$:2\n",
              VALUE_REAL, 39),
    };
    return rows;
}

TEST_F(VMPushTest, MembersAndElementsReadInPlace) {
    const std::string structOperand = Operand("m:struct");
    const std::string list = Operand("m:list:10,20,30");
    const std::string kept = Operand("m:kept:kept");
    const std::string replacer = std::to_string(vmprog::Builtin("vmpush_replace", ReplaceHp, 1));
    CheckAll(InPlaceReadRows(structOperand, list, kept, replacer));
    // The debug loop: every instruction through its handler.
    g_DebuggerState.attached = true;
    CheckAll(InPlaceReadRows(structOperand, list, kept, replacer));
}

// Reads and number stores of self's and other's variables, which the dispatch loop and the handlers
// run in place while the common case holds.
const std::vector<Row>& OwnVariableRows(const std::string& list) {
    static std::vector<Row> rows;
    rows.clear();
    // Twenty new variables make self's variable map grow and place its entries afresh.
    std::string grow;
    for (int32_t n = 0; n < 20; ++n)
        grow += " push.d 1\n conv.d.v\n pop.v.v self.$m" + std::to_string(n) + "$\n";
    const std::string addHp = " push.l.v $t$\n push.v self.$hp$\n add.v.v\n pop.v.v local.$t$\n";
    rows = {
        Twice(" push.d 5\n conv.d.v\n pop.v.v self.$hp$\n", addHp + grow, VALUE_REAL, 10),
        // A number stored over a number by the same instruction on each pass, read back.
        Twice(" push.d 0\n conv.d.v\n pop.v.v self.$hp$\n",
              " push.v self.$hp$\n push.i.e 3\n add.i.v\n pop.v.v self.$hp$\n" + addHp, VALUE_REAL, 9),
        Value(" push.d 4\n conv.d.v\n pop.v.v other.$hp$\n push.v other.$hp$\n ret.v", VALUE_REAL, 4),
        Value(" push.d 4\n conv.d.v\n pop.v.v other.$hp$\n push.d 6\n conv.d.v\n pop.v.v other.$hp$\n"
              " push.v other.$hp$\n ret.v",
              VALUE_REAL, 6),
        // A number over a string, and a string over a number: the general store.
        Value(" push.s \"a\"\n conv.s.v\n pop.v.v self.$hp$\n push.d 3\n conv.d.v\n pop.v.v self.$hp$\n"
              " push.v self.$hp$\n ret.v",
              VALUE_REAL, 3),
        Text(" push.d 3\n conv.d.v\n pop.v.v self.$hp$\n push.s \"b\"\n conv.s.v\n pop.v.v self.$hp$\n"
             " push.v self.$hp$\n ret.v",
             "b"),
        // An instance builtin: its getter answers and its setter takes the store.
        Value(" push.d 7\n conv.d.v\n pop.v.v self.$x$\n push.v self.$x$\n ret.v", VALUE_REAL, 60),
        // A read-only builtin refuses the store.
        Error(" push.d 7\n conv.d.v\n pop.v.v self.$image_number$\n push.d 1\n conv.d.v\n ret.v",
              "unable to set built in variable image_number\n"),
        // Globals read by push.v: one made after the code was prepared, a global array's element in
        // range and out of it, and a global never set.
        Value(" push.d 5\n conv.d.v\n pop.v.v global.$late$\n push.v global.$late$\n ret.v", VALUE_REAL, 5),
        Value(list + " pop.v.v global.$ga$\n push.i 1\n push.v global.$ga$:2\n ret.v", VALUE_REAL, 20),
        Error(list + " pop.v.v global.$ga$\n push.i 3\n push.v global.$ga$:2\n ret.v",
              "Push :: Execution Error - Variable Index [3] out of range [3] - -5.ga({ga},3)"),
        Error(" push.i 0\n push.v global.$none$:2\n ret.v",
              "trying to index a variable which is not an array"),
        Error(" push.v global.$none$\n ret.v",
              "Variable <unknown_object>.none({none}, -2147483648) not set before reading it."),
        // A variable never set.
        Error(" push.v self.$nothing$\n ret.v",
              "Variable obj_a.nothing({nothing}, -2147483648) not set before reading it."),
    };
    return rows;
}

TEST_F(VMPushTest, SelfAndOtherVariablesInPlace) {
    for (bool debugger : {false, true}) {
        g_DebuggerState.attached = debugger;
        g_setRow = 0;
        CheckAll(OwnVariableRows(Operand("m:list:10,20,30")));
        EXPECT_EQ(g_setRow, 7) << "the builtin's setter took the store";
    }
}

// Stores that only the general write may make, although self has a slot holding a number for the
// variable: a managed instance while writes to it are refused, and an instance builtin (a direct store
// can leave it a slot of its own; its setter still takes the store and its getter the read).
TEST_F(VMPushTest, StoresOverANumberSlotThatOnlyTheGeneralWriteMakes) {
    m_objectA->m_flags |= COBJECT_FLAG_MANAGED;
    m_self->m_instanceFlags |= INSTANCE_FLAG_MANAGED;
    for (bool debugger : {false, true}) {
        SCOPED_TRACE(debugger ? "debug loop" : "release loop");
        g_DebuggerState.attached = debugger;
        Load(".code t locals=2\n push.d 8\n conv.d.v\n pop.v.v self.$hp$\n push.d 7\n conv.d.v\n pop.v.v "
             "self.$x$\n"
             " push.v self.$x$\n ret.v\n");
        const int32_t hp = Code_Variable_Find("hp");
        m_self->FreeVariables(false, nullptr);
        RValue three;
        RValue_SetReal(&three, 3);
        ASSERT_TRUE(Variable_SetOnTargetsDirect(m_self->m_id, 0, ARRAY_INDEX_NONE, &three)); // id 0 is x
        ASSERT_TRUE(Variable_SetOnTargetsDirect(m_self->m_id, hp, ARRAY_INDEX_NONE, &three));
        g_setRow = 0;
        for (bool managed : {true, false}) {
            g_ManagedObjectCheck = managed;
            ManagedReadOnlyScope readOnly("rollback is simulating");
            RValue r;
            RValue_SetUndefined(&r);
            const std::optional<std::string> error = CaptureScriptError([&] { r = Run(nullptr, 0); });
            g_ManagedObjectCheck = false;
            const RValue* slot = m_self->FindSlot(hp);
            ASSERT_NE(slot, nullptr);
            if (managed) {
                EXPECT_EQ(error, "Writing to variable 'hp' in managed object 'obj_a' which is read-only. "
                                 "rollback is simulating");
                EXPECT_EQ(slot->val, 3) << "the refused store left the variable as it was";
            } else {
                EXPECT_EQ(error, std::nullopt);
                EXPECT_EQ(slot->val, 8);
                EXPECT_EQ(g_setRow, 7) << "the builtin's setter took the store";
                EXPECT_EQ(r.val, 60) << "the builtin's getter answered the read";
            }
            RValue_Destroy(&r);
        }
    }
}

TEST_F(VMPushTest, ScriptNamesInMessagesAreNeverFormats) {
    // A '%' in a variable name reaches the message as it is.
    Check(Error(Operand("m:undefined") + " push.v stacktop.$a%s%n$\n ret.v",
                "Variable <unknown_object>.a%s%n({a%s%n}, -2147483648) cannot be resolved."));
}

TEST_F(VMPushTest, ComputedMembers) {
    const std::string list = Operand("m:list:10,20,30,40");
    CheckAll({
        // An array container with key 2.9 reads element 2 (key below, container on top).
        Value(" push.d 2.9\n conv.d.v\n" + list + " push.v -10.$m$\n ret.v", VALUE_REAL, 30),
        Value(Operand("m:int32:1") + list + " push.v -10.$m$\n ret.v", VALUE_REAL, 20),
        Error(" push.d 7\n conv.d.v\n" + list + " push.v -10.$m$\n ret.v",
              "Push :: Execution Error - Variable Index [7] out of range [4] - -10.m({m},-2147483648)"),
        // A struct container: the key's text names the member.
        Value(" push.d 12\n conv.d.v\n push.s \"hp\"\n conv.s.v\n" + Operand("m:samestruct") +
                  " pop.v.v -10.$m$\n push.s \"hp\"\n conv.s.v\n" + Operand("m:samestruct") +
                  " push.v -10.$m$\n ret.v",
              VALUE_REAL, 12),
        Value(" push.s \"missing\"\n conv.s.v\n" + Operand("m:struct") + " push.v -10.$m$\n ret.v",
              VALUE_UNDEFINED, 0),
        Error(" push.d 1\n conv.d.v\n" + Operand("m:undefined") + " push.v -10.$m$\n ret.v",
              "Variable <unknown_object>.m({m}, -2147483648) cannot be resolved."),
        Error(" push.d 1\n conv.d.v\n push.s \"k\"\n conv.s.v\n" + Operand("m:undefined") +
                  " pop.v.v -10.$m$\n ret.e",
              "Variable <unknown_object>[k]({m}, -2147483648) cannot be resolved."),
    });
}

TEST_F(VMPushTest, ArrayChains) {
    CheckAll({
        // A chain push makes a non-array slot an array and yields a ptr to the grown element.
        Value(" push.i 1\n push.v self.$a$:b\n ret.v", VALUE_PTR, 0),
        // a[1][2] = 5 through the chain push and popaf, read back through pushaf.
        Value(" push.d 5\n conv.d.v\n push.i 1\n push.v self.$a$:b\n push.i 2\n popaf\n"
              " push.v self.$a$\n push.i 1\n pushaf\n push.i 2\n pushaf\n ret.v",
              VALUE_REAL, 5),
        // a[1][2][0] = 6 through pushac.
        Value(" push.d 6\n conv.d.v\n push.i 1\n push.v self.$a$:b\n push.i 2\n pushac\n push.i 0\n popaf\n"
              " push.v self.$a$\n push.i 1\n pushaf\n push.i 2\n pushaf\n push.i 0\n pushaf\n ret.v",
              VALUE_REAL, 6),
        Error(" push.d 5\n conv.d.v\n push.i 1\n pop.v.v self.$a$:2\n push.i 5\n push.v self.$a$:2\n ret.v",
              "Push :: Execution Error - Variable Index [5] out of range [2] - -1.a({a},5)"),
        Error(" push.d 5\n conv.d.v\n push.i 1\n pop.v.v self.$a$:2\n push.v self.$a$\n push.i 5\n pushaf\n "
              "ret.v",
              "Variable Index [5] out of range [2]"),
        Error(" push.d 5\n conv.d.v\n push.i 1\n pop.v.v self.$a$:2\n push.v self.$a$\n push.i -1\n pushac\n "
              "ret.v",
              "Variable Index [-1] out of range [2]"),
        Error(" push.d 5\n conv.d.v\n push.i 1\n pushac\n ret.v", "variable is not an array"),
        Error(" push.d 5\n conv.d.v\n push.d 6\n conv.d.v\n push.i 0\n popaf\n ret.e",
              "Array setup incorrect"),
    });
}

TEST_F(VMPushTest, BreakSubOperations) {
    CheckAll({
        Value(" push.i 0\n chkindex\n push.i 31999\n chkindex\n ret.i", VALUE_INT32, 31999),
        Error(" push.i -1\n chkindex\n ret.i", "Array index must be positive"),
        Error(" push.i 32000\n chkindex\n ret.i", "Array index must be < 32000"),
        Value(Operand("m:undefined") + " isnullish\n ret.i", VALUE_INT32, 1),
        Value(Operand("m:null") + " isnullish\n ret.i", VALUE_INT32, 1),
        Value(" push.d 0\n conv.d.v\n isnullish\n ret.i", VALUE_INT32, 0),
        // The tested value stays below the answer.
        Value(" push.d 3\n conv.d.v\n isnullish\n popz.i\n ret.v", VALUE_REAL, 3),
        Value(" pushref.i 0x0E000005\n ret.v", VALUE_REF, 5),
        Value(" isstaticok\n ret.i", VALUE_INT32, 0),
        Value(" setstatic\n isstaticok\n ret.i", VALUE_INT32, 1),
        Value(" push.i 77\n setowner\n savearef\n restorearef\n push.i 1\n ret.i", VALUE_INT32, 1),
        Error(" break #0xFFF0\n ret.e", "Unhandled break instruction 0000fff0"),
    });
    Load(".code t\n pushref.i 0x0E000005\n ret.v\n.code u\n pushref.i 0x01000001\n ret.v\n");
    for (auto [index, type] : {std::pair{0, REFTYPE_INSTANCE}, std::pair{1, REFTYPE_SPRITE}}) {
        RValue r = Execute(index);
        EXPECT_EQ(r.kind, VALUE_REF);
        EXPECT_EQ(RValue_RefType(&r), type);
        EXPECT_EQ(RValue_RefIndex(&r), index == 0 ? 5 : 1);
    }
}

TEST_F(VMPushTest, MalformedPopsAndDeletes) {
    CheckAll({
        Error(" push.d 1\n popv.d.v #-1\n ret.e", "Pop :: Execution Error - Instruction malformed"),
        Error(" push.d 1\n conv.d.v\n pop.v.f self.$hp$\n ret.e", "Pop :: Execution Engine"),
        Error(" push.f 1\n popv.i.f #-1\n ret.e", "Pop :: Execution Engine"),
        // Every delete leaves one bool: locals answer whether the slot was undefined.
        Value(" pop.v.~ local.$a$\n ret.v", VALUE_BOOL, 0),
        Value(Operand("m:undefined") + " pop.v.v local.$a$\n pop.v.~ local.$a$\n ret.v", VALUE_BOOL, 1),
        Value(" pop.v.~ global.$g$\n ret.v", VALUE_BOOL, 0),
        Value(" pop.v.~ self.$hp$\n ret.v", VALUE_BOOL, 0),
        Value(" push.s \"hp\"\n conv.s.v\n" + Operand("m:struct") + " pop.v.~ -10.$m$\n ret.v", VALUE_BOOL,
              1),
        // The unset store of type .u.
        Error(" pop.v.u local.$a$\n push.v local.$a$\n ret.v",
              "Variable <unknown_object>.a({a}, -2147483648) not set before reading it."),
    });
}

TEST_F(VMPushTest, StackSwapStaysInsideTheStack) {
    CheckAll({
        // Two int32 entries change places.
        Value(" push.i 1\n push.i 2\n pop.e.i #0x0001\n ret.i", VALUE_INT32, 1),
        Value(" push.i 1\n push.i 2\n pop.e.i #0x0001\n popz.i\n ret.i", VALUE_INT32, 2),
        // The top entry goes below the next 8 bytes.
        Value(" push.i 1\n push.i 2\n push.i 3\n pop.e.i #0x0002\n popz.i\n popz.i\n ret.i", VALUE_INT32, 3),
        // Then the stack pointer moves by the second byte.
        Value(" push.i 1\n push.i 2\n pop.e.i #0x0100\n ret.i", VALUE_INT32, 1),
        Error(" push.i 1\n pop.e.i #0x007F\n ret.i", "Pop :: Execution Error - Instruction malformed"),
        Error(" push.i 1\n pop.e.i #0x7F00\n ret.i", "Pop :: Execution Error - Instruction malformed"),
    });
}

TEST_F(VMPushTest, ManagedReadOnlyWritesNameTheReason) {
    Variable_ManagedReadOnly_Push("rollback is simulating");
    Check(Error(" push.d 1\n conv.d.v\n pop.v.v arg.$argument0$\n ret.e",
                "Pop :: Execution Error - Variable set failed argument0. rollback is simulating"));
    Variable_ManagedReadOnly_Pop();
}

// Suppressed errors: a VM_Error ends the code at its next instruction; after a QxError the handler goes
// on with the lookup's default (nothing found, nothing stored) and so does the code.
TEST_F(VMPushTest, SuppressedErrors) {
    struct Case {
        std::string program;
        bool goesOn;
    };
    for (const Case& c : std::vector<Case>{
             {" push.d 100099\n conv.d.v\n push.v stacktop.$hp$\n", false},
             {Operand("m:undefined") + " push.v stacktop.$hp$\n", false},
             {" push.d 1\n conv.d.v\n push.s \"k\"\n conv.s.v\n" + Operand("m:undefined") +
                  " pop.v.v -10.$m$\n",
              true},
             {" push.d 1\n conv.d.v\n" + Operand("m:undefined") + " pop.v.v stacktop.$m$\n", true},
             {" push.d 1\n conv.d.v\n pop.v.v builtin.$fps$\n", true},
             {" push.d 5\n conv.d.v\n push.i 1\n pushac\n popz.v\n", true},
             {" push.d 1\n conv.d.v\n pop.v.v all.$hp$\n", false},
             {" push.l.v $a$\n", false},
             {" push.i -1\n chkindex\n", false},
         }) {
        SCOPED_TRACE(c.program);
        Load(".code t locals=1\n" + c.program + " push.s \"after\"\n ret.s\n");
        ScopedSuppressErrors suppress;
        RValue r = Run(nullptr, 0);
        EXPECT_TRUE(suppress.Raised());
        EXPECT_EQ(r.kind == VALUE_STRING, c.goesOn);
        RValue_Destroy(&r);
    }
}

} // namespace vm_push_test
