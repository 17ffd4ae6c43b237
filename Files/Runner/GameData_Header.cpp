/*
 * Reads the game's header chunk, its option chunk and the settings of options.ini into the globals
 * the runner works from. The header chunk is read twice: GameData_ReadHeader replaces the whole of
 * g_GameHeader, picks the code layout and registers the builtins, and GEN8_Load then adds the id
 * counters, room order and frame rate to the same struct. Run the other way round, the first would
 * wipe what the second stored. Both take their words through HeaderReader, which sets the load
 * error itself, so callers just return false. The chunk readers finish their checks before they
 * change the header or the options, so a bad chunk leaves those as they were.
 */
#include "Files/Runner/GameData_Header.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Calls.h"
#include "Files/Runner/ProjectName.h"
#include "Files/Support/IniFile.h"
#include "Files/Support/Json.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Platform/Timing.h"

// Owns its configName and displayName copies; GameHeader_Free and GameData_ReadHeader free them
// before the struct is overwritten.
GameHeader g_GameHeader;
// Landscape, landscape flipped, portrait, portrait flipped, in the order of kOrientations below;
// -1 means options.ini gave no value.
int32_t g_IniOrientation[4] = {-1, -1, -1, -1};

namespace {

// An owned copy, kept outside g_GameHeader so that replacing the header does not lose it.
char* s_iniDisplayName = nullptr;

// Reads the header words a pass needs, failing with the chunk and the offset.
class HeaderReader {
public:
    HeaderReader(uint32_t data, uint32_t size) : m_r(GameData_Reader()), m_data(data), m_size(size) {}

    // The bound is worked out in 64 bits, so a large index cannot wrap past it. Word 31, for
    // example, needs a chunk of at least 31 * 4 + 4 = 128 bytes.
    bool Word(uint32_t index, uint32_t* out) const {
        if (uint64_t(index) * 4 + 4 > m_size || !m_r.U32(uint64_t(m_data) + uint64_t(index) * 4, out)) {
            GameData_SetError("Error on load\nGEN8 chunk at %u: word %u lies beyond its %u bytes\n", m_data,
                              index, m_size);
            return false;
        }
        return true;
    }
    // The string at the offset in word index: null for offset 0; false when it is not a terminated
    // string inside the image.
    bool String(uint32_t index, const char* what, const char** out) const {
        uint32_t offset = 0;
        if (!Word(index, &offset)) return false;
        *out = nullptr;
        if (offset == 0) return true;
        *out = m_r.String(offset);
        if (*out == nullptr) {
            GameData_SetError("Error on load\nGEN8 chunk at %u: the %s at %u lies outside the game data\n",
                              m_data, what, offset);
            return false;
        }
        return true;
    }
    // Takes width, height and flags from words 15 to 17 and writes h only once all three are read
    // and the size is accepted. The upper limit exists because both sizes are stored as int32_t.
    bool Window(GameHeader* h) const {
        uint32_t w = 0, hgt = 0, flags = 0;
        if (!Word(15, &w) || !Word(16, &hgt) || !Word(17, &flags)) return false;
        if (w == 0 || hgt == 0 || w > 0x7FFFFFFF || hgt > 0x7FFFFFFF) {
            GameData_SetError("Error on load\nGEN8 chunk at %u: window size %u x %u at %u is not usable\n",
                              m_data, w, hgt, m_data + 60);
            return false;
        }
        // A run forced into a window overrides the game's own fullscreen flag.
        if (g_bInAWindow) flags &= ~kHeaderInfoFullscreen;
        h->width = h->baseWidth = int32_t(w);
        h->height = h->baseHeight = int32_t(hgt);
        h->infoFlags = flags;
        return true;
    }

    const GameDataReader m_r;
    const uint32_t m_data;
    const uint32_t m_size;
};

// Null stays null, which is what lets GameHeader_ConfigName and GameHeader_DisplayName tell a
// missing name and fall back.
char* Dup(const char* text) {
    return text != nullptr ? QxStrDup(text) : nullptr;
}

} // namespace

// Gives the index of the word holding the room count; the room indices follow it. The count moves
// back as versions put fields before it: version 10 adds the display name (word 25), 11 and 12 a
// 64-bit value each, 13 and 14 one word each. So version 8 has its count at word 25, byte 100, and
// version 14 at word 32, byte 128. A new field must be added here and in GameData_ReadHeader
// together.
int32_t GameHeader_RoomOrderWord(int32_t version) {
    if (version < 8) return 11;
    if (version <= 9) return 25;
    if (version == 10) return 26;
    if (version == 11) return 28;
    if (version == 12) return 30;
    if (version == 13) return 31;
    return 32;
}

// The bit is inverted: bit 0 of the header's first byte set gives 0, clear gives 1.
int32_t GameHeader_DebugMode() {
    return (g_GameHeader.debugByte & 1) == 0 ? 1 : 0;
}

const char* GameHeader_ConfigName() {
    return g_GameHeader.configName != nullptr ? g_GameHeader.configName : "Default";
}

// The options.ini name wins over the header's, and an empty string stands in when neither exists.
// The pointer is borrowed and ends with GameHeader_Free or the next replacement of that name.
const char* GameHeader_DisplayName() {
    if (s_iniDisplayName != nullptr) return s_iniDisplayName;
    return g_GameHeader.displayName != nullptr ? g_GameHeader.displayName : "";
}

// Resetting the struct also clears its read mark, without which GameData_ReadHeader would refuse
// the next game's header as a second one.
void GameHeader_Free() {
    QxFree(g_GameHeader.configName);
    QxFree(g_GameHeader.displayName);
    QxFree(s_iniDisplayName);
    s_iniDisplayName = nullptr;
    g_GameHeader = GameHeader{};
    if (g_GameDataCalls.freeRoomOrder != nullptr) g_GameDataCalls.freeRoomOrder();
}

// Builds the header in a local h and copies it to g_GameHeader only after the last check, so a
// false return leaves the global header alone and no builtin registered.
bool GameData_ReadHeader(uint32_t dataOffset, uint32_t size) {
    // A second header would register every builtin a second time.
    if (g_GameHeader.read) {
        GameData_SetError("Error on load\nGEN8 chunk at %u: the game data has a second header chunk\n",
                          dataOffset);
        return false;
    }
    g_DebugConsole->Output("Get Header Information\n");
    const HeaderReader r(dataOffset, size);
    uint32_t word0 = 0;
    if (!r.Word(0, &word0)) return false;
    GameHeader h;
    h.dataOffset = dataOffset;
    h.size = size;
    // The lowest byte is the debug byte and the next one the version: a first word of 0x00001105
    // gives debug byte 5 and version 17.
    h.debugByte = uint8_t(word0);
    h.version = int32_t((word0 >> 8) & 0xFF);
    // A CODE chunk ahead of the header was checked against the layout assumed until now; one this
    // version reads differently would be walked where no check went.
    if (GameData_HasCode() && GameData_CurrentCodeLayout() != (h.version > 14)) {
        GameData_SetError("Error on load\nGEN8 chunk at %u: header version %d gives the CODE chunk read "
                          "before it another layout\n",
                          dataOffset, h.version);
        return false;
    }
    // Everything up to the room-order count must be there for this version.
    uint32_t unused = 0;
    if (!r.Word(uint32_t(GameHeader_RoomOrderWord(h.version)), &unused)) return false;

    // Display stays null for versions below 10, whose word 25 is not a name.
    const char *config, *project, *display = nullptr;
    uint32_t gameId = 0;
    if (!r.String(2, "configuration name", &config) || !r.String(10, "project name", &project) ||
        !r.Word(5, &gameId))
        return false;
    h.gameId = int32_t(gameId);
    if (h.version >= 10 && !r.String(25, "display name", &display)) return false;
    uint32_t lo = 0, hi = 0;
    if (h.version >= 11) {
        if (!r.Word(26, &lo) || !r.Word(27, &hi)) return false;
        // 64-bit values are stored as two words, the low one first.
        h.value26 = uint64_t(lo) | uint64_t(hi) << 32;
    }
    if (h.version >= 12) {
        if (!r.Word(28, &lo) || !r.Word(29, &hi)) return false;
        h.featureFlags = int64_t(uint64_t(lo) | uint64_t(hi) << 32);
    }
    if (h.version >= 13 && !r.Word(30, &h.word30)) return false;
    uint32_t port = 0;
    if (h.version >= 14) {
        if (!r.Word(31, &port)) return false;
        h.debuggerPort = int32_t(port);
    }
    if (h.version >= 8 && !r.Window(&h)) return false;

    // The strings read above point into the loaded image; the header keeps its own copies so that
    // it can free them itself.
    h.configName = Dup(config);
    h.displayName = Dup(display);
    h.read = true;
    // The old names must go before the assignment overwrites the only pointers to them.
    QxFree(g_GameHeader.configName);
    QxFree(g_GameHeader.displayName);
    g_GameHeader = h;
    // The project name names the save area and the cache directory; the paths take it only as one
    // safe path component.
    Game_SetProjectName(project);
    // The flag is only ever raised here; a header without the bit leaves it as it was.
    if ((h.infoFlags & kHeaderInfoNoExternals) != 0) g_bSteam = true;
    g_ExtensionHeaderFlag = (h.infoFlags & kHeaderInfoExtensionFlag) != 0;
    // Version 14 still has the older bytecode layout and 15 the current one. VARI_Load, FUNC_Load
    // and Code_Load all branch on this setting, so it must be in place before they run.
    GameData_SetCurrentCodeLayout(h.version > 14);

    g_DebugConsole->Output("InitMVLFunctions\n");
    // Registration comes last because nothing after it can fail; together with the read check at
    // the top, that keeps it to one run per loaded header.
    if (g_GameDataCalls.registerBuiltins != nullptr) g_GameDataCalls.registerBuiltins();
    return true;
}

// Reads the chunk again from its own bytes and gathers everything in locals; g_GameHeader and the
// runtime's counters are touched only after the last check.
bool GEN8_Load(uint32_t dataOffset, uint32_t size) {
    const HeaderReader r(dataOffset, size);
    GameHeader& h = g_GameHeader;
    uint32_t word0 = 0, last = 0, spare = 0;
    if (!r.Word(0, &word0) || !r.Word(3, &last) || !r.Word(4, &spare)) return false;
    const int32_t version = int32_t((word0 >> 8) & 0xFF);
    uint32_t words[5] = {};
    for (uint32_t i = 0; i < 5; ++i)
        if (!r.Word(5 + i, &words[i])) return false;
    const int32_t countWord = GameHeader_RoomOrderWord(version);
    uint32_t count = 0;
    if (!r.Word(uint32_t(countWord), &count)) return false;
    // The byte just past the room order, counted from the chunk's start. Version 17 with 10 rooms
    // gives (32 + 1 + 10) * 4 = 172, so the chunk must hold at least 172 bytes. The sum is 64-bit,
    // so a huge count fails the test instead of wrapping.
    const uint64_t orderEnd = (uint64_t(countWord) + 1 + count) * 4;
    if (orderEnd > size) {
        GameData_SetError(
            "Error on load\nGEN8 chunk at %u: a room order of %u rooms at %llu runs past its %u bytes\n",
            dataOffset, count, static_cast<unsigned long long>(dataOffset + uint64_t(countWord) * 4), size);
        return false;
    }
    float fps = 0.0f;
    if (version >= 14) {
        // Five 64-bit values, then the frame rate.
        const uint64_t at = orderEnd + 40;
        // Continuing that example, the rate sits at 172 + 40 = 212 and needs a chunk of 216 bytes.
        if (at + 4 > size || !r.m_r.F32(dataOffset + at, &fps)) {
            GameData_SetError(
                "Error on load\nGEN8 chunk at %u: the frame rate at %llu lies beyond its %u bytes\n",
                dataOffset, static_cast<unsigned long long>(dataOffset + at), size);
            return false;
        }
        // Zero passes; negative, infinite and NaN rates are refused before GameSpeed_SetFPS can
        // see them.
        if (!std::isfinite(fps) || fps < 0.0f) {
            GameData_SetError(
                "Error on load\nGEN8 chunk at %u: the frame rate at %llu is not a usable number\n",
                dataOffset, static_cast<unsigned long long>(dataOffset + at));
            return false;
        }
    }
    // A scratch header, because the words read after it can still fail and h must not be half
    // updated by then.
    GameHeader window;
    if (version >= 8 && !r.Window(&window)) return false;
    uint32_t w18 = 0, w19[4] = {}, w23 = 0, w24 = 0;
    if (!r.Word(18, &w18) || !r.Word(19, &w19[0]) || !r.Word(20, &w19[1]) || !r.Word(21, &w19[2]) ||
        !r.Word(22, &w19[3]) || !r.Word(23, &w23) || !r.Word(24, &w24))
        return false;

    h.version = version;
    h.gameId = int32_t(words[0]);
    // words[0] was word 5, the game id, so the copy starts one further on with word 6.
    memcpy(h.words6to9, words + 1, sizeof h.words6to9);
    h.lastInstanceId = int32_t(last);
    h.spareIdCounter = int32_t(spare);
    if (g_GameDataCalls.setLastInstanceId != nullptr) g_GameDataCalls.setLastInstanceId(int32_t(last));
    if (g_GameDataCalls.setSpareIdCounter != nullptr) g_GameDataCalls.setSpareIdCounter(int32_t(spare));
    if (version >= 8) {
        h.width = h.baseWidth = window.width;
        h.height = h.baseHeight = window.height;
        h.infoFlags = window.infoFlags;
    }
    h.word18 = w18;
    memcpy(h.words19to22, w19, sizeof w19);
    h.value23 = uint64_t(w23) | uint64_t(w24) << 32;
    // The pointer skips the count word and lands on the first index. The cast of count is within
    // range, since the orderEnd check keeps it below a quarter of the chunk size.
    if (g_GameDataCalls.loadRoomOrder != nullptr)
        g_GameDataCalls.loadRoomOrder(GameData_ImageBase() + dataOffset + uint64_t(countWord) * 4 + 4,
                                      int32_t(count));
    if (version >= 14) {
        h.frameRate = double(fps);
        GameSpeed_SetFPS(h.frameRate);
    }
    return true;
}

// Has three outcomes: true when the options were read or the marker shows another format, false
// without a fault for a version other than 2, and false with *fault set when something lies
// outside the chunk or image.
bool OPTN_Load(uint32_t dataOffset, uint32_t size, bool* fault) {
    *fault = false;
    const GameDataReader r = GameData_Reader();
    auto fail = [&](const char* what, uint64_t at) {
        GameData_SetError("Error on load\nOPTN chunk at %u: %s at %llu lies outside it\n", dataOffset, what,
                          static_cast<unsigned long long>(at));
        *fault = true;
        return false;
    };
    int32_t marker = 0;
    if (size < 4 || !r.I32(dataOffset, &marker)) return fail("the format marker", dataOffset);
    // A marker of zero or more ends the read here, with the present options untouched.
    if (marker >= 0) return true;
    uint32_t version = 0;
    if (size < 8 || !r.U32(dataOffset + 4, &version)) return fail("the format version", dataOffset + 4);
    if (version != 2) return false;
    uint64_t flags = 0;
    uint32_t colour = 0, count = 0;
    if (size < 24 || !r.U64(dataOffset + 8, &flags) || !r.U32(dataOffset + 20, &colour))
        return fail("the option flags", dataOffset + 8);
    // Byte 60 holds the pair count and the 8-byte pairs start at byte 64, so pair 3 is at 64 + 3 *
    // 8 = 88.
    if (size < 64 || !r.RecordList(uint64_t(dataOffset) + 60, size - 60, 8, &count))
        return fail("the constant list", uint64_t(dataOffset) + 60);
    const uint64_t pairs = uint64_t(dataOffset) + 64;
    // Every name and value is checked here, before any option changes; the two passes below rely
    // on it and use their strings without a null test.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t name = 0, value = 0;
        r.U32(pairs + 8 * uint64_t(i), &name);
        r.U32(pairs + 8 * uint64_t(i) + 4, &value);
        if (r.String(name) == nullptr || r.String(value) == nullptr)
            return fail("a constant's name or value", pairs + 8 * uint64_t(i));
    }

    GameOptions& o = g_GameOptions;
    // The flags are 64 bits wide, so bits 32 and 33 come from the second word.
    auto bit = [flags](int n) { return ((flags >> n) & 1) != 0; };
    o.fullscreen = bit(0) && !g_bInAWindow;
    o.bit1 = bit(1);
    o.bit3 = bit(3);
    o.showCursor = bit(4);
    o.bit5 = bit(5);
    o.bit9 = bit(9);
    o.bit15 = bit(15);
    o.bit20 = bit(20);
    o.bit22 = bit(22);
    g_OptionEveryErrorFatal = bit(21);
    o.wholePixels = bit(27);
    o.fileNamesAsGiven = bit(28) && !g_bWallpaper;
    ArrayCopyOnWrite = bit(29);
    // Bits 30 to 33 are negated: a set bit turns the behaviour off, and a clear one leaves it on.
    Json_RejectTrailing = !bit(30);
    StrictNumberParse = !bit(31);
    g_OptionBoundMethodSeesCaller = !bit(32);
    o.audioThrowOnError = !bit(33);
    o.windowColour = colour;

    // First pass: the sleep margin and the draw colour, counting the rest.
    int32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameAt = 0, valueAt = 0;
        r.U32(pairs + 8 * uint64_t(i), &nameAt);
        r.U32(pairs + 8 * uint64_t(i) + 4, &valueAt);
        const char* name = r.String(nameAt);
        const char* value = r.String(valueAt);
        if (strcmp(name, "@@SleepMargin") == 0)
            g_SleepMargin = std::atoi(value);
        else if (strcmp(name, "@@DrawColour") == 0)
            o.drawColour = uint32_t(std::strtoul(value, nullptr, 0));
        else
            ++kept;
    }
    // Second pass: copies of the other pairs; the version keys set the shown version instead.
    GameOptions_FreeConstants();
    // kept also counts the version keys, so the arrays may have spare slots, zeroed by the (). Of
    // five pairs with one @@SleepMargin and one @@VersionMajor, kept is 4 but constantCount ends
    // at 3; loops must go by constantCount.
    o.constantNames = kept > 0 ? new char*[size_t(kept)]() : nullptr;
    o.constantValues = kept > 0 ? new char*[size_t(kept)]() : nullptr;
    o.constantCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameAt = 0, valueAt = 0;
        r.U32(pairs + 8 * uint64_t(i), &nameAt);
        r.U32(pairs + 8 * uint64_t(i) + 4, &valueAt);
        const char* name = r.String(nameAt);
        const char* value = r.String(valueAt);
        if (strcmp(name, "@@SleepMargin") == 0 || strcmp(name, "@@DrawColour") == 0) continue;
        if (strcmp(name, "@@VersionMajor") == 0) {
            o.versionMajor = std::atoi(value);
        } else if (strcmp(name, "@@VersionMinor") == 0) {
            o.versionMinor = std::atoi(value);
        } else if (strcmp(name, "@@VersionBuild") == 0) {
            o.versionBuild = std::atoi(value);
        } else if (strcmp(name, "@@VersionRevision") == 0) {
            o.versionRevision = std::atoi(value);
        } else {
            o.constantNames[o.constantCount] = QxStrDup(name);
            o.constantValues[o.constantCount] = QxStrDup(value);
            ++o.constantCount;
        }
    }
    return true;
}

// Each section may name its own library; one without PreGraphicsInitFile is passed over, while a
// missing argument becomes an empty string.
void Runner_ReadPreGraphicsIni(IniFile* ini) {
    if (ini == nullptr) return;
    for (const std::string& section : ini->SectionNames()) {
        const char* files = ini->GetString(section.c_str(), "PreGraphicsInitFile", nullptr);
        if (files == nullptr) continue;
        const char* argument = ini->GetString(section.c_str(), "PreGraphicsInitArg", "");
        if (g_GameDataCalls.loadPreGraphicsExtension != nullptr)
            g_GameDataCalls.loadPreGraphicsExtension(files, "PreGraphicsInitialisation", argument);
    }
}

// Loads the pre-graphics libraries first, then applies the "Linux" section. A key that is absent
// leaves its global as it was, which is why the lookups default to null.
void Runner_ReadLinuxIniOptions(IniFile* ini) {
    Runner_ReadPreGraphicsIni(ini);
    if (ini == nullptr) return;
    static const char* const kOrientations[4] = {"OrientLandscape", "OrientLandscapeFlipped",
                                                 "OrientPortrait", "OrientPortraitFlipped"};
    for (int i = 0; i < 4; ++i) {
        const char* value = ini->GetString("Linux", kOrientations[i], nullptr);
        if (value == nullptr) continue;
        // The two words are matched with their exact case and anything else goes through atoi, so
        // "True" gives 1, "2" gives 2 and "true" gives 0.
        g_IniOrientation[i] = strcmp(value, "True") == 0    ? 1
                              : strcmp(value, "False") == 0 ? 0
                                                            : std::atoi(value);
    }
    const char* debug = ini->GetString("Linux", "Debug", nullptr);
    if (debug != nullptr) {
        // Takes a number, not a word: "1" switches debug mode on and "0" off. The overlay mask
        // changes only when it is switched on.
        g_bDebugMode = std::atoi(debug) != 0;
        if (g_bDebugMode) DebugOverlay_WindowMask = kDebugOverlayMaskDebug;
    }
    const char* trace = ini->GetString("Linux", "Trace", nullptr);
    if (trace != nullptr) g_bScriptTrace = std::atoi(trace) != 0;
    const char* display = ini->GetString("Linux", "DisplayName", nullptr);
    if (display != nullptr) {
        // Releases the copy from an earlier read, so reading the file again keeps just one.
        QxFree(s_iniDisplayName);
        s_iniDisplayName = QxStrDup(display);
        g_MainConsole->Output("INI DisplayName=%s\n", display);
    }
}
