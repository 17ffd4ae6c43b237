/*
 * Checks the texts that describe events and the names looked up for objects, rooms and timelines,
 * above all the fallbacks for numbers that have no name. The descriptions are compared through one
 * table of type, subtype and text. The name tests put local tables into the globals and give the
 * earlier ones back, so the order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "Files/Object/Object_Table.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/TimeLine/TimeLine_Table.h"

namespace {

// The subtype is read according to the type: 11 is an alarm number under type 2, a key under type
// 5 and an event kind under type 7. User events start at subtype 10, so 10 reads as User Defined 0
// and 25 as User Defined 15. Several rows sit just outside a known range, such as mouse 62 after
// Mouse Wheel Down at 61.
TEST(EventDescription, NamesEveryKindOfEvent) {
    const struct {
        int32_t type, subtype;
        const char* text;
    } cases[] = {
        {0, 0, "Create Event"},
        {1, 0, "Destroy Event"},
        {8, 64, "Draw Event"},
        {14, 0, "PreCreate Event"},
        {2, 11, "Alarm Event for alarm 11"},
        {3, 1, " Step Event1"},
        {4, 77, "Collision Event with <undefined>"},
        {2, 3, "Alarm Event for alarm 3"},
        {5, 65, "Keyboard Event for A-key Key"},
        {9, 112, "Key Press Event for F1 Key"},
        {10, 97, "Key Release Event for Keypad-1 Key"},
        {7, 10, "Other Event: User Defined 0"},
        {5, 0, "Keyboard Event for <no key> Key"},
        {9, 1, "Key Press Event for <any key> Key"},
        {5, 48, "Keyboard Event for 0-key Key"},
        {5, 106, "Keyboard Event for Keypad * Key"},
        {5, 108, "Keyboard Event for <unknown> Key"},
        {5, 123, "Keyboard Event for F12 Key"},
        {6, -1, "Mouse Event for <unknown>"},
        {7, 58, "Other Event: Animation Update"},
        {7, 26, "Other Event: <unknown>"},
        {7, 60, "Async Event: Image Loaded"},
        {7, 79, "Async Event: <unknown>"},
        {5, 13, "Keyboard Event for <Enter> Key"},
        {9, 65, "Key Press Event for A-key Key"},
        {10, 99, "Key Release Event for Keypad-3 Key"},
        {5, 112, "Keyboard Event for F1 Key"},
        {5, 200, "Keyboard Event for <unknown> Key"},
        {6, 0, "Mouse Event for Left Button"},
        {6, 28, "Mouse Event for Joystick 1 Button 8"},
        {6, 12, "Mouse Event for <unknown>"},
        {6, 61, "Mouse Event for Mouse Wheel Down"},
        {6, 62, "Mouse Event for <unknown>"},
        {7, 0, "Other Event: Outside Room"},
        {7, 25, "Other Event: User Defined 15"},
        {7, 47, "Other Event: Outside View 7"},
        {7, 50, "Other Event: Boundary View 0"},
        {7, 59, "Other Event: <unknown>"},
        {7, 62, "Async Event: HTTP"},
        {7, 64, "Async Event: <unknown>"},
        {7, 80, "Async Event: Audio Playback Ended"},
        {11, 0, "<Unknown Event>"},
        {-7, 0, "<Unknown Event>"},
    };
    // Compares a text before asking for the next one, so the test does not depend on how long a
    // returned pointer stays valid.
    for (const auto& c : cases) EXPECT_EQ(std::string(Event_GetDescription(c.type, c.subtype)), c.text);
}

TEST(EventDescription, ACollisionNamesTheOtherObject) {
    CObject wall(9, "obj_wall");
    CObjectMap<CObject*> objects(512);
    objects.Insert(9, &wall);
    // The map is a local, so the global must go back to its earlier value before the test returns.
    CObjectMap<CObject*>* saved = g_ObjectMap;
    g_ObjectMap = &objects;
    EXPECT_STREQ(Event_GetDescription(4, 9), "Collision Event with obj_wall");
    g_ObjectMap = saved;
}

TEST(AssetNames, MissingTablesSlotsAndNamesAreUndefined) {
    // No table has been set up by this test yet, so the lookups have to cope without one.
    EXPECT_STREQ(Object_GetName(0), "<undefined>");
    EXPECT_STREQ(Room_GetName(0), "<undefined>");
    EXPECT_STREQ(TimeLine_GetName(0), "<undefined>");

    CObject named, unnamed;
    named.m_pName = const_cast<char*>("obj_a");
    CObjectMap<CObject*> objects(512);
    objects.Insert(1, &named);
    objects.Insert(2, &unnamed);
    CObjectMap<CObject*>* savedObjects = g_ObjectMap;
    g_ObjectMap = &objects;
    EXPECT_STREQ(Object_GetName(1), "obj_a");
    EXPECT_STREQ(Object_GetName(2), "<undefined>");
    EXPECT_STREQ(Object_GetName(3), "<undefined>");
    EXPECT_FALSE(Object_Exists(3));
    g_ObjectMap = savedObjects;
    // The name is a string literal that the object does not own, so the pointer is cleared before
    // the object is destroyed.
    named.m_pName = nullptr;

    int slot = 0;
    // The address of an int serves as a filled slot. That is enough while the lookup just tests
    // the slot for null; reading it as a room would be invalid.
    CRoom* rooms[2] = {reinterpret_cast<CRoom*>(&slot), nullptr};
    // Slot 1 has a name but no room, and the empty slot decides: the answer is undefined and not
    // rm_b.
    const char* roomNames[2] = {"rm_a", "rm_b"};
    RoomTable savedRooms = g_Rooms;
    g_Rooms = {2, rooms, roomNames};
    EXPECT_STREQ(Room_GetName(0), "rm_a");
    EXPECT_STREQ(Room_GetName(1), "<undefined>");
    // With two slots, -1 and 2 are the nearest indices outside the table on either side.
    EXPECT_STREQ(Room_GetName(-1), "<undefined>");
    EXPECT_STREQ(Room_GetName(2), "<undefined>");
    g_Rooms = savedRooms;
}

} // namespace
