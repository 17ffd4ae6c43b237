// The rollback state bytes over a graph a game's own scripts built: two instances' Create events make
// a struct both hold, a struct holding itself, an array of arrays sharing one record, a method bound
// to a struct and one bound to nothing; the frame written, read back onto the same instances and
// written again gives the same bytes, with the sharing and the cycle rebuilt. (The curve builtins
// are not available to scripts yet: curves are covered by the byte-level tests.)
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/QxObjectBase.h"
#include "multiplayer/RollbackStateWriter.h"
#include "multiplayer/rollback_deserialize.h"
#include "support/AssembledGameFixture.h"
#include "support/GameAssembly.h"
#include "support/MemoryBuffer.h"

namespace rollback_state_game_test {

using gameasm::Call;
using gameasm::CallWith;
using gameasm::Code;
using gameasm::Discard;
using gameasm::Push;
using gameasm::Store;

void Undefined(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
}

std::string Game() {
    const std::string newStruct = " call.i @@NewObject@@ 0\n";
    const std::string aCreate =
        Store(newStruct, "self.$shared$") +
        Discard(CallWith("variable_struct_set", {Push("self.$shared$"), Push("'hp"), Push("10")})) +
        Store(newStruct, "self.$loop$") +
        Discard(CallWith("variable_struct_set", {Push("self.$loop$"), Push("'me"), Push("self.$loop$")})) +
        Store(Call("array_create", {"2", "7"}), "self.$row$") +
        Store(CallWith("array_create", {Push("3"), Push("self.$row$")}), "self.$grid$") +
        Store(CallWith("method", {Push("self.$shared$"), Push("100000")}), "self.$bound$") +
        Store(CallWith("method", {Call("rb_undefined"), Push("100000")}), "self.$unbound$");
    const std::string bCreate = Store(Call("variable_instance_get", {"100001", "'shared"}), "self.$shared$") +
                                Store(Call("instance_find", {"0", "0"}), "self.$partner$");
    return ".project \"rollback_state\"\n.option 29\n" + Code("Step", "") + ".script scr_step Step\n" +
           Code("ACreate", aCreate) + Code("BCreate", bCreate) + Code("BStep", Discard(Call("rb_check"))) +
           ".object obj_a\n.event 0 0 ACreate\n.object obj_b\n.event 0 0 BCreate\n.event 3 0 BStep\n"
           ".room rm_main\n.instance 0 0 0 100001\n.instance 0 0 1 100002\n.rooms 0\n";
}

// What the check found, as lines of text ("" while it has not run).
std::string g_findings;

void Expect(bool condition, const std::string& what) {
    if (!condition) g_findings += what + "\n";
}

const RValue* Var(QxObjectBase* object, const char* name) {
    const int32_t id = Code_Variable_Find(name);
    if (object == nullptr || id < 0) return nullptr;
    if (object->m_pSlots != nullptr && uint32_t(id) < object->m_numSlots) return &object->m_pSlots[id];
    return object->FindSlot(id);
}
QxObjectBase* ObjectIn(QxObjectBase* object, const char* name) {
    const RValue* v = Var(object, name);
    return v != nullptr && RValue_Kind(v) == VALUE_OBJECT ? v->pObj : nullptr;
}

std::vector<uint8_t> WriteFrame(CInstance* const* instances) {
    TestMemoryBuffer buffer(64, BUFFER_GROW, 1);
    RollbackStateWriter writer(instances, 2);
    for (int32_t i = 0; i < 2; ++i) writer.WriteInstance(&buffer, instances[i]);
    return buffer.Bytes();
}

// rb_check(), run by the second instance's Step event in the first frame: the frame of both instances
// is written, their variables dropped, the frame read back onto them and written again.
void Check(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    g_findings = "checked\n";
    CInstance* instances[2] = {InstanceIdMap_Find(100001), InstanceIdMap_Find(100002)};
    if (instances[0] == nullptr || instances[1] == nullptr) {
        g_findings += "an instance is missing\n";
        return;
    }
    QxObjectBase* oldShared = ObjectIn(instances[0], "shared");
    Expect(oldShared != nullptr, "the script made no shared struct");
    const std::vector<uint8_t> blob = WriteFrame(instances);
    for (CInstance* instance : instances) instance->FreeVariables(false, nullptr);
    std::unique_ptr<TestMemoryBuffer> source(TestMemoryBuffer::FromBytes(blob));
    const int32_t ids[] = {100001, 100002};
    RollbackStateReader reader(ids, 2, ROLLBACK_ORIGIN_SAVED);
    Expect(reader.ReadInstance(source.get(), instances[0], false),
           "the first record: " + reader.FirstError());
    Expect(reader.ReadInstance(source.get(), instances[1], false),
           "the second record: " + reader.FirstError());
    Expect(reader.ResolveInstanceFixups(), "the late links");
    Expect(source->Position() == source->UsedSize(), "bytes were left over");
    Expect(WriteFrame(instances) == blob, "the frame written again differs");

    QxObjectBase* shared = ObjectIn(instances[0], "shared");
    Expect(shared != nullptr && shared != oldShared, "the shared struct was not made again");
    Expect(ObjectIn(instances[1], "shared") == shared, "the two instances hold different structs");
    if (shared != nullptr) {
        Expect(std::string(shared->m_pClassName) == "___struct___", "the struct's class");
        RValue four;
        RValue_SetReal(&four, 4);
        ObjectIn(instances[1], "shared")->SetRValueById(Code_Variable_Find("hp"), &four, 7);
        Expect(Var(shared, "hp")->val == 4.0, "a change through one holder is not seen through the other");
    }
    QxObjectBase* loop = ObjectIn(instances[0], "loop");
    Expect(loop != nullptr && ObjectIn(loop, "me") == loop, "the cycle");
    const RValue* grid = Var(instances[0], "grid");
    const bool gridOk = grid != nullptr && RValue_Kind(grid) == VALUE_ARRAY && grid->pArray->m_length == 3;
    Expect(gridOk, "the array of arrays");
    if (gridOk) {
        Expect(grid->pArray->m_pItems[0].pArray == grid->pArray->m_pItems[2].pArray &&
                   grid->pArray->m_pItems[0].pArray == Var(instances[0], "row")->pArray,
               "the shared row");
    }
    auto* bound = static_cast<CScriptRef*>(ObjectIn(instances[0], "bound"));
    Expect(bound != nullptr && bound->m_boundSelf.pObj == shared, "the bound method's self");
    auto* unbound = static_cast<CScriptRef*>(ObjectIn(instances[0], "unbound"));
    Expect(unbound != nullptr && RValue_Kind(&unbound->m_boundSelf) == VALUE_UNDEFINED, "the unbound method");
}

class RollbackStateGameTest : public AssembledGameFixture {
protected:
    void SetUp() override {
        AssembledGameFixture::SetUp();
        Function_Add("rb_undefined", Undefined, 0, false);
        Function_Add("rb_check", Check, 0, false);
        g_findings.clear();
    }
};

TEST_F(RollbackStateGameTest, TheScriptsGraphRoundTripsWithItsSharingAndCycle) {
    ASSERT_EQ(RunGame(Game(), 1), 0) << m_output;
    EXPECT_EQ(g_findings, "checked\n") << m_output;
}

} // namespace rollback_state_game_test
