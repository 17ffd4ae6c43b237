// The OBJT and TMLN chunks read from an assembled image: objects with their flags, parents and
// events (the physics fields' length following the header version), time lines with their names and
// moments, and records that point outside the image or at names without an end.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/CCode.h"
#include "Files/Object/Object_Table.h"
#include "Files/Run/Run_Event.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "support/GameImage.h"
#include "support/RecordingConsoles.h"

namespace {

// The words of a chunk whose fields point into the chunk: pointers are kept relative to the chunk's
// data and made absolute when the chunk's place is known.
class ChunkWords {
public:
    // Byte offset, from the start of the chunk's data, at which the next word will land. After two
    // words it gives 8, so calling it just before writing a record yields the value a pointer to
    // that record must hold.
    uint32_t Here() const { return uint32_t(m_words.size() * 4); }
    void Add(uint32_t v) { Push(v, false); }
    // Stores an offset within the chunk that Directive turns into an image offset by adding the
    // chunk's place. Values that are not pointers must go through Add, or they would be shifted by
    // that place too.
    void Ref(uint32_t relative) { Push(relative, true); }
    // A word to be filled with a pointer later; returns its index.
    size_t Hole() {
        // The word is marked relative from the start, so each hole needs a later Fill or Clear.
        // Left alone, it would come out as the chunk's own base, a pointer to its first word, and
        // not as 0.
        Push(0, true);
        return m_words.size() - 1;
    }
    // Sets only the value, since Hole has already marked the word as relative. The argument is an
    // offset from Here(), taken before the target is written.
    void Fill(size_t hole, uint32_t relative) { m_words[hole] = relative; }
    // A hole that stays 0 (no pointer).
    void Clear(size_t hole) {
        // Both steps are needed: a 0 still marked relative would be written as the base, and the
        // loader would see a pointer where none is meant.
        m_words[hole] = 0;
        m_relative[hole] = false;
    }
    // A NUL-terminated text, padded to whole words.
    void Text(const std::string& text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        // Adding 4 before rounding down leaves room for at least one NUL, even when the length is
        // a multiple of four: "tl_a" has 4 characters and takes 8 bytes, "obj_one" has 7 and takes
        // 8 as well.
        bytes.resize((text.size() + 4) & ~size_t(3), 0);
        for (size_t i = 0; i < bytes.size(); i += 4) {
            uint32_t w = 0;
            // Copying the bytes keeps their order in memory, so the word holds the characters just
            // as they will lie in the image.
            memcpy(&w, &bytes[i], 4);
            Add(w);
        }
    }
    // Gives the assembler's text line for the chunk, every word in decimal. With a base of 1000, a
    // relative 8 becomes 1008 while a plain 8 stays 8. The base never changes how many words there
    // are, which is what lets Load assemble once with 0 and again with the real place.
    std::string Directive(const char* tag, uint32_t base) const {
        std::string text = std::string(".chunk ") + tag;
        for (size_t i = 0; i < m_words.size(); ++i)
            text += " " + std::to_string(m_relative[i] ? m_words[i] + base : m_words[i]);
        return text + "\n";
    }

private:
    // The one way words enter the chunk, so that m_words and m_relative stay equally long and an
    // index from Hole is good for both.
    void Push(uint32_t v, bool relative) {
        m_words.push_back(v);
        m_relative.push_back(relative);
    }
    std::vector<uint32_t> m_words;
    std::vector<bool> m_relative;
};

// One event of an ObjectSpec. The code is an index into the code chunk, with -1 for an event that
// has no code; the order in an object's list matters when two entries share type and subtype.
struct EventSpec {
    int32_t type, subtype, code;
};
// What a test says about one object; ObjectChunk turns it into a record. The flags stand here in
// another order than in the record, so the initializers of the tests follow this struct and not
// the file layout.
struct ObjectSpec {
    const char* name; // null: no name
    int32_t parent;
    uint32_t solid, visible, persistent, managed;
    uint32_t vertices;
    std::vector<EventSpec> events;
};

// An event record {subtype, unused, action offset} and its action record (code index at +32).
void EventRecord(ChunkWords& w, int32_t subtype, int32_t code) {
    w.Add(uint32_t(subtype));
    w.Add(0);
    // Here() is the offset of this pointer word itself, so adding 4 points at the word right after
    // it, where the action record starts. The same idiom is used wherever a target directly
    // follows its pointer.
    w.Ref(w.Here() + 4);
    for (int i = 0; i < 8; ++i) w.Add(0);
    w.Add(uint32_t(code));
}

// An OBJT chunk in the current record layout (physics fields to +84, then the vertices).
ChunkWords ObjectChunk(const std::vector<ObjectSpec>& objects) {
    // Written front to back: the count, one pointer per object, then the records. Pointers to
    // places not yet reached are holes, filled once Here() arrives there. Within a record come the
    // fixed fields, the vertices, the event table with its lists and event records, and the name
    // last.
    ChunkWords w;
    w.Add(uint32_t(objects.size()));
    std::vector<size_t> holes;
    for (const ObjectSpec& o : objects) {
        // All four conditions together make an empty slot, with parent -2 as the mark no real spec
        // uses. An object without name, events or vertices but with another parent, such as 9 or
        // -1, still gets a record.
        if (o.name == nullptr && o.events.empty() && o.vertices == 0 && o.parent == -2) {
            w.Add(0); // no object under this index
            // Keeps holes in step with objects, so that holes[i] belongs to object i in the second
            // loop even after a gap.
            holes.push_back(SIZE_MAX);
        } else {
            holes.push_back(w.Hole());
        }
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        const ObjectSpec& o = objects[i];
        if (holes[i] == SIZE_MAX) continue;
        w.Fill(holes[i], w.Here());
        const size_t name = w.Hole();
        // In record order from +4: sprite, visible, managed, solid, depth, persistent, parent,
        // mask. The name word before them is at +0, which puts the parent at +28 and the mask at
        // +32.
        const uint32_t fields[] = {0, o.visible, o.managed, o.solid, 0, o.persistent, uint32_t(o.parent),
                                   uint32_t(-1)};
        for (uint32_t f : fields) w.Add(f);
        for (int k = 0; k < 8; ++k) w.Add(0); // physics to +64
        // The vertex count sits at +68. The three words after it are friction 0, awake 1 and
        // kinematic 0, up to +84; headers of version 8 lack them and have the vertices start at
        // +72.
        w.Add(o.vertices);
        w.Add(0);
        w.Add(1);
        w.Add(0);
        // Each vertex is an x and a y, hence two words apiece. Two vertices push the event table
        // from +84 to +100, which shows whether the loader steps over them.
        for (uint32_t v = 0; v < 2 * o.vertices; ++v) w.Add(0x3F800000u); // 1.0f
        // The event table: one list per type up to the highest type used.
        int32_t types = 0;
        // The table is indexed by type, so its length is the highest type plus one: an object with
        // events of types 0 and 7 gets eight lists, six of them with a count of 0. Without events
        // the table is just the count 0.
        for (const EventSpec& e : o.events) types = std::max(types, e.type + 1);
        w.Add(uint32_t(types));
        std::vector<size_t> lists;
        for (int32_t t = 0; t < types; ++t) lists.push_back(w.Hole());
        for (int32_t t = 0; t < types; ++t) {
            w.Fill(lists[size_t(t)], w.Here());
            // Collects the type's events in the order of the spec. Two entries with the same
            // subtype therefore stay in that order in the file, which the test of replaced events
            // relies on.
            std::vector<const EventSpec*> ofType;
            for (const EventSpec& e : o.events)
                if (e.type == t) ofType.push_back(&e);
            w.Add(uint32_t(ofType.size()));
            std::vector<size_t> records;
            for (size_t k = 0; k < ofType.size(); ++k) records.push_back(w.Hole());
            for (size_t k = 0; k < ofType.size(); ++k) {
                w.Fill(records[k], w.Here());
                EventRecord(w, ofType[k]->subtype, ofType[k]->code);
            }
        }
        if (o.name != nullptr) {
            w.Fill(name, w.Here());
            w.Text(o.name);
        } else {
            // An unnamed object needs a 0 in its name word; the hole would otherwise point at the
            // chunk's start and be read as text.
            w.Clear(name);
        }
    }
    return w;
}

// Leaves a gap in the object indices: ObjectChunk writes a 0 pointer for it and no record.
const ObjectSpec kNone{nullptr, -2, 0, 0, 0, 0, 0, {}};

// A record word replaced to break it; two values stand for places that depend on the image's size.
constexpr uint32_t kImageEnd = 0xEEEEEE01u;    // 8 bytes before the image's end
// Both markers are replaced in ExpectRefused, once the image is built and its size known; they
// never reach the loader themselves.
constexpr uint32_t kEndlessText = 0xEEEEEE02u; // the image's last word, made a text without its NUL
// The word at chunk offset `at` is overwritten with `value` as it stands, with no base added, so
// pointer values here are places in the whole image. `message` is the part of the error text that
// tells this fault from the others.
struct BrokenCase {
    const char* name;
    uint32_t at, value;
    const char* message;
};

// Each test builds an image, lets Place note where the chunk lies, and then calls the loader on
// that range. The object and time line tables and the flags beside them are global, so TearDown
// has to empty them for the next test.
class ObjectLoadTest : public ::testing::Test {
protected:
    void TearDown() override {
        Object_Shutdown();
        g_SpriteIndexMarker = 0;
        g_AnyObjectManaged = false;
        TimeLine_FreeTable();
        g_GameHeader.version = 0;
    }
    // Assembles two code entries and the chunk (twice: the first time to learn where it lands).
    void Load(const char* tag, const ChunkWords& chunk) {
        // Two entries, so code indices 0 and 1 are valid and 2 is the first one out of range. A
        // failed ASSERT in here leaves only this helper; the calling test goes on.
        const std::string code = ".code body\n exit.i\n.code other\n exit.i\n";
        std::string error;
        ASSERT_TRUE(m_image.Load(code + chunk.Directive(tag, 0), &error)) << error;
        // The first pass had pointers based on 0. Only the base read here makes them right, so the
        // second assembly must contain exactly the same entries before the chunk.
        const uint32_t base = m_image.Chunk(tag);
        ASSERT_TRUE(m_image.Load(code + chunk.Directive(tag, base), &error)) << error;
        Place(tag);
    }
    // The place and size of the chunk in the loaded image.
    void Place(const char* tag) {
        m_base = m_image.Chunk(tag);
        // The four bytes before the chunk's data hold its size in bytes, which the loaders take as
        // their second argument.
        memcpy(&m_size, m_image.game.data() + m_base - 4, 4);
        // Loading the image forgot the header; the records are in the current layout.
        g_GameHeader.version = 17;
    }
    // Loads the chunk with one word replaced; the loader must refuse it with a message naming the
    // chunk and the fault.
    void ExpectRefused(const char* tag, const ChunkWords& chunk, const BrokenCase& c,
                       bool (*load)(uint32_t, uint32_t)) {
        SCOPED_TRACE(c.name);
        Load(tag, chunk);
        // The fault is written into the finished image, not into the chunk's words, so the
        // assembler and the relocation of pointers have no part in it and a single word differs
        // from a chunk that loads.
        uint32_t value = c.value;
        const uint32_t end = uint32_t(m_image.game.size());
        if (value == kImageEnd) value = end - 8; // 8 bytes before the end: too few for the record
        if (value == kEndlessText) {
            // The last word of the image, a text without its terminating NUL.
            memset(m_image.game.data() + end - 4, 'x', 4);
            value = end - 4;
        }
        memcpy(m_image.game.data() + m_base + c.at, &value, 4);
        // Refusing is not enough: the two checks on the error text make sure that the load failed
        // for the reason of this case and not because of some other damage.
        EXPECT_FALSE(load(m_base, m_size));
        const std::string error = GameData_GetError();
        EXPECT_NE(error.find(std::string(tag) + " chunk at"), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }

    TestGameImage m_image;
    // Filled by Place and shared by all chunks, so a test that loads two of them calls Place again
    // before the second loader.
    uint32_t m_base = 0, m_size = 0;
};

TEST_F(ObjectLoadTest, ObjectsGetTheirNamesFlagsParentsAndEvents) {
    // The base repeats the key (7, 10), first without code and then with code 0, so finding code 0
    // shows that the later record won. The orphan has no name, but its parent 9 makes it a real
    // object, unlike kNone.
    const ObjectSpec base{"obj_base", -1, 0, 1, 0, 0, 0, {{0, 0, 1}, {7, 10, -1}, {7, 10, 0}}};
    const ObjectSpec child{"obj_child", 0, 1, 0, 1, 1, 2, {{3, 0, 1}}};
    const ObjectSpec orphan{nullptr, 9, 0, 0, 0, 0, 0, {}};
    Load("OBJT", ObjectChunk({base, kNone, child, orphan}));
    ASSERT_TRUE(OBJT_Load(m_base, m_size)) << GameData_GetError();

    CObject* b = Object_Get(0);
    CObject* c = Object_Get(2);
    CObject* o = Object_Get(3);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Object_Get(1), nullptr);
    EXPECT_STREQ(b->m_pName, "obj_base");
    EXPECT_STREQ(c->m_pName, "obj_child");
    EXPECT_STREQ(Object_GetName(3), "<undefined>");
    // Here 0x10 is set on every object loaded, 0x2 stands for visible, 0x1 for solid and 0x4 for
    // persistent. The expanded flag is there even though no object has a Collision event, since
    // each one is passed through the expansion.
    EXPECT_EQ(b->m_flags, 0x12u | COBJECT_FLAG_COLLISIONS_EXPANDED);
    EXPECT_EQ(c->m_flags, 0x10u | 0x1u | 0x4u | COBJECT_FLAG_MANAGED | COBJECT_FLAG_COLLISIONS_EXPANDED);
    EXPECT_EQ(c->m_pParent, b);
    EXPECT_EQ(o->m_parentIndex, 9);
    EXPECT_EQ(o->m_pParent, nullptr) << "a parent that does not exist links nothing";

    // Events by (type, subtype), with their code; a later record of the same key replaces the first.
    CEvent* create = b->FindEvent(0, 0);
    ASSERT_NE(create, nullptr);
    ASSERT_NE(create->m_pCode, nullptr);
    EXPECT_EQ(create->m_pCode->m_index, 1);
    EXPECT_EQ(create->m_owner, 0);
    CEvent* user = b->FindEvent(7, 10);
    ASSERT_NE(user, nullptr);
    ASSERT_NE(user->m_pCode, nullptr);
    EXPECT_EQ(user->m_pCode->m_index, 0);
    // The child's own step event, past its two vertices, and the create event inherited from its parent.
    CEvent* step = c->FindEvent(3, 0);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->m_owner, 2);
    EXPECT_EQ(c->FindEvent(0, 0), create);
    // The own map keeps what the record defined, while the full map adds the inherited entries.
    // The two base records for (7, 10) count as one entry, hence 1 + 2 and not 1 + 3.
    EXPECT_EQ(c->m_pOwnEvents->Count(), 1);
    EXPECT_EQ(c->m_pEvents->Count(), 3) << "its own step, and the parent's create and user event";
}

TEST_F(ObjectLoadTest, OlderHeadersPlaceTheEventTableEarlier) {
    // Version 6 to 8: no friction, awake or kinematic words before the vertices.
    ChunkWords w;
    w.Add(1);
    w.Ref(8);
    // Word 7 is the parent at +28. Left at 0 it would name object 0, the object itself, and the
    // load would fail for a parent loop.
    for (int k = 0; k < 17; ++k) w.Add(k == 7 ? uint32_t(-1) : 0); // name 0, parent -1, vertex count 0
    w.Add(0);                                                        // +68: no vertices
    w.Add(1);                                                        // +72: one event type
    w.Ref(w.Here() + 4);
    w.Add(1);
    w.Ref(w.Here() + 4);
    EventRecord(w, 0, 1);
    Load("OBJT", w);
    // Has to come after Load, because Place sets the version to 17 each time. Read with version
    // 17, the event table would be looked for 12 bytes too late.
    g_GameHeader.version = 8;
    ASSERT_TRUE(OBJT_Load(m_base, m_size)) << GameData_GetError();
    ASSERT_NE(Object_Get(0), nullptr);
    CEvent* create = Object_Get(0)->FindEvent(0, 0);
    ASSERT_NE(create, nullptr);
    ASSERT_NE(create->m_pCode, nullptr);
    EXPECT_EQ(create->m_pCode->m_index, 1);
}

TEST_F(ObjectLoadTest, BrokenObjectRecordsFailTheLoadAndLeaveNoObject) {
    const ObjectSpec one{"obj_one", -1, 0, 1, 0, 0, 0, {{0, 0, 1}}};
    // Chunk-relative places in the one-object chunk: record at +8, its event table at +92, the type
    // list at +100, the event record at +108, its action record at +120.
    const BrokenCase cases[] = {
        {"action record outside the image", 116, 0xFFFFFF00u, "lies outside the game data"},
        {"action record cut by the image's end", 116, kImageEnd, "lies outside the game data"},
        {"code index beyond the code chunk", 152, 2, "names code 2 of 2"},
        {"code index below -1", 152, uint32_t(-2), "names code -2 of 2"},
        {"name without its end", 8, kEndlessText, "is not a string of the game data"},
        {"name outside the image", 8, 0xFFFFFFF0u, "is not a string of the game data"},
        {"vertex count past the image", 76, 0x10000000u, "event table lies outside"},
        {"event table count past the image", 92, 0x40000000u, "event table lies outside"},
        {"event record outside the image", 104, 0xFFFFFFF0u, "lies outside the game data"},
        {"record outside the image", 4, 0xFFFFFFF8u, "lies outside the game data"},
    };
    // Some values are chosen so that 32-bit arithmetic would hide the fault: an event table count
    // of 0x40000000 times 4 bytes is 2^32, which wraps to 0. The load must still be refused, and
    // the object slot stays empty after every case.
    for (const BrokenCase& c : cases) {
        ExpectRefused("OBJT", ObjectChunk({one}), c, OBJT_Load);
        EXPECT_EQ(Object_Get(0), nullptr);
    }
}

TEST_F(ObjectLoadTest, TheTableListsAndFindsTheGameObjectsBesideTheInternalOne) {
    struct Case {
        const char* name;
        std::vector<ObjectSpec> objects;
        std::vector<int32_t> ids; // Object_GetIds
        int32_t byName;           // Object_FindByName("obj_same")
    };
    const ObjectSpec same{"obj_same", -1, 0, 1, 0, 0, 0, {}};
    const ObjectSpec other{"obj_other", -1, 0, 1, 0, 0, 0, {}};
    // Carries the internal prefix with the number 7, though its index is 2. It is still left out
    // of the ids, so the prefix decides and not the exact name of the internal object.
    const ObjectSpec posing{"__QxInternalObject__7", -1, 0, 1, 0, 0, 0, {}};
    const ObjectSpec unnamed{nullptr, -1, 0, 1, 0, 0, 0, {}};
    const Case cases[] = {
        {"three objects", {other, same, same}, {0, 1, 2}, 1},
        {"a gap, a look-alike of the internal name and no name", {same, kNone, posing, unnamed, other}, {0, 4}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load("OBJT", ObjectChunk(c.objects));
        ASSERT_TRUE(OBJT_Load(m_base, m_size)) << GameData_GetError();
        // Loading appends the internal object after the last slot of the chunk, gaps included.
        // Five slots put it at index 5 and make the count 6, although only four of them hold
        // objects.
        const int32_t internal = int32_t(c.objects.size());
        EXPECT_EQ(g_ObjectCount, internal + 1);
        EXPECT_EQ(g_InternalObjectIndex, internal);
        EXPECT_EQ(std::string(Object_GetName(internal)), "__QxInternalObject__" + std::to_string(internal));
        std::vector<int32_t> ids;
        Object_GetIds(&ids);
        // The ids skip the gap, the look-alike, the unnamed object and the internal one, which
        // leaves 0 and 4 in the second case. A search by name gives the lowest index when two
        // objects share it: 1 and not 2 in the first case.
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(Object_FindByName("obj_same"), c.byName);
        EXPECT_EQ(Object_FindByName("obj_none"), -1);
        Object_Shutdown();
        EXPECT_EQ(g_ObjectCount, 0);
        EXPECT_FALSE(Object_Exists(0));
        EXPECT_FALSE(Object_Exists(internal));
        EXPECT_STREQ(Object_GetName(0), "<undefined>");
    }
}

// One object record by hand: the nine common words, then `physics` (as the header version lays it
// out), then an event table with a Create event running code 1.
ChunkWords RecordWith(uint32_t sprite, uint32_t managed, const std::vector<uint32_t>& physics) {
    ChunkWords w;
    w.Add(1);
    w.Ref(8);
    // Name, sprite, visible, managed, solid, depth, persistent, parent and mask, in record order
    // up to +32. The name is 0, so none is set, and `physics` starts at +36.
    const uint32_t common[] = {0, sprite, 1, managed, 0, uint32_t(-20), 0, uint32_t(-1), 6};
    for (uint32_t v : common) w.Add(v);
    for (uint32_t v : physics) w.Add(v);
    // The event table starts wherever `physics` ended. If the loader assumes another length for
    // the header's version, it reads the wrong words here and the Create event is not found with
    // code 1.
    w.Add(1);
    w.Ref(w.Here() + 4);
    w.Add(1);
    w.Ref(w.Here() + 4);
    EventRecord(w, 0, 1);
    return w;
}

// The bit pattern of a float as a word, which is how the record stores its fractions; a cast would
// turn 0.25 into 0.
uint32_t Bits(float f) {
    uint32_t u = 0;
    memcpy(&u, &f, 4);
    return u;
}

TEST_F(ObjectLoadTest, PhysicsFieldsFollowTheHeaderVersion) {
    // uses physics, sensor, shape, density, restitution, group, linear and angular damping, count 2
    const std::vector<uint32_t> common = {1, 1, 2, Bits(1.5f), Bits(0.25f), 3, Bits(0.5f), Bits(0.75f), 2};
    const std::vector<uint32_t> vertices = {Bits(1), Bits(2), Bits(3), Bits(4)};
    // Both lists end their common part with the vertex count 2. Version 9 puts its three words
    // between that count and the vertices, so they are inserted before the four coordinates.
    std::vector<uint32_t> v8 = common, v9 = common;
    v8.insert(v8.end(), vertices.begin(), vertices.end());
    // Each value differs from what version 8 gets without these words (0.2, awake, not kinematic),
    // so a loader that ignored them would be noticed.
    const uint32_t late[] = {Bits(0.9f), 0, 1}; // friction, awake, kinematic
    v9.insert(v9.end(), std::begin(late), std::end(late));
    v9.insert(v9.end(), vertices.begin(), vertices.end());
    struct Case {
        int32_t version;
        std::vector<uint32_t> physics;
        bool uses;
        float friction;
        bool awake, kinematic;
        int32_t vertexCount;
    };
    // Version 5 has no physics words at all and the object keeps friction 0 and not awake. Version
    // 8 has the block but not the late words, so friction becomes 0.2 and awake true.
    const Case cases[] = {
        {5, {}, false, 0.0f, false, false, 0},
        {8, v8, true, 0.2f, true, false, 2},
        {9, v9, true, 0.9f, false, true, 2},
        {17, v9, true, 0.9f, false, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Load("OBJT", RecordWith(3, 0, c.physics));
        g_GameHeader.version = c.version;
        ASSERT_TRUE(OBJT_Load(m_base, m_size)) << GameData_GetError();
        const CObject* o = Object_Get(0);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->m_spriteIndex, 3);
        EXPECT_EQ(o->m_depth, -20);
        EXPECT_EQ(o->m_maskIndex, 6);
        EXPECT_EQ(o->m_usesPhysics, c.uses);
        EXPECT_FLOAT_EQ(o->m_friction, c.friction);
        EXPECT_EQ(o->m_awake, c.awake);
        EXPECT_EQ(o->m_kinematic, c.kinematic);
        // Fatal on purpose: the checks below index the vertices by this count.
        ASSERT_EQ(o->m_vertexCount, c.vertexCount);
        if (c.vertexCount > 0) {
            EXPECT_TRUE(o->m_sensor);
            EXPECT_EQ(o->m_physicsShape, 2);
            EXPECT_FLOAT_EQ(o->m_density, 1.5f);
            EXPECT_FLOAT_EQ(o->m_restitution, 0.25f);
            EXPECT_EQ(o->m_collisionGroup, 3);
            EXPECT_FLOAT_EQ(o->m_linearDamping, 0.5f);
            EXPECT_FLOAT_EQ(o->m_angularDamping, 0.75f);
            ASSERT_NE(o->m_pVertices, nullptr);
            EXPECT_FLOAT_EQ(o->m_pVertices[0].x, 1.0f);
            EXPECT_FLOAT_EQ(o->m_pVertices[1].y, 4.0f);
        }
        // The event table was found right after the fields.
        const CEvent* create = o->FindEvent(0, 0);
        ASSERT_NE(create, nullptr);
        ASSERT_NE(create->m_pCode, nullptr);
        EXPECT_EQ(create->m_pCode->m_index, 1);
        Object_Shutdown();
    }
}

TEST_F(ObjectLoadTest, TheSpriteWordsMarkerBitAndManagedObjectsRaiseGlobalFlags) {
    struct Case {
        uint32_t word, managed;
        int32_t sprite;
        uint32_t marker;
        bool anyManaged;
    };
    // In 0x80000005 the top bit is taken off, leaving sprite 5, and kept in g_SpriteIndexMarker.
    // 0xFFFFFFFF has that bit too but means no sprite, so it stays -1 and raises nothing.
    const Case cases[] = {
        {0x80000005u, 0, 5, 0x80000000u, false},
        {0xFFFFFFFFu, 0, -1, 0, false},
        {0x90000002u, 0, int32_t(0x90000002u), 0, false}, // a kind bit set: taken as it is
        {4, 1, 4, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // Cleared for every case, so that a flag raised by an earlier one cannot pass for the
        // result of this one.
        g_SpriteIndexMarker = 0;
        g_AnyObjectManaged = false;
        Load("OBJT", RecordWith(c.word, c.managed, {}));
        g_GameHeader.version = 5;
        ASSERT_TRUE(OBJT_Load(m_base, m_size)) << GameData_GetError();
        ASSERT_NE(Object_Get(0), nullptr);
        EXPECT_EQ(Object_Get(0)->m_spriteIndex, c.sprite);
        EXPECT_EQ(g_SpriteIndexMarker, c.marker);
        EXPECT_EQ(g_AnyObjectManaged, c.anyManaged);
        EXPECT_EQ((Object_Get(0)->m_flags & COBJECT_FLAG_MANAGED) != 0, c.managed != 0);
    }
}

TEST_F(ObjectLoadTest, ParentChainsThatLoopFailTheLoadNamingTheObject) {
    struct Case {
        const char* name;
        std::vector<int32_t> parents;
        const char* message;
    };
    // In the last case object 0 leads to 3, then 2, then 3 again: its chain never ends, yet it is
    // not in the ring. The error names object 2, the first that meets itself, so the search must
    // stop for 0 without blaming it.
    const Case cases[] = {
        {"its own parent", {-1, 1}, "object 1: \"obj_1\" is its own ancestor"},
        {"two in a ring", {1, 0}, "object 0: \"obj_0\" is its own ancestor"},
        {"a ring above two children", {3, 2, 3, 2}, "object 2: \"obj_2\" is its own ancestor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        // All names are made before any c_str() is taken. Growing the vector moves the strings,
        // and short ones keep their characters inside themselves, so pointers taken during this
        // loop could be left dangling.
        for (size_t i = 0; i < c.parents.size(); ++i) names.push_back("obj_" + std::to_string(i));
        std::vector<ObjectSpec> objects;
        for (size_t i = 0; i < c.parents.size(); ++i)
            objects.push_back(ObjectSpec{names[i].c_str(), c.parents[i], 0, 1, 0, 0, 0, {}});
        Load("OBJT", ObjectChunk(objects));
        EXPECT_FALSE(OBJT_Load(m_base, m_size));
        const std::string error = GameData_GetError();
        EXPECT_NE(error.find("OBJT chunk at"), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_FALSE(Object_Exists(0));
        EXPECT_EQ(g_ObjectCount, 0);
    }
}

TEST_F(ObjectLoadTest, ChildrenAreKnownToTheirParents) {
    const ObjectSpec g{"obj_g", -1, 0, 1, 0, 0, 0, {}};
    const ObjectSpec p{"obj_p", 0, 0, 1, 0, 0, 0, {}};
    const ObjectSpec c{"obj_c", 1, 0, 1, 0, 0, 0, {}};
    const ObjectSpec lost{"obj_lost", 70, 0, 1, 0, 0, 0, {}};
    Load("OBJT", ObjectChunk({g, p, c, lost}));
    ASSERT_TRUE(OBJT_Load(m_base, m_size)) << GameData_GetError();
    CObject* grand = Object_Get(0);
    CObject* child = Object_Get(2);
    ASSERT_NE(grand, nullptr);
    ASSERT_NE(child, nullptr);
    // Only direct children are entered, keyed by their index: obj_c is found under obj_p and not
    // under obj_g, although it descends from both.
    EXPECT_EQ(grand->m_pChildren->Count(), 1);
    ASSERT_NE(grand->m_pChildren->Find(1), nullptr);
    EXPECT_EQ(*Object_Get(1)->m_pChildren->Find(2), child);
    EXPECT_TRUE(child->IsDescendantOf(0));
    EXPECT_TRUE(child->IsDescendantOf(1));
    // An object is not its own descendant; the walk starts at the parent.
    EXPECT_FALSE(child->IsDescendantOf(2));
    EXPECT_FALSE(Object_Get(3)->IsDescendantOf(0)) << "the walk stops at a parent index naming no object";
    EXPECT_EQ(Object_Get(3)->m_pParent, nullptr);
}

// A TMLN chunk: time line 0 named "tl_a" with moments at 5 (code 1) and 9 (no event record), slot 1
// empty, time line 2 without a name and without moments.
ChunkWords TimeLineChunk() {
    // The offsets used by the broken cases follow from this order: the slot list at +4, record 0
    // at +16, its moments from +24, the event record at +40 and the code index at +80. A word
    // added before any of them moves the ones after it.
    ChunkWords w;
    w.Add(3);
    const size_t first = w.Hole();
    w.Add(0);
    const size_t third = w.Hole();
    w.Fill(first, w.Here());
    const size_t name = w.Hole();
    // The moment count, followed by a pair of words for each moment, its time and the place of its
    // event record. The second pair has 0 for that place.
    w.Add(2);
    w.Add(5);
    const size_t moment = w.Hole();
    w.Add(9);
    w.Add(0);
    w.Fill(moment, w.Here());
    w.Add(0); // the event record itself: its action offset at +4
    w.Ref(w.Here() + 4);
    for (int i = 0; i < 8; ++i) w.Add(0);
    w.Add(1);
    w.Fill(third, w.Here());
    w.Add(0);
    w.Add(0);
    // The name comes last, so its length does not shift the records before it.
    w.Fill(name, w.Here());
    w.Text("tl_a");
    return w;
}

TEST_F(ObjectLoadTest, TimeLinesGetTheirNamesAndMoments) {
    Load("TMLN", TimeLineChunk());
    ASSERT_TRUE(TMLN_Load(m_base, m_size)) << GameData_GetError();
    ASSERT_EQ(g_TimeLines.count, 3);
    ASSERT_NE(TimeLine_Get(0), nullptr);
    EXPECT_EQ(TimeLine_Get(1), nullptr);
    ASSERT_NE(TimeLine_Get(2), nullptr);
    EXPECT_STREQ(TimeLine_GetName(0), "tl_a");
    EXPECT_STREQ(TimeLine_GetName(2), "<undefined>");
    const CTimeLine* timeline = TimeLine_Get(0);
    ASSERT_EQ(timeline->GetMomentCount(), 2);
    EXPECT_EQ(timeline->GetMomentTime(1), 9);
    // The moment's event is handed out as another pointer type, hence the cast to reach its code.
    const auto* event = reinterpret_cast<const CEvent*>(timeline->GetMomentEvent(0));
    ASSERT_NE(event->m_pCode, nullptr);
    EXPECT_EQ(event->m_pCode->m_index, 1);
    EXPECT_EQ(TimeLine_Get(2)->GetMomentCount(), 0);
}

TEST_F(ObjectLoadTest, BrokenTimeLineRecordsFailTheLoadAndLeaveNoTable) {
    // Chunk-relative places: time line 0's record at +16 (name word, then the moment count), its
    // moment's event record at +40 (action offset at +44), the code index at +80.
    const BrokenCase cases[] = {
        {"action record outside the image", 44, 0xFFFFFF00u, "lies outside the game data"},
        {"code index beyond the code chunk", 80, 7, "names code 7 of 2"},
        {"name outside the image", 16, 0xFFFFFFF0u, "is not a string of the game data"},
        {"name without its end", 16, kEndlessText, "is not a string of the game data"},
        {"moments past the image", 20, 0x20000000u, "moments lie outside"},
        {"a negative moment count", 20, 0xFFFFFFFFu, "moments lie outside"},
        {"event record outside the image", 28, 0xFFFFFF00u, "the event record of moment 0 at"},
        {"list past the chunk", 0, 0x40000000u, "list of time lines lies outside"},
    };
    // As with objects, some counts would wrap in 32 bits: 0x20000000 moments of 8 bytes and
    // 0x40000000 list entries of 4 bytes both come to 2^32. After each refusal the table has to be
    // empty, not partly filled.
    for (const BrokenCase& c : cases) {
        ExpectRefused("TMLN", TimeLineChunk(), c, TMLN_Load);
        EXPECT_EQ(g_TimeLines.count, 0);
        EXPECT_EQ(TimeLine_Get(0), nullptr);
    }
}

TEST_F(ObjectLoadTest, QxgameWritesObjectsAndTimeLinesAsTheLoaderReadsThem) {
    std::string error;
    ASSERT_TRUE(m_image.Load(".code body\n exit.i\n.code other\n exit.i\n"
                             ".object obj_a solid persistent\n.event 0 0 other\n.event 7 10 -1\n"
                             ".object - parent=0 invisible managed\n.event 3 2 body\n"
                             ".timeline tl_one\n.moment 4 other\n.moment 8 -1\n",
                             &error))
        << error;
    // The image is assembled directly and not through Load, so Place must be called here to find
    // the chunk and to set the version that loading the image reset.
    Place("OBJT");
    ASSERT_TRUE(OBJT_Load(m_base, m_size)) << GameData_GetError();
    Place("TMLN");
    ASSERT_TRUE(TMLN_Load(m_base, m_size)) << GameData_GetError();

    CObject* a = Object_Get(0);
    CObject* b = Object_Get(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(a->m_pName, "obj_a");
    // A dash in the directive gives an object without a name, stored as a null pointer.
    EXPECT_EQ(b->m_pName, nullptr);
    EXPECT_EQ(a->m_flags, 0x10u | 0x1u | 0x2u | 0x4u | COBJECT_FLAG_COLLISIONS_EXPANDED);
    EXPECT_EQ(b->m_flags, 0x10u | COBJECT_FLAG_MANAGED | COBJECT_FLAG_COLLISIONS_EXPANDED);
    EXPECT_EQ(b->m_pParent, a);
    ASSERT_NE(a->FindEvent(0, 0), nullptr);
    ASSERT_NE(a->FindEvent(0, 0)->m_pCode, nullptr);
    EXPECT_EQ(a->FindEvent(0, 0)->m_pCode->m_index, 1);
    ASSERT_NE(a->FindEvent(7, 10), nullptr);
    // Code -1 still makes an entry; the event is found, but its code pointer is null.
    EXPECT_EQ(a->FindEvent(7, 10)->m_pCode, nullptr);
    ASSERT_NE(b->FindEvent(3, 2), nullptr);
    // Code indices follow the order of the .code entries: "body" is 0 and "other" is 1.
    EXPECT_EQ(b->FindEvent(3, 2)->m_pCode->m_index, 0);

    const CTimeLine* timeline = TimeLine_Get(0);
    ASSERT_NE(timeline, nullptr);
    EXPECT_STREQ(TimeLine_GetName(0), "tl_one");
    ASSERT_EQ(timeline->GetMomentCount(), 2);
    EXPECT_EQ(timeline->GetMomentTime(0), 4);
    EXPECT_EQ(timeline->GetMomentTime(1), 8);
    const auto* first = reinterpret_cast<const CEvent*>(timeline->GetMomentEvent(0));
    const auto* second = reinterpret_cast<const CEvent*>(timeline->GetMomentEvent(1));
    ASSERT_NE(first->m_pCode, nullptr);
    EXPECT_EQ(first->m_pCode->m_index, 1);
    EXPECT_EQ(second->m_pCode, nullptr);
}

TEST_F(ObjectLoadTest, QxgameWritesAnObjectsPhysicsFieldsAsTheLoaderReadsThem) {
    std::string error;
    ASSERT_TRUE(m_image.Load(".object obj_plain\n"
                             ".object obj_body physics shape=1 density=1.5 restitution=0.25 group=-3 "
                             "damping=0.5:0.75 friction=0.9 sensor awake=0 kinematic points=-5:-5:5:-5:5:5\n",
                             &error))
        << error;
    Place("OBJT");
    ASSERT_TRUE(OBJT_Load(m_base, m_size)) << GameData_GetError();
    const CObject* plain = Object_Get(0);
    const CObject* body = Object_Get(1);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(body, nullptr);
    // The plain object shows what the assembler writes when nothing is said: no physics, no
    // vertices, but awake set, because the record has that word in the current layout.
    EXPECT_FALSE(plain->m_usesPhysics);
    EXPECT_TRUE(plain->m_awake);
    EXPECT_EQ(plain->m_vertexCount, 0);
    EXPECT_TRUE(body->m_usesPhysics);
    EXPECT_TRUE(body->m_sensor);
    EXPECT_EQ(body->m_physicsShape, 1);
    EXPECT_FLOAT_EQ(body->m_density, 1.5f);
    EXPECT_FLOAT_EQ(body->m_restitution, 0.25f);
    EXPECT_EQ(body->m_collisionGroup, -3);
    EXPECT_FLOAT_EQ(body->m_linearDamping, 0.5f);
    EXPECT_FLOAT_EQ(body->m_angularDamping, 0.75f);
    EXPECT_FLOAT_EQ(body->m_friction, 0.9f);
    EXPECT_FALSE(body->m_awake);
    EXPECT_TRUE(body->m_kinematic);
    ASSERT_EQ(body->m_vertexCount, 3);
    // The points are read as x:y pairs, so the list gives (-5, -5), (5, -5) and (5, 5). The two
    // coordinates checked would differ if the pairing slipped by one.
    EXPECT_FLOAT_EQ(body->m_pVertices[1].x, 5.0f);
    EXPECT_FLOAT_EQ(body->m_pVertices[2].y, 5.0f);
    std::string refused;
    // An odd number of coordinates, a damping without its second half and an awake value other
    // than 0 or 1 must each be refused.
    for (const char* line : {".object o points=1:2:3\n", ".object o damping=1\n", ".object o awake=2\n"})
        EXPECT_FALSE(m_image.Load(line, &refused)) << line;
}

TEST_F(ObjectLoadTest, LoadingCompletesTheEventMapsAndTimesItOnce) {
    // obj_y (1) has children obj_y1 (2) and obj_y2 (3); obj_a (0) collides with obj_y; obj_c (4), a
    // child of obj_a, has its own Step only.
    std::string error;
    ASSERT_TRUE(m_image.Load(".code body\n exit.i\n"
                             ".object obj_a\n.event 4 1 body\n.event 3 0 body\n.event 8 0 -1\n"
                             ".object obj_y\n"
                             ".object obj_y1 parent=1\n"
                             ".object obj_y2 parent=1\n"
                             ".object obj_c parent=0\n.event 3 0 body\n",
                             &error))
        << error;
    Place("OBJT");
    // Put in place after the image is assembled, so the text holds only what loading the objects
    // prints.
    RecordingSlot main(g_MainConsole);
    ASSERT_TRUE(OBJT_Load(m_base, m_size)) << GameData_GetError();
    // One line whose value is a machine figure: matched by its pattern.
    const std::string text = main.Text();
    const std::string head = "Collision Event time(microsecs)=";
    // The head, at least one digit and the newline.
    ASSERT_GT(text.size(), head.size() + 1) << text;
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    const std::string value = text.substr(head.size(), text.size() - head.size() - 1);
    EXPECT_EQ(text.back(), '\n') << text;
    EXPECT_FALSE(value.empty());
    // Everything between the head and the final newline must be digits, which also rules out a
    // second report line: its letters would fail here.
    EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << text;

    CObject* a = Object_Get(0);
    CObject* c = Object_Get(4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    CEvent* withY = a->FindEvent(4, 1);
    ASSERT_NE(withY, nullptr);
    // Index 1 is the object named by the event, 2 and 3 are its children. Comparing pointers shows
    // that the added entries share the one event and are not copies, for obj_a and for its child
    // alike.
    for (int32_t other : {1, 2, 3}) {
        EXPECT_EQ(a->FindEvent(4, other), withY) << other;
        EXPECT_EQ(c->FindEvent(4, other), withY) << other;
    }
    EXPECT_EQ(c->FindEvent(8, 0), a->FindEvent(8, 0));
    EXPECT_TRUE(c->HasEvent(8, 0)) << "an event without code is inherited too";
    ASSERT_NE(c->FindEvent(3, 0), nullptr);
    // The child's own Step is kept and its owner is the child, while the parent's Step stays with
    // the parent. Inheriting only fills keys that are missing.
    EXPECT_EQ(c->FindEvent(3, 0)->m_owner, 4);
    EXPECT_EQ(a->FindEvent(3, 0)->m_owner, 0);
    // The appended internal object has no parent and no events, so completing the maps must leave
    // its map empty.
    EXPECT_EQ(Object_Get(g_InternalObjectIndex)->m_pEvents->Count(), 0);
}

} // namespace
