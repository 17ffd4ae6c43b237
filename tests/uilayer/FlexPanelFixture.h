// The flexpanel tests' fixture: a fresh node registry for every test (and none left afterwards), the
// flexpanel builtins called by name, and readers of the structs they give back.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Runtime.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "support/ErrorStateFixture.h"
#include "support/RegisteredBuiltins.h"
#include "support/ValueMakers.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/FlexPanel_Functions.h"

namespace flexpanel_fixture {

class FlexPanelTest : public ErrorStateFixture, protected FamilyCalls<FlexPanel_Functions_Register> {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        FlexPanel_FreeAll();
    }
    void TearDown() override {
        FlexPanel_FreeAll();
        ErrorStateFixture::TearDown();
    }

    static RValue Handle(int32_t id) { return Ref(REFTYPE_FLEXPANEL, id); }
    // A node made by flexpanel_create_node (with the description when given); its id, -1 when none.
    static int32_t Create(const RValue& description = Undefined()) {
        RValue result = RValue_Kind(&description) == VALUE_UNDEFINED
                            ? Call("flexpanel_create_node", {})
                            : Call("flexpanel_create_node", {description});
        const int32_t id = RValue_Kind(&result) == VALUE_REF ? RValue_RefIndex(&result) : -1;
        RValue_Destroy(&result);
        return id;
    }
    static int32_t CreateFrom(const char* json) { return Create(Str(json)); }
    static YGNodeRef NodeOf(int32_t id) { return FlexPanel_NodeById(id); }
    // flexpanel_node_insert_child (parent, child, index); the message it raised, "" when none.
    static std::string Insert(int32_t parent, int32_t child, int32_t index) {
        return ErrorOf("flexpanel_node_insert_child", {Handle(parent), Handle(child), Real(index)});
    }
};

// A length as "value unit" ("50 2", "nan 3").
inline std::string LengthText(YGValue length) {
    char text[64];
    std::snprintf(text, sizeof text, "%g %d", std::isnan(length.value) ? NAN : double(length.value),
                  int(length.unit));
    std::string s = text;
    return s.rfind("-nan", 0) == 0 ? s.substr(1) : s;
}

// A member of a struct as text: a number (%g), 'text', bool true/false, int N, <kind> for others,
// <missing> when absent.
inline std::string MemberText(QxObjectBase* object, const char* name) {
    const RValue* slot = object != nullptr ? object->FindVariable(name) : nullptr;
    if (slot == nullptr || RValue_Kind(slot) == VALUE_UNSET) return "<missing>";
    char text[96];
    switch (RValue_Kind(slot)) {
    case VALUE_REAL:
        std::snprintf(text, sizeof text, "%g", std::isnan(slot->val) ? NAN : slot->val);
        return text[0] == '-' && text[1] == 'n' ? std::string(text + 1) : std::string(text);
    case VALUE_STRING:
        return "'" + std::string(RValue_StringText(slot) ? RValue_StringText(slot) : "") + "'";
    case VALUE_BOOL:
        return slot->val != 0.0 ? "true" : "false";
    case VALUE_INT32:
        return "int " + std::to_string(slot->v32);
    default:
        return std::string("<") + RValue_KindName(slot) + ">";
    }
}

// The set members of a struct's own map.
inline int32_t MemberCount(QxObjectBase* object) {
    int32_t count = 0;
    const VariableMap* map = object != nullptr ? object->m_pVariables : nullptr;
    for (int32_t i = 0; map != nullptr && i < map->Capacity(); ++i) {
        const VariableMap::Entry& e = map->Entries()[i];
        if (e.hash != 0 && e.value != nullptr && RValue_Kind(e.value) != VALUE_UNSET) ++count;
    }
    return count;
}

// A new struct (unreachable until stored somewhere).
inline QxObjectBase* NewStruct() {
    RValue v;
    RValue_NewObject(&v);
    QxStruct_Init(&v);
    return v.pObj;
}

} // namespace flexpanel_fixture
