// The assembler's inside, shared by its source files and nothing else:
//   QxGame_Lexer.cpp         numbers, tokens and scope names;
//   QxGame_Directives.cpp    the directive table and one handler per directive;
//   QxGame_Instructions.cpp  mnemonics, operands, listing lines and label fixups;
//   QxGame_Layout.cpp        the game and debug images, one writer per chunk, and the patches;
//   QxGame.cpp               statements in, the program's name tables, the public entry points.
// A fault anywhere throws AssemblyError (through Fail); Assemble turns it into "line N: message".
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qxgame/QxGame.h"

namespace qxgame::internal {

constexpr uint32_t kHeaderVersion = 17;

struct AssemblyError {
    int line;
    std::string message;
};

// Throws AssemblyError{line, message}.
[[noreturn]] void Fail(int line, const std::string& message);

// ---------------------------------------------------------------------------------------------
// Numbers and tokens (QxGame_Lexer.cpp)

// Decimal or 0x hexadecimal, optionally signed; nullopt for anything else or an overflow.
std::optional<int64_t> ParseInteger(const std::string& text);
// The whole text as a real number, nullopt otherwise.
std::optional<double> ParseReal(const std::string& text);
// An integer in [lo, hi]; fails naming what was expected otherwise.
int64_t RequireInteger(int line, const std::string& text, int64_t lo, int64_t hi, const char* what);

bool IsIdentifierStart(char c);
bool IsIdentifierChar(char c);

struct Token {
    std::string text;
    bool quoted = false;
};

// Splits at blanks and commas; "..." is one token with its escapes resolved, and so is key="..."
// (the key, '=' and the resolved text); ';' outside quotes ends the line. Fails on an unterminated string or
// a bad escape.
std::vector<Token> Tokenize(int line, const std::string& text);

// A scope name (self, other, all, noone, global, builtin, local, stacktop, arg) or a number in
// -32768..65535; nullopt otherwise.
std::optional<int32_t> ParseScope(const std::string& text);

// ---------------------------------------------------------------------------------------------
// The assembled program

struct Ref {
    size_t code;
    size_t word; // variables: the instruction's word; functions: the operand word
};

struct VarRecord {
    std::string name;
    int32_t instanceType;
    int32_t id;
    std::vector<Ref> refs;
};

struct FuncRecord {
    std::string name;
    std::vector<Ref> refs;
};

enum class FixupKind { Branch, Word, Immediate };

struct Fixup {
    size_t word; // the instruction word (Branch, Immediate) or the operand word (Word)
    std::string label;
    FixupKind kind;
    int line;
};

struct LinePair {
    std::string label; // empty: offset is final
    int64_t offset;
    uint32_t position;
    int line;
};

struct Code {
    std::string name;
    int line = 0;
    uint32_t locals = 0, args = 0, flags = 0;
    bool constructor = false;
    std::string shares;
    std::string startLabel;
    int64_t start = 0;
    std::vector<uint32_t> words;
    std::map<std::string, int64_t> labels;
    std::vector<Fixup> fixups;
    bool hasText = false;
    std::string text;
    std::vector<LinePair> lines;
    std::optional<int64_t> length; // override of the record's length field

    // Layout results.
    uint32_t bytecode = 0; // file offset of the bytecode used
    uint32_t entry = 0;    // file offset of the CODE record
    int64_t byteLength = 0;
};

struct Script {
    std::string name;
    std::string code;
    bool constructor;
    int line;
};

struct Patch {
    std::string target;
    std::string value; // a number, or a target whose offset is written
    int line;
};

// Extension packages of the EXTN chunk. Texts go to the string table; an empty text or "-" is null.
struct ExtFunction {
    std::string name, external;
    uint32_t id, kind, returnKind;
    std::vector<uint32_t> args;
};
struct ExtFile {
    std::string file, init, final;
    uint32_t kind = 0;
    std::vector<ExtFunction> functions;
};
struct ExtOption {
    std::string name, value;
    uint32_t kind;
};
struct ExtPackage {
    bool absent = false;
    std::string name, internal, version, text;
    std::vector<ExtFile> files;
    std::vector<ExtOption> options;
};

// A node of the UILR chunk: a UI layer or panel (words: its properties record) or an element (words:
// the node itself). Texts and code names are resolved when the chunk is written.
struct UINodeDef {
    uint32_t type = 0;
    std::vector<uint32_t> words;
    std::vector<std::pair<uint32_t, std::string>> texts; // word -> text ("-": offset 0)
    std::vector<std::pair<uint32_t, std::string>> codes; // word -> code name
    std::vector<size_t> children;
    int line = 0;
};

struct RawChunk {
    std::string tag;
    std::vector<uint32_t> words;
};

// An event of an object or a moment of a time line: the code it runs ("-1": an action without code).
struct EventCode {
    int32_t type, subtype; // a moment: its step in subtype
    std::string code;
    int line;
};

struct ObjectRecord {
    std::string name; // "-": none
    int32_t parent = -1;
    int32_t sprite = 0;
    uint32_t solid = 0, visible = 1, persistent = 0, managed = 0;
    // The physics fields in the record's order (written from header version 6; friction, awake and
    // kinematic from 9), and the shape's points.
    uint32_t usesPhysics = 0, sensor = 0;
    int32_t shape = 0;
    float density = 0.0f, restitution = 0.0f;
    int32_t group = 0;
    float linearDamping = 0.0f, angularDamping = 0.0f, friction = 0.0f;
    uint32_t awake = 1, kinematic = 0;
    std::vector<float> points; // x, y, x, y, ...
    std::vector<EventCode> events;
};

// One room of the ROOM chunk: its record fields, its views, its placed instances (48-byte records) and
// its creation order.
struct RoomInstanceDef {
    int32_t x = 0, y = 0, object = 0, id = 0;
    std::string code = "-1", preCode = "-1"; // code names or -1
    float xscale = 1.0f, yscale = 1.0f, speed = 1.0f;
    int32_t index = 0;
    uint32_t colour = 0xFFFFFFFFu;
    float angle = 0.0f;
    int line = 0;
};
// A layer of a room: its record fields, its effect property entries and the contents of its type.
// A field is a word or, when text is set, the offset of that text ("-": 0).
struct LayerField {
    uint32_t word = 0;
    bool isText = false;
    std::string text;
};
struct LayerDef {
    std::string name; // "-": none
    int32_t id = 0, type = 5, depth = 0;
    float x = 0.0f, y = 0.0f, hspeed = 0.0f, vspeed = 0.0f;
    uint32_t visible = 1, effectEnabled = 1;
    std::string effect = "-";
    struct Property {
        uint32_t type;
        std::string name, value; // "-": none
    };
    std::vector<Property> properties;
    std::vector<LayerField> contents;                  // types 1 and 2 (and 4: tile set, width, height)
    std::vector<std::vector<LayerField>> assets[5];    // type 3: tiles, sprites, sequences, particles, texts
    std::vector<uint8_t> cells;                        // type 4: the encoded cell block
    int line = 0;
};
struct RoomDef {
    bool empty = false; // an entry of offset 0
    std::string name, caption = "-";
    int32_t width = 640, height = 480, speed = 30, persistent = 0;
    std::string code = "-1";
    uint32_t flags = 0;   // the flags word, record version in bits 16..31
    int32_t physics = 0;
    float gravityX = 0.0f, gravityY = 0.0f, pixelsToMetres = 0.1f;
    std::vector<std::array<int32_t, 14>> views;
    std::vector<RoomInstanceDef> instances;
    std::vector<LayerDef> layers;
    std::vector<int32_t> creation;
    bool hasCreation = false;
    std::vector<int32_t> sequences; // the sequence indices the record lists (version 3 and later)
    bool hasSequences = false;
    int line = 0;
};

// A BGND record: version 1 stops after the version word; from version 2 the tile-set fields and the
// tile table (frames per tile x tile count words) follow.
// A sound asset of the SOND chunk ("-": an absent record): its 40-byte record's fields.
struct SoundDef {
    std::string name;
    uint32_t flags = 101;
    std::string file; // a streamed sound's file name, "" for none
    float gain = 1.0f;
    int32_t group = 0;
    int32_t indexInGroup = 0;
    float duration = 1.0f;
    int line = 0;
};

// An entry of the game data's AUDO table: the bytes of a file, or absent.
struct AudioEntryDef {
    bool absent = false;
    std::vector<uint8_t> bytes;
};

struct BackgroundDef {
    int line = 0;
    std::string name;
    int32_t transparent = 0, smooth = 0, preload = 0;
    int64_t entry = -1; // a TPAG entry index; -1: offset 0
    int32_t version = 2;
    int32_t tile[8] = {16, 16, 0, 0, 1, 1, 0, 0}; // width, height, border x, border y, columns, frames, count, unnamed
    uint64_t frameTime = 0;
    std::vector<int32_t> tiles;
    bool tilesGiven = false;
};

// A PSEM record: 59 words written as they are, word 0 (the name's text offset) at layout.
constexpr size_t kEmitterRecordWords = 59;
struct EmitterTemplateDef {
    int line = 0;
    std::string name;
    uint32_t words[kEmitterRecordWords] = {};
};

// A PSYS record: name (- none), origin, draw order, space and the template indexes it lists.
struct ParticleSystemDef {
    bool empty = false;
    std::string name;
    int32_t x = 0, y = 0, drawOrder = 0;
    uint32_t global = 0;
    std::vector<int32_t> templates;
};

struct PathRecord {
    std::string name;
    int32_t kind = 0, precision = 4;
    uint32_t closed = 1;
    std::vector<std::array<float, 3>> points; // x, y, speed
};

// An asset's tags (TAGS): the asset key's kind and index, and its tag names.
struct TagRecord {
    int32_t kind = 0, index = 0;
    std::vector<std::string> names;
};

struct TimeLineRecord {
    std::string name; // "-": none
    std::vector<EventCode> moments;
};

struct LanguageEntry {
    std::string name, region;
    std::vector<std::string> texts;
};

struct TexturePage {
    uint32_t width, height;
    bool inline_;
    std::string data;
    uint32_t flags = 0; // bit 0: scalable
    uint32_t mips = 0;
    uint32_t inGroup = 0;
};

// A texture-page entry: x, y, w, h, x_offset, y_offset, crop_width, crop_height, original_width,
// original_height, then the page.
struct PageEntry {
    int32_t fields[11];
};

// An EMBI record: a name ("-": none) and a texture-page entry index (-1: none).
struct EmbeddedRecord {
    std::string name;
    int32_t entry;
    int line;
};

// A texture group of the TGIN chunk: texts ("" never given: offset 0; the name "-": offset 0 too), its
// load type and its four index lists.
struct TextureGroupDef {
    std::string name, directory, extension;
    bool hasDirectory = false, hasExtension = false;
    uint32_t loadType = 0;
    std::vector<int32_t> textures, sprites, fonts, tilesets;
};

// A sprite of the SPRT chunk. version -1: the legacy layout (word 56 the frame count, or 0 and a
// frame list when legacyList); otherwise the versioned layout of that version and kind.
// Animation curves (ACRV records, and curves embedded in tracks and keys).
struct CurveChannelDef {
    std::string name; // "-": none
    int32_t type = 0, iterations = 16;
    std::vector<std::array<float, 6>> points; // posx, value, two handles
};
struct CurveDef {
    bool empty = false; // an ACRV entry of offset 0
    std::string name;   // "-": none (embedded curves have no name field)
    std::vector<CurveChannelDef> channels;
};
// A word of a sequence record: a number as written, or a text (a string reference; "-": 0).
struct SequenceWord {
    bool isText = false;
    uint32_t word = 0;
    std::string text;
};
// A channel record of a keyframe: its words (channel first), then an embedded curve when given.
struct KeyChannelDef {
    std::vector<SequenceWord> words;
    std::unique_ptr<CurveDef> curve;
};
struct KeyframeDef {
    float frame = 0.0f, length = 1.0f;
    int32_t stretch = 0, disabled = 0;
    std::vector<KeyChannelDef> channels;
};
struct TrackResourceDef {
    std::string type;                // "-": offset 0
    std::unique_ptr<CurveDef> curve; // for "MVAnimCurve"
};
struct TrackDef {
    std::string model; // as stored (with its two-character prefix); "-": offset 0
    std::string name;
    int32_t subType = 0, traits = 0, recordFlag = 0, interpolation = 0;
    int32_t block = 0;                              // 0 none, 1 plain, 2 parameter (from the model)
    std::vector<std::pair<uint32_t, int32_t>> tags; // kind, link target (kind 0 only)
    std::vector<TrackResourceDef> resources;
    std::vector<std::unique_ptr<TrackDef>> subTracks;
    std::vector<KeyframeDef> keys;
};
struct SequenceDef {
    bool empty = false;
    std::string name = "-";
    int32_t mode = 0, speedType = 0, origin[2] = {0, 0};
    float speed = 30.0f, length = 60.0f, volume = 1.0f, size[2] = {0.0f, 0.0f};
    std::vector<KeyframeDef> messages, moments;
    std::vector<std::unique_ptr<TrackDef>> tracks;
    std::vector<std::pair<int32_t, std::string>> bindings;
};

struct SpriteDef {
    bool empty = false; // an entry of offset 0
    std::string name;   // "-": no name
    int32_t width = 1, height = 1;
    int32_t box[4] = {0, 0, 0, 0}; // left, top, right, bottom
    int32_t transparent = 1, smooth = 0, preload = 1, bboxMode = 0, maskKind = 1;
    int32_t origin[2] = {0, 0};
    int32_t version = -1;
    bool legacyList = false;
    int32_t kind = 0;
    float speed = 30.0f;
    int32_t speedType = 0;
    uint32_t kindWord = 0; // kinds 1 and 3: the word before the frame list
    bool kindWordGiven = false;
    std::vector<int32_t> frames; // texture-page entry indices, -1 for an offset of 0
    int32_t masks = 0;
    uint32_t maskFill = 0xFF;
    bool hasSequence = false;
    std::shared_ptr<SequenceDef>
        sequenceRecord; // a whole record given by .sequence sprite, else the head only
    float sequenceSpeed = 0.0f;
    int32_t sequenceSpeedType = 0, sequenceOrigin[2] = {0, 0};
    bool hasNineSlice = false;
    int32_t nineSlice[10] = {};
    std::vector<uint8_t> vectorBlock; // kinds 1 and 3: appended after the frame list
    // Kind 2: the skeleton block's version, texts (plain: written scrambled) and page sizes.
    bool hasSkeleton = false;
    int32_t skeletonVersion = 2;
    std::string skeletonJson, skeletonAtlas, skeletonImage; // image: versions 0 and 1 only
    std::vector<std::pair<int32_t, int32_t>> skeletonPages;
    int line = 0;
};

// A glyph record of a font: code, box on the glyph image, advance, offsets and kerning pairs
// {other code, amount}.
struct GlyphDef {
    int32_t code = 0, x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0, yoffset = 0;
    std::vector<std::pair<int32_t, int32_t>> kerning;
};

// A font of the FONT chunk; the record layout follows the header version (above 16 the longer one).
struct FontDef {
    bool empty = false; // an entry of offset 0
    std::string tableName, family;
    float size = 12.0f;
    uint32_t bold = 0, italic = 0;
    int32_t first = 32, last = 127, charset = 0, antialias = 0;
    int32_t entry = -1; // texture-page entry of the glyph image, -1 none
    float scale[2] = {1.0f, 1.0f};
    int32_t ascenderOffset = 0, ascender = 0, spread = 0, lineHeight = 0;
    std::vector<GlyphDef> glyphs;
    int line = 0;
};

// A shader of the SHDR chunk: sources not given are offset 0; blocks are sizes of zero-filled data
// blocks, written only for a version above 0.
struct ShaderDef {
    bool empty = false; // an entry of offset 0
    std::string name;
    uint32_t kind = 1;
    bool hasVertex = false, hasFragment = false;
    std::string vertex, fragment;
    std::vector<std::string> attributes;
    bool versioned = false; // bit 31 of the kind word and a version word after the attributes
    int32_t version = 0;
    uint32_t blocks[4] = {0, 0, 0, 0};
    int line = 0;
};

// The bytes of an image under construction (QxGame_Layout.cpp).
class Bytes;

// One assembly: Line for each line of the text, then Finish once. Every fault throws AssemblyError.
class Assembler {
public:
    void Line(int number, const std::string& text);
    void Finish(Image* out);

private:
    // Statements (QxGame.cpp, QxGame_Instructions.cpp)
    void Directive(int line, const std::vector<Token>& tokens);
    void Instruction(int line, const std::vector<Token>& tokens);
    // The operand words of an instruction whose operand is a constant of the given type; returns the
    // number of operands used.
    size_t ConstantOperand(int line, Code& code, size_t at, uint32_t type, const std::vector<Token>& operands,
                           const std::string& mnemonic);
    void PastedLine(int line, const std::string& text);
    Code& Current(int line, const char* what);
    // Closes the open code: resolves its label fixups and its line-table labels.
    void EndCode();

    // Directives, one handler each (QxGame_Directives.cpp); t[0] is the directive itself.
    void Project(int line, const std::vector<Token>& t);
    void String(int line, const std::vector<Token>& t);
    void HeaderVersion(int line, const std::vector<Token>& t);
    void Window(int line, const std::vector<Token>& t);
    void InfoFlags(int line, const std::vector<Token>& t);
    void DebugByte(int line, const std::vector<Token>& t);
    void LastInstanceId(int line, const std::vector<Token>& t);
    void GameId(int line, const std::vector<Token>& t);
    void FrameRate(int line, const std::vector<Token>& t);
    void Rooms(int line, const std::vector<Token>& t);
    void ConfigOrDisplay(int line, const std::vector<Token>& t);
    void OptionConstant(int line, const std::vector<Token>& t);
    void LanguageKeys(int line, const std::vector<Token>& t);
    void Language(int line, const std::vector<Token>& t);
    void Texture(int line, const std::vector<Token>& t);
    void TexturePageEntry(int line, const std::vector<Token>& t);
    void Embedded(int line, const std::vector<Token>& t);
    void EmbeddedVersion(int line, const std::vector<Token>& t);
    void TextureGroupStart(int line, const std::vector<Token>& t);
    void TextureGroupList(int line, const std::vector<Token>& t);
    void TextureGroupVersion(int line, const std::vector<Token>& t);
    void GameEnd(int line, const std::vector<Token>& t);
    void Feature(int line, const std::vector<Token>& t);
    void Options(int line, const std::vector<Token>& t);
    void Var(int line, const std::vector<Token>& t);
    void VarCounts(int line, const std::vector<Token>& t);
    void CodeStart(int line, const std::vector<Token>& t);
    void CodeText(int line, const std::vector<Token>& t);
    void CodeLine(int line, const std::vector<Token>& t);
    void CodeWords(int line, const std::vector<Token>& t);
    void CodeLength(int line, const std::vector<Token>& t);
    void ScriptRecord(int line, const std::vector<Token>& t);
    void Glob(int line, const std::vector<Token>& t);
    void Extension(int line, const std::vector<Token>& t);
    void ExtensionFile(int line, const std::vector<Token>& t);
    void ExtensionFunction(int line, const std::vector<Token>& t);
    void ExtensionOption(int line, const std::vector<Token>& t);
    void Object(int line, const std::vector<Token>& t);
    void Room(int line, const std::vector<Token>& t);
    void Sprite(int line, const std::vector<Token>& t);
    // Sequences, tracks, keys and animation curves (QxGame_Sequences.cpp).
    void Sequence(int line, const std::vector<Token>& t);
    void SequenceKey(int line, const std::vector<Token>& t);
    void SequenceBinding(int line, const std::vector<Token>& t);
    void Track(int line, const std::vector<Token>& t);
    void TrackEnd(int line, const std::vector<Token>& t);
    void TrackTagDirective(int line, const std::vector<Token>& t);
    void TrackResource(int line, const std::vector<Token>& t);
    void Key(int line, const std::vector<Token>& t);
    void KeyChannel(int line, const std::vector<Token>& t);
    void AnimCurve(int line, const std::vector<Token>& t);
    void CurveChannel(int line, const std::vector<Token>& t);
    void CurvePoint(int line, const std::vector<Token>& t);
    SequenceDef& OpenSequence(int line);
    void WriteSequenceRecord(Bytes& out, const SequenceDef& d);
    void WriteTrackRecord(Bytes& out, const TrackDef& d);
    void WriteKeyframes(Bytes& out, const std::vector<KeyframeDef>& keys);
    void WriteCurveBody(Bytes& out, const CurveDef& d);
    void WriteSEQN(Bytes& out);
    void WriteACRV(Bytes& out);
    void Font(int line, const std::vector<Token>& t);
    void Glyph(int line, const std::vector<Token>& t);
    void Shader(int line, const std::vector<Token>& t);
    void RoomView(int line, const std::vector<Token>& t);
    void RoomInstance(int line, const std::vector<Token>& t);
    void RoomCreation(int line, const std::vector<Token>& t);
    void RoomSequences(int line, const std::vector<Token>& t);
    void RoomLayer(int line, const std::vector<Token>& t);
    void LayerEffectParam(int line, const std::vector<Token>& t);
    void LayerElement(int line, const std::vector<Token>& t);
    void LayerTilemap(int line, const std::vector<Token>& t);
    LayerDef& CurrentLayer(int line, const char* directive);
    void Event(int line, const std::vector<Token>& t);
    void TimeLine(int line, const std::vector<Token>& t);
    void Moment(int line, const std::vector<Token>& t);
    void Path(int line, const std::vector<Token>& t);
    void Background(int line, const std::vector<Token>& t);
    void Sound(int line, const std::vector<Token>& t);
    void AudioGroup(int line, const std::vector<Token>& t);
    void AudioEntry(int line, const std::vector<Token>& t);
    void EmitterTemplate(int line, const std::vector<Token>& t);
    void ParticleSystem(int line, const std::vector<Token>& t);
    void Point(int line, const std::vector<Token>& t);
    void Tag(int line, const std::vector<Token>& t);
    void TagVersion(int line, const std::vector<Token>& t);
    void Chunk(int line, const std::vector<Token>& t);
    // UI layers (QxGame_UILayers.cpp)
    void UILayerNode(int line, const std::vector<Token>& t);
    void UILayerEnd(int line, const std::vector<Token>& t);
    void UILayerElementNode(int line, const std::vector<Token>& t);
    void WriteUILR(Bytes& out);
    uint32_t WriteUINode(Bytes& out, size_t node);
    void CloseUILayers();
    void Omit(int line, const std::vector<Token>& t);
    void PatchImage(int line, const std::vector<Token>& t);
    void Truncate(int line, const std::vector<Token>& t);

    // Tables (QxGame.cpp)
    uint32_t Intern(const std::string& text);
    size_t Variable(const std::string& name, int32_t scope);
    size_t Function(const std::string& name);
    void VarOperand(int line, Code& code, size_t instruction, const std::string& text, int32_t defaultScope);

    // Layout (QxGame_Layout.cpp): the game image chunk by chunk, in file order.
    std::vector<uint8_t> BuildGame();
    void InternExtensionTexts();
    void PlaceStrings();
    void ResolveSharedCodes();
    void WriteGEN8(Bytes& out);
    void WriteOPTN(Bytes& out);
    void WriteLANG(Bytes& out);
    void WriteSTRG(Bytes& out);
    void WriteSCPT(Bytes& out);
    void WriteGLOB(Bytes& out);
    void WriteCODE(Bytes& out);
    void WriteVARI(Bytes& out);
    void WriteFUNC(Bytes& out);
    void WriteReferenceChains(Bytes& out);
    void WriteMVEN(Bytes& out);
    void WriteFEAT(Bytes& out);
    void WriteOBJT(Bytes& out);
    void WriteTMLN(Bytes& out);
    void WritePATH(Bytes& out);
    void WriteTAGS(Bytes& out);
    void WriteBGND(Bytes& out);
    void WriteSOND(Bytes& out);
    void WriteAGRP(Bytes& out);
    void WriteAUDO(Bytes& out);
    void WritePSEM(Bytes& out);
    void WritePSYS(Bytes& out);
    void WriteROOM(Bytes& out);
    void WriteRoomLayers(Bytes& out, const RoomDef& room, uint32_t record);
    void WriteSPRT(Bytes& out);
    void WriteFONT(Bytes& out);
    void WriteSHDR(Bytes& out);
    void WriteEMBI(Bytes& out);
    void WriteTPAG(Bytes& out);
    void WriteTGIN(Bytes& out);
    void WriteTXTR(Bytes& out);
    void WriteEXTN(Bytes& out);
    void WriteRawChunk(Bytes& out, const RawChunk& chunk);
    void WriteAction(Bytes& out, const EventCode& e);
    // The debug image: its line tables and its code texts.
    std::vector<uint8_t> BuildDebug();
    void WriteDBGI(Bytes& out);
    void WriteDebugSCPT(Bytes& out);
    void ApplyPatches(std::vector<uint8_t>& bytes, const std::vector<Patch>& patches, bool debug);
    // Layout helpers.
    bool Omitted(const std::string& tag) const;
    bool HasLanguages() const;
    uint32_t RoomWord() const;
    uint32_t Gen8Words() const;
    uint32_t TextOffset(const std::string& text) const;
    uint32_t OptionalText(const std::string& text) const;  // "-": 0
    uint32_t ExtensionText(const std::string& text) const; // "" or "-": 0
    uint32_t WordOffset(const Ref& ref) const;
    uint32_t ResolveTarget(int line, const std::string& target, bool debug);
    size_t CodeIndex(int line, const std::string& name);

    std::string m_project;
    bool m_hasProject = false;
    // Header and the loader-owned chunks.
    int32_t m_headerVersion = int32_t(kHeaderVersion);
    uint32_t m_window[2] = {640, 480};
    uint32_t m_infoFlags = 0;
    uint32_t m_gameId = 0;
    uint32_t m_debugByte = 0;
    uint32_t m_lastInstanceId = 100000;
    float m_fps = 60.0f;
    std::vector<uint32_t> m_rooms;
    std::string m_config, m_display;
    bool m_hasConfig = false, m_hasDisplay = false;
    std::vector<std::pair<std::string, std::string>> m_optionConstants;
    std::vector<std::string> m_langKeys;
    std::vector<LanguageEntry> m_languages;
    std::vector<TexturePage> m_pages;
    std::vector<PageEntry> m_pageEntries;
    std::vector<EmbeddedRecord> m_embedded;
    uint32_t m_embiVersion = 1;
    bool m_hasEmbi = false;
    std::vector<std::pair<uint32_t, size_t>> m_embiEntryFields; // (field offset, entry index), after TPAG
    std::vector<TextureGroupDef> m_textureGroups;
    uint32_t m_tginVersion = 1;
    bool m_hasTgin = false;
    std::vector<std::pair<std::string, int>> m_gameEnds;
    std::vector<std::string> m_features;
    uint64_t m_options = 0;
    std::vector<std::string> m_strings;
    std::map<std::string, uint32_t> m_stringIndex;
    std::vector<VarRecord> m_vars;
    bool m_varCountsGiven = false;
    uint32_t m_varCounts[3] = {0, 0, 0};
    std::vector<FuncRecord> m_funcs;
    std::vector<Code> m_codes;
    bool m_inCode = false;
    std::vector<Script> m_scripts;
    std::vector<std::pair<std::string, int>> m_globs;
    std::vector<RawChunk> m_rawChunks;
    std::vector<UINodeDef> m_uiNodes;
    std::vector<size_t> m_uiRoots, m_uiOpen; // the layers in order; the containers still open
    std::vector<ObjectRecord> m_objects;
    std::vector<TimeLineRecord> m_timeLines;
    std::vector<PathRecord> m_paths;
    std::vector<TagRecord> m_tags;
    uint32_t m_tagsVersion = 1;
    bool m_hasTags = false;
    std::vector<BackgroundDef> m_backgrounds;
    std::vector<SoundDef> m_sounds;
    std::vector<std::string> m_audioGroups; // "-": an absent record
    std::vector<AudioEntryDef> m_audioEntries;
    std::vector<EmitterTemplateDef> m_emitterTemplates;
    std::vector<ParticleSystemDef> m_particleSystems;
    std::vector<std::pair<uint32_t, size_t>> m_backgroundEntryFields; // (field offset, entry index), after TPAG
    std::vector<RoomDef> m_roomDefs;
    std::vector<SpriteDef> m_sprites;
    std::vector<std::unique_ptr<SequenceDef>> m_sequences;        // SEQN records
    std::vector<std::unique_ptr<CurveDef>> m_curves;              // ACRV records
    SequenceDef* m_openSequence = nullptr;                        // where sequence directives go
    std::vector<TrackDef*> m_openTracks;                          // innermost last
    KeyframeDef* m_openKey = nullptr;                             // the last .key's
    std::vector<KeyframeDef>* m_openKeyList = nullptr;            // the list m_openKey lies in
    CurveDef* m_openCurve = nullptr;                              // where .curvechannel goes
    std::vector<std::pair<uint32_t, size_t>> m_spriteFrameFields; // (field offset, entry index), after TPAG
    std::vector<FontDef> m_fonts;
    std::vector<std::pair<uint32_t, size_t>> m_fontEntryFields; // (field offset, entry index), after TPAG
    std::vector<ShaderDef> m_shaders;
    std::vector<ExtPackage> m_extensions;
    std::vector<std::string> m_omitted;
    std::vector<Patch> m_patches, m_debugPatches;
    int64_t m_truncate = -1, m_truncateDebug = -1;

    // Offsets known after layout.
    std::map<std::string, uint32_t> m_chunkOffsets, m_debugChunkOffsets;
    std::vector<uint32_t> m_stringRecords;
    std::vector<uint32_t> m_varRecordOffsets, m_funcRecordOffsets, m_scriptRecordOffsets;
    std::vector<uint32_t> m_shaderRecordOffsets; // by shader, 0 for an empty entry
    std::vector<uint32_t> m_debugRecordOffsets; // by code index, 0 none
};

} // namespace qxgame::internal
