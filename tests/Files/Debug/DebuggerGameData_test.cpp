// The debugger's code map (command 2) and stored debug block (command 21), built for small qxgame games:
// the framing, the version, the tags on the wire, objects with their events grouped by type, scripts
// with an empty slot, builtins and script functions, room and instance creation codes (named from the
// debug file's "INST" table when there is one), a UI layer's instance code numbered on from the rooms'
// and a time line's moments; and the string writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/IBuffer.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Networking/PacketProtocol.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "uilayer/UILayer_DebugData.h"
#include "uilayer/UILayer_Load.h"
#include "support/AssembledGameFixture.h"
#include "support/CaptureStdout.h"
#include "support/DebuggerClient.h"
#include "support/GameImage.h"
#include "support/LoopbackSockets.h"
#include "support/RecordingConsoles.h"

namespace debuggergamedata_test {

using Bytes = std::vector<uint8_t>;

// Code entries are numbered in the order written, Create 0 up to Moment 9, and the tests compare
// against those numbers (RoomStart 6, InstanceStart 7, PanelStart 8), so inserting a code block
// shifts the expectations. obj_player lists its events as types 8, 0, 3 on purpose, to show that
// the writer groups them. The patch zeroes a word in the SCPT chunk after assembly, which turns
// the second script, spare, into the empty slot. The second room instance has no creation code and
// must therefore leave no record.
const char* const kGame = R"(
.code Create
    exit.i
.code Step
    exit.i
.code Draw
    exit.i
.code OtherCreate
    exit.i
.code helper
    exit.i
.code spare
    exit.i
.code RoomStart
    exit.i
.code InstanceStart
    exit.i
.code PanelStart
    exit.i
.code Moment
    exit.i
.script helper helper
.script spare spare
.patch chunk.SCPT+8 0
.object obj_player
.event 8 0 Draw
.event 0 0 Create
.event 3 0 Step
.object obj_other
.event 0 0 OtherCreate
.room rm_first code=RoomStart
.instance 0 0 0 100001 InstanceStart
.instance 10 0 1 100002
.rooms 0
.uilayer hud
.uiinstance object=1 code=PanelStart
.uiend
.timeline tl_moves
.moment 5 Moment
)";

const char* const kNoScripts = R"(
.code Step
    exit.i
.object obj_only
.event 3 0 Step
.room rm_only
.rooms 0
)";

// A debug file holding only an "INST" table of the given names.
Bytes InstanceNamesFile(const std::vector<std::string>& names) {
    // The offsets count from the start of the file, so the text area begins after the FORM header
    // (8), the INST header (8), the count (4) and one offset per name. For {"a", "bc"} tableEnd is
    // 8 + 8 + 4 + 8 = 28 and the offsets are 28 and 30. The texts take 5 bytes, padded to 8, which
    // gives a chunk of 20 bytes and a file of 36.
    Bytes texts;
    std::vector<uint32_t> offsets;
    const uint32_t tableEnd = 8 + 8 + 4 + 4 * uint32_t(names.size());
    for (const std::string& name : names) {
        // The offset is taken before the text is appended, so it points at the name's first
        // character.
        offsets.push_back(tableEnd + uint32_t(texts.size()));
        texts.insert(texts.end(), name.begin(), name.end());
        texts.push_back(0);
    }
    while (texts.size() % 4 != 0) texts.push_back(0);
    Bytes chunk;
    DebuggerClient::PutU32(&chunk, uint32_t(names.size()));
    for (uint32_t o : offsets) DebuggerClient::PutU32(&chunk, o);
    chunk.insert(chunk.end(), texts.begin(), texts.end());
    Bytes file = {'F', 'O', 'R', 'M'};
    // The outer size covers the INST header as well as its payload, hence the extra 8.
    DebuggerClient::PutU32(&file, uint32_t(8 + chunk.size()));
    file.insert(file.end(), {'I', 'N', 'S', 'T'});
    DebuggerClient::PutU32(&file, uint32_t(chunk.size()));
    file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

class DebuggerGameDataTest : public AssembledGameFixture {
protected:
    // Assembles the source, loads the image with an optional debug file and runs it once. The
    // ASSERT macros return from this helper alone, so a test carries on after a failed load. A
    // second call within one test comes after UnloadGame.
    void Load(const std::string& source, const Bytes& debug = {}) {
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(source, &m_image, &error)) << error;
        // The loader receives a pointer into m_debug, so the bytes are kept in the fixture instead
        // of in the caller's temporary. An empty vector is passed as a null pointer, meaning no
        // debug file.
        m_debug = debug;
        CaptureStdout quiet;
        ASSERT_TRUE(qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()),
                               m_debug.empty() ? nullptr : m_debug.data(), uint32_t(m_debug.size()), &error))
            << error;
        // Preparation binds the scripts to their code.
        EXPECT_EQ(qxvm::Run(-1), 0);
    }
    // Linear search by name that skips null entries and unnamed code. A miss records a test
    // failure and returns null, which Address turns into 0, so the comparison fails without a
    // crash.
    static const CCode* Code(const std::string& name) {
        for (const CCode* code : qxvm::Loaded().codes)
            if (code != nullptr && code->m_pName != nullptr && name == code->m_pName) return code;
        ADD_FAILURE() << "no code " << name;
        return nullptr;
    }
    static uint64_t Address(const CCode* code) {
        return code != nullptr ? uint64_t(reinterpret_cast<uintptr_t>(code->m_pVM->m_pCode)) : 0;
    }
    // Runs a send function with no socket and returns what it put into the buffer, up to the write
    // position. The buffer starts at 64 bytes and grows, so long replies fit.
    Bytes Reply(void (*send)(qxSocket*, IBuffer*)) {
        Buffer_Standard reply(64, BUFFER_GROW, 1);
        send(nullptr, &reply);
        return Bytes(reply.Data(), reply.Data() + reply.Position());
    }
    Bytes m_debug;
};

TEST_F(DebuggerGameDataTest, TheCodeMapNamesEveryCodeWithItsAddress) {
    Load(kGame);
    RecordingConsoles consoles;
    // Sending the code map moves this global, as the check at the end of the test shows. It is
    // saved here and put back so that later tests start from the same value.
    const int32_t before = g_VMDebugKnownIdLimit;
    const Bytes bytes = Reply(&Debug_SendGameData);
    ASSERT_GE(bytes.size(), 24u);
    // The marker word is 0xBE11C0DE, sent low byte first. The same order makes the version tag
    // appear reversed in the raw bytes.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0xDE, 0xC0, 0x11, 0xBE}));
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), (Bytes{'_', 'R', 'E', 'V'}))
        << "tags go out as little-endian words";
    // From here the reply is read strictly in sequence. Each field has to be consumed, even where
    // its value is not checked, or all later sections are read from the wrong place.
    DebuggerReply r(bytes);
    EXPECT_EQ(r.U32(), kDebugPacketMarker);
    EXPECT_EQ(r.U32(), uint32_t(bytes.size()));
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), kDebugTagVersion);
    EXPECT_EQ(r.U32(), 21u);
    EXPECT_EQ(r.U32(), 6u);
    const size_t codeStart = r.Position();
    EXPECT_EQ(r.U32(), kDebugTagCode);
    const uint32_t codes = r.U32();
    EXPECT_EQ(codes, 10u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < codes; ++i) {
        EXPECT_EQ(r.U32(), i);
        names.push_back(r.String());
    }
    EXPECT_EQ(names[0], "Create");
    EXPECT_EQ(names[9], "Moment");
    // The number in brackets is the buffer position right after the code section. The reader
    // stands at the same place now, so this check has to come before the next read.
    EXPECT_EQ(consoles.Count("10 code buffers added (" + std::to_string(r.Position()) + ")\n"), 1u)
        << consoles.Text() << " (CODE began at " << codeStart << ")";

    EXPECT_EQ(r.U32(), kDebugTagObjects);
    const uint32_t objectCount = r.U32();
    EXPECT_GE(objectCount, 2u) << "the game's two, and the runner's own";
    struct Event {
        uint32_t type, subtype, index;
        uint64_t address;
        std::string name;
    };
    std::vector<std::vector<Event>> objects(2);
    // The Overran test ends the loop if a wrong count sends the reader past the end of the reply.
    for (uint32_t o = 0; o < objectCount && !r.Overran(); ++o) {
        const uint32_t index = r.U32();
        // The mask lets bits 0, 1, 2 and 7 through; any other flag bit fails the check.
        EXPECT_EQ(r.U32() & ~0x87u, 0u) << "flags";
        r.Take(16); // sprite, mask, depth, parent
        const std::string name = r.String();
        std::vector<Event> events;
        // Fifteen event groups follow for each object, and a type without events still sends a
        // zero count.
        for (uint32_t type = 0; type < 15; ++type) {
            const uint32_t n = r.U32();
            for (uint32_t k = 0; k < n; ++k) {
                // Braced initialisers are evaluated left to right, so the three reads take
                // subtype, index and address in wire order. The name comes after them.
                Event e{type, r.U32(), r.U32(), r.U64(), ""};
                e.name = r.String();
                events.push_back(e);
            }
        }
        // Objects are stored by the index they send, not by arrival order. Indexes from 2 up are
        // read through but not kept.
        if (index < 2) {
            EXPECT_EQ(name, index == 0 ? "obj_player" : "obj_other");
            objects[index] = events;
        }
    }
    ASSERT_EQ(objects[0].size(), 3u);
    EXPECT_EQ(objects[0][0].type, 0u) << "grouped by type, whatever the order they were given in";
    EXPECT_EQ(objects[0][0].name, "Create");
    EXPECT_EQ(objects[0][1].type, 3u);
    EXPECT_EQ(objects[0][1].name, "Step");
    EXPECT_EQ(objects[0][1].index, 1u);
    EXPECT_EQ(objects[0][1].address, Address(Code("Step")));
    EXPECT_EQ(objects[0][2].type, 8u);
    EXPECT_EQ(objects[0][2].name, "Draw");
    ASSERT_EQ(objects[1].size(), 1u);
    EXPECT_EQ(objects[1][0].name, "OtherCreate");

    EXPECT_EQ(r.U32(), kDebugTagScripts);
    ASSERT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 4u) << "the helper's code index";
    const uint64_t helper = r.U64();
    EXPECT_NE(helper, 0u);
    EXPECT_EQ(r.U64(), helper) << "the entry offset is 0";
    EXPECT_EQ(r.String(), "helper");
    // Eight bytes of words (index -1 and length 9) plus the nine bytes of "<unused>" with its NUL.
    // No addresses are sent for an empty slot.
    EXPECT_EQ(r.Take(8 + 9),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0, '<', 'u', 'n', 'u', 's', 'e', 'd', '>', 0}))
        << "an empty slot";

    EXPECT_EQ(r.U32(), kDebugTagFunctions);
    const uint32_t builtins = r.U32();
    EXPECT_GT(builtins, 100u);
    // Builtins are plain strings without an id; they are read here just to reach the script
    // functions.
    for (uint32_t i = 0; i < builtins; ++i) r.String();
    // The emptied spare slot yields no function, so helper is the single entry, with the id
    // 100000.
    EXPECT_EQ(r.U32(), 1u) << "one script function";
    EXPECT_EQ(r.S32(), 100000);
    EXPECT_EQ(r.String(), "helper");

    EXPECT_EQ(r.U32(), kDebugTagRoomCodes);
    ASSERT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.String(), "rm_first");
    EXPECT_EQ(r.U32(), 6u) << "the room's creation code";
    EXPECT_EQ(r.U64(), Address(Code("RoomStart")));
    ASSERT_EQ(r.U32(), 1u) << "one instance has creation code";
    EXPECT_EQ(r.U32(), 7u);
    r.U64();
    EXPECT_EQ(r.String(), "<null>") << "no debug file";
    EXPECT_EQ(r.U32(), 100001u);

    EXPECT_EQ(r.U32(), kDebugTagUICodes);
    ASSERT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 8u);
    r.U64();
    EXPECT_EQ(r.String(), "<null>");
    EXPECT_EQ(r.U32(), 1u) << "the element's object";

    EXPECT_EQ(r.U32(), kDebugTagTimelines);
    ASSERT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.String(), "tl_moves");
    ASSERT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 5u);
    EXPECT_EQ(r.U32(), 9u);
    r.U64();
    // Nothing may follow the time lines, which also proves that the sections above were read with
    // their exact lengths.
    EXPECT_EQ(r.Left(), 0u);
    // After sending, the limit stands just past the last variable name known at that moment.
    EXPECT_EQ(g_VMDebugKnownIdLimit, VARIABLE_ID_BASE + g_VariableNames.m_count);
    g_VMDebugKnownIdLimit = before;
}

TEST_F(DebuggerGameDataTest, InstanceCodesAreNamedFromTheDebugFileInTheirRunningOrder) {
    Load(kGame, InstanceNamesFile({"inst_first", "inst_panel"}));
    const int32_t before = g_VMDebugKnownIdLimit;
    // Straight to the rooms.
    const Bytes all = Reply(&Debug_SendGameData);
    // The room section's tag as it lies in the buffer, low byte first. Searching for it avoids
    // parsing the sections before it, and the reader starts 4 bytes further on, at the room count.
    const uint8_t tag[4] = {'D', 'O', 'C', 'C'};
    const auto at = std::search(all.begin(), all.end(), tag, tag + 4);
    ASSERT_NE(at, all.end());
    DebuggerReply rooms(all, size_t(at - all.begin()) + 4);
    rooms.U32();
    rooms.String();
    rooms.U32();
    rooms.U64();
    ASSERT_EQ(rooms.U32(), 1u);
    rooms.U32();
    rooms.U64();
    EXPECT_EQ(rooms.String(), "inst_first");
    EXPECT_EQ(rooms.U32(), 100001u);
    EXPECT_EQ(rooms.U32(), kDebugTagUICodes);
    ASSERT_EQ(rooms.U32(), 1u);
    rooms.U32();
    rooms.U64();
    // The room's codeless second instance takes no name: inst_first is position 0 and the panel's
    // code is position 1. If codeless instances were counted, this name would be out of step.
    EXPECT_EQ(rooms.String(), "inst_panel") << "the UI layer's codes go on from the rooms' position";
    g_VMDebugKnownIdLimit = before;
}

TEST_F(DebuggerGameDataTest, AGameWithoutScriptsWritesAnEmptyScriptSection) {
    Load(kNoScripts);
    const int32_t before = g_VMDebugKnownIdLimit;
    const Bytes all = Reply(&Debug_SendGameData);
    const uint8_t tag[4] = {'T', 'R', 'C', 'S'};
    const auto at = std::search(all.begin(), all.end(), tag, tag + 4);
    ASSERT_NE(at, all.end());
    DebuggerReply r(all, size_t(at - all.begin()) + 4);
    EXPECT_EQ(r.U32(), 0u);
    // The functions tag directly after the zero count shows that no slot records were written.
    EXPECT_EQ(r.U32(), kDebugTagFunctions);
    g_VMDebugKnownIdLimit = before;
}

TEST_F(DebuggerGameDataTest, TheStoredDebugBlockIsTheFileOrAZero) {
    Load(kNoScripts);
    {
        RecordingConsoles consoles;
        // Without a debug file the packet is marker, size and one zero word, 12 bytes in all.
        EXPECT_EQ(Reply(&Debug_SendQxDebug), Words({kDebugPacketMarker, 12, 0}));
        EXPECT_EQ(consoles.Text(), "Debug_SendQxDebug: packet size 12\n");
    }
    // The first game has to be unloaded before the same fixture loads another one, this time with
    // a debug file.
    UnloadGame();
    const Bytes file = InstanceNamesFile({"a", "bc"});
    Load(kNoScripts, file);
    const Bytes reply = Reply(&Debug_SendQxDebug);
    // The file follows the two header words directly, with no length of its own: 36 bytes of file
    // make a 44-byte packet.
    ASSERT_EQ(reply.size(), 8 + file.size());
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 8), Words({kDebugPacketMarker, uint32_t(reply.size())}));
    EXPECT_EQ(Bytes(reply.begin() + 8, reply.end()), file);
}

TEST_F(DebuggerGameDataTest, WithoutUILayersTheSectionIsItsCountAlone) {
    Load(kNoScripts);
    Buffer_Standard buffer(16, BUFFER_GROW, 1);
    // The result is one zero word without a tag, so the section tag in the code map is not written
    // by this function.
    UILayer_WriteAllDebugData(&buffer, 0);
    EXPECT_EQ(Bytes(buffer.Data(), buffer.Data() + buffer.Position()), Words({0}));
}

TEST_F(DebuggerGameDataTest, UILayerRecordsCoverInstanceCodeOnly) {
    Load(".code make\nexit.i\n.object thing\n.uilayer hud\n.uisprite -\n.uipanel inner\n.uiinstance object=0 "
         "code=make\n.uiinstance object=0\n.uiend\n.uitext -\n.uiend\n.string \"ninechars\"\n",
         InstanceNamesFile({"room_one", "panel_code"}));
    Buffer_Standard buffer(16, BUFFER_GROW, 1);
    // The base position 1 skips room_one, as if the rooms had already used one name, so the first
    // UI code gets the second name in the table.
    UILayer_WriteAllDebugData(&buffer, 1);
    DebuggerReply r(Bytes(buffer.Data(), buffer.Data() + buffer.Position()));
    ASSERT_EQ(r.U32(), 1u)
        << "the panel's instance with code; sprites, texts and codeless instances give none";
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U64(), Address(Code("make")));
    EXPECT_EQ(r.String(), "panel_code") << "named at the base position";
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.Left(), 0u);

    RecordingConsoles consoles;
    int32_t counter = 3;
    Buffer_Standard other(16, BUFFER_GROW, 1);
    // A string record of nine characters starts with the word 9: no node type the writer knows.
    uint32_t nine = 0;
    // The string chunk starts with a count and then file offsets, each leading to a length word
    // followed by the text. The loop looks for a length of 9, which ".string ninechars"
    // guarantees, and 0 stands for not found.
    const uint32_t strings = GameImageChunk(m_image.game, "STRG");
    uint32_t count = 0;
    memcpy(&count, &m_image.game[strings], 4);
    for (uint32_t i = 0; i < count && nine == 0; ++i) {
        uint32_t at = 0, length = 0;
        memcpy(&at, &m_image.game[strings + 4 + 4 * i], 4);
        memcpy(&length, &m_image.game[at], 4);
        if (length == 9) nine = at;
    }
    ASSERT_NE(nine, 0u);
    // An unknown type must be reported and otherwise leave everything alone: no bytes written and
    // the counter still at 3.
    WriteUILayerNodeDebugData(nine, &other, &counter, 0);
    EXPECT_EQ(consoles.Text(), "WriteUILayerNodeDebugData: Unexpected node type 9\n");
    EXPECT_EQ(other.Position(), 0);
    EXPECT_EQ(counter, 3);
    WriteUILayerNodeDebugData(0, &other, &counter, 0);
    EXPECT_EQ(other.Position(), 0) << "no node";
}

TEST(DebuggerStrings, TextsAreWrittenWithTheirLengthAndNul) {
    const auto written = [](void (*write)(IBuffer*, const char*), const char* text) {
        Buffer_Standard buffer(16, BUFFER_GROW, 1);
        write(&buffer, text);
        return Bytes(buffer.Data(), buffer.Data() + buffer.Position());
    };
    // A null pointer is written as the text "<null>". The length word counts the NUL too, so six
    // characters give 7.
    EXPECT_EQ(written(&Debug_WriteString, nullptr), (Bytes{7, 0, 0, 0, '<', 'n', 'u', 'l', 'l', '>', 0}));
    EXPECT_EQ(written(&Debug_WriteStringTruncated, "ab"), (Bytes{3, 0, 0, 0, 'a', 'b', 0}));
    const std::string limit(255, 'y');
    EXPECT_EQ(written(&Debug_WriteStringTruncated, limit.c_str()).size(), 4u + 256u)
        << "255 characters stay whole";
    const std::string longText(300, 'x');
    // 300 characters are cut to 255 plus the NUL, which makes 256 the largest length word and 260
    // bytes the largest record here.
    const Bytes cut = written(&Debug_WriteStringTruncated, longText.c_str());
    ASSERT_EQ(cut.size(), 4u + 256u);
    EXPECT_EQ(Bytes(cut.begin(), cut.begin() + 4), (Bytes{0, 1, 0, 0})) << "the length word 256";
    EXPECT_EQ(std::string(cut.begin() + 4, cut.begin() + 259), std::string(255, 'x'));
    EXPECT_EQ(cut.back(), 0);

    Buffer_Standard padded(16, BUFFER_GROW, 1);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    Debug_WritePaddedBytes(&padded, five, 5);
    // The length word keeps the real size, 5, while the data is filled with zeros up to 8 bytes,
    // so a reader has to skip the rounded size.
    EXPECT_EQ(Bytes(padded.Data(), padded.Data() + padded.Position()),
              (Bytes{5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}));
}

} // namespace debuggergamedata_test
