// Branches and with-blocks in assembled games that read and write real variables: loops over locals
// and globals, and with-blocks whose bodies assign instance variables through self and other.
#include <gtest/gtest.h>

#include <string>

#include "Files/Code/Code_Variable.h"
#include "Files/Instance/Instance.h"
#include "Files/Variable/Variable_Global.h"
#include "VMOpsFixture.h"
#include "support/InstanceWorld.h"
#include "support/ValueFactory.h"

namespace {

class VMBranchGameTest : public vmops::VMOpsFixture {};

// The number in a variable of an object, -1 when it holds none.
double NumberOf(QxObjectBase* object, const char* name) {
    const int32_t id = Code_Variable_Find(name);
    RValue* slot = id >= 0 ? object->FindSlot(id) : nullptr;
    return slot != nullptr && slot->kind == VALUE_REAL ? slot->val : -1;
}

void SetNumber(QxObjectBase* object, const char* name, double value) {
    RValue v;
    RValue_SetReal(&v, value);
    RValue_Assign(object->GetOrCreateSlot(Code_Variable_Find(name)), &v);
}

TEST_F(VMBranchGameTest, AMillionIterationLoopOverALocalAndAGlobal) {
    TestObject global;
    QxObjectBase* savedGlobal = g_GlobalObject;
    g_GlobalObject = global.Get();
    // A sentinel below the loop comes back only when every iteration left the stack as it found it.
    Load(R"(
.var i local
.var total global
.code main locals=1
    push.i.e 42
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
    push.i.e 0
    conv.i.v
    pop.v.v global.$total$
loop:
    push.l.v $i$
    push.i 1000000
    set.i.v lt
    bf done
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    push.g.v $total$
    push.i.e 2
    add.i.v
    pop.v.v global.$total$
    b loop
done:
    conv.i.v
    ret.v
)");
    RValue r = Execute(0);
    EXPECT_EQ(r.kind, VALUE_REAL);
    EXPECT_EQ(r.val, 42.0);
    EXPECT_EQ(NumberOf(global.Get(), "total"), 2000000.0);
    g_GlobalObject = savedGlobal;
}

TEST_F(VMBranchGameTest, WithBodiesWriteThroughSelfAndReadThroughOther) {
    // with (obj) { mark = other.seed + mark_base; with (other) { visits += 1 } }
    Load(R"(
.var seed self
.var mark self
.var visits self
.code main
    push.i 0
    pushenv outer_end
outer:
    push.v other.$seed$
    pop.v.v self.$mark$
    push.i.e -2
    pushenv inner_end
inner:
    push.v self.$visits$
    push.i.e 1
    add.i.v
    pop.v.v self.$visits$
inner_end:
    popenv inner
outer_end:
    popenv outer
    push.v self.$visits$
    ret.v
)");
    InstanceWorld world;
    CObject* obj = world.AddObject(0, "obj");
    CObject* caller = world.AddObject(1, "caller");
    CInstance* self = world.AddInstance(caller, 100000, INSTANCE_FLAG_CREATED);
    SetNumber(self, "seed", 7);
    SetNumber(self, "visits", 0);
    std::vector<CInstance*> in;
    for (int32_t id = 100001; id <= 100004; ++id)
        in.push_back(world.AddInstance(obj, id, INSTANCE_FLAG_CREATED));
    RValue r = Execute(0, self);
    EXPECT_EQ(r.kind, VALUE_REAL);
    EXPECT_EQ(r.val, 4.0) << "the inner block ran with the caller as self once per instance";
    for (CInstance* i : in) EXPECT_EQ(NumberOf(i, "mark"), 7.0) << i->m_id;
    EXPECT_EQ(NumberOf(self, "mark"), -1.0);
}

TEST_F(VMBranchGameTest, AParentObjectReachesItsChildrensInstances) {
    // P.hp = 5; with (P) { hp += 1 }; return P.hp — P (0) has no instance of its own, its child has.
    Load(R"(
.var hp self
.code main
    push.d 5
    conv.d.v
    pop.v.v 0.$hp$
    push.i 0
    pushenv body_end
body:
    push.v self.$hp$
    push.i.e 1
    add.i.v
    pop.v.v self.$hp$
body_end:
    popenv body
    push.v 0.$hp$
    ret.v
)");
    InstanceWorld world;
    CObject* parent = world.AddObject(0, "parent");
    CObject* child = world.AddObject(1, "child", parent);
    CObject* caller = world.AddObject(2, "caller");
    CInstance* self = world.AddInstance(caller, 100000, INSTANCE_FLAG_CREATED);
    CInstance* heir = world.AddInstance(child, 100001, INSTANCE_FLAG_CREATED);
    RValue r = Execute(0, self);
    EXPECT_EQ(r.kind, VALUE_REAL);
    EXPECT_EQ(r.val, 6.0);
    EXPECT_EQ(NumberOf(heir, "hp"), 6.0);
    EXPECT_EQ(NumberOf(self, "hp"), -1.0);
}

} // namespace
