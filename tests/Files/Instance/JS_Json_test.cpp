// The JSON form of structs: own members hide inherited ones, methods are left out, a struct met
// again inside itself stops there. The file sorts after the collector suites of this executable,
// whose set-up forgets the shared prototypes these tests make.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <string>
#include <vector>

#include "Files/Support/Json.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

void Nothing(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

class StructJsonTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (QxObjectBase* o : m_made) QxObjectBase::FreeToPool(o, false);
    }
    QxObjectBase* NewStruct() {
        RValue v;
        RValue_SetUndefined(&v);
        JS_NewObject(v, nullptr, nullptr, 0, nullptr);
        m_made.push_back(v.pObj);
        return v.pObj;
    }
    // The JSON text of the struct, the JSON object released.
    static std::string Text(QxObjectBase* o) {
        json_object* json = Json_FromStruct(o);
        std::string text =
            json != nullptr ? json_object_to_json_string_ext(json, JSON_C_TO_STRING_PLAIN) : "<none>";
        json_object_put(json);
        return text;
    }
    std::vector<QxObjectBase*> m_made;
};

TEST_F(StructJsonTest, AnOwnMemberHidesAnInheritedOneAndMethodsAreLeftOut) {
    QxObjectBase* base = NewStruct();
    base->AddReal("shared", 1, 7);
    base->AddString("inherited", "from base", 7);
    QxObjectBase* derived = NewStruct();
    derived->m_pPrototype = base;
    derived->AddReal("shared", 2, 7);
    CScriptRef* method = JS_NewNativeFunction(Nothing, 0, false);
    m_made.push_back(method);
    derived->AddObject("act", method, 7);
    RValue_SetReal(derived->GetOrCreateSlot(99999), 8.0); // the static structs' marker member

    json_object* json = Json_FromStruct(derived);
    ASSERT_NE(json, nullptr);
    json_object* shared = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(json, "shared", &shared));
    EXPECT_EQ(json_object_get_double(shared), 2.0);
    json_object* inherited = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(json, "inherited", &inherited));
    EXPECT_STREQ(json_object_get_string(inherited), "from base");
    EXPECT_FALSE(json_object_object_get_ex(json, "act", nullptr)) << "methods are not data";
    EXPECT_FALSE(json_object_object_get_ex(json, "toString", nullptr)) << "nor the prototype's toString";
    EXPECT_EQ(json_object_object_length(json), 2) << "and not the marker member";
    json_object_put(json);
}

TEST_F(StructJsonTest, ANullStructIsEmptyAndARecursiveMemberStops) {
    EXPECT_EQ(Text(nullptr), "{}");
    QxObjectBase* loop = NewStruct();
    loop->AddObject("self", loop, 7);
    EXPECT_EQ(Text(loop), "{\"self\":null}");
}

} // namespace
