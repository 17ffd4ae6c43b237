// The assembler's directives: one table from each directive to its handler, one handler each.
#include <cstring>
#include <iterator>

#include "qxgame/QxGame_Internal.h"

namespace qxgame::internal {
namespace {

// Fails unless the directive t[0] has at least n operands.
void Need(int line, const std::vector<Token>& t, size_t n) {
    // t[0] is the directive itself, so n operands mean n + 1 tokens: .window 640 has two tokens
    // where three are needed and fails. This is a minimum; operands beyond n are left to the
    // handler.
    if (t.size() < n + 1) Fail(line, t[0].text + " needs " + std::to_string(n) + " operand(s)");
}

// One row of the dispatch table: the directive's spelling, dot included, and the member function
// that handles it. The handlers share one signature, which is what lets Directive call them
// through a pointer.
struct DirectiveEntry {
    const char* name;
    void (Assembler::*handle)(int line, const std::vector<Token>& t);
};

} // namespace

// Finds the handler by comparing t[0] with the table from the top and stops at the first match.
// Spellings must match exactly, case included. A handler that serves two directives, such as
// ConfigOrDisplay, reads t[0].text again to tell them apart. A new directive needs a row here as
// well as its handler, or it ends in the failure at the bottom.
void Assembler::Directive(int line, const std::vector<Token>& t) {
    // Every directive the assembler knows (QxGame.h describes each).
    static const DirectiveEntry kDirectives[] = {
        {".project", &Assembler::Project},
        {".string", &Assembler::String},
        {".header", &Assembler::HeaderVersion},
        {".window", &Assembler::Window},
        {".info", &Assembler::InfoFlags},
        {".debugbyte", &Assembler::DebugByte},
        {".gameid", &Assembler::GameId},
        {".lastid", &Assembler::LastInstanceId},
        {".fps", &Assembler::FrameRate},
        {".rooms", &Assembler::Rooms},
        {".config", &Assembler::ConfigOrDisplay},
        {".display", &Assembler::ConfigOrDisplay},
        {".optconst", &Assembler::OptionConstant},
        {".langkeys", &Assembler::LanguageKeys},
        {".language", &Assembler::Language},
        {".texture", &Assembler::Texture},
        {".tpag", &Assembler::TexturePageEntry},
        {".embedded", &Assembler::Embedded},
        {".embiversion", &Assembler::EmbeddedVersion},
        {".texgroup", &Assembler::TextureGroupStart},
        {".grouptextures", &Assembler::TextureGroupList},
        {".groupsprites", &Assembler::TextureGroupList},
        {".groupfonts", &Assembler::TextureGroupList},
        {".grouptilesets", &Assembler::TextureGroupList},
        {".tginversion", &Assembler::TextureGroupVersion},
        {".mven", &Assembler::GameEnd},
        {".feature", &Assembler::Feature},
        {".option", &Assembler::Options},
        {".var", &Assembler::Var},
        {".varcounts", &Assembler::VarCounts},
        {".code", &Assembler::CodeStart},
        {".text", &Assembler::CodeText},
        {".line", &Assembler::CodeLine},
        {".word", &Assembler::CodeWords},
        {".length", &Assembler::CodeLength},
        {".script", &Assembler::ScriptRecord},
        {".glob", &Assembler::Glob},
        {".extension", &Assembler::Extension},
        {".extabsent", &Assembler::Extension},
        {".extfile", &Assembler::ExtensionFile},
        {".extfunction", &Assembler::ExtensionFunction},
        {".extoption", &Assembler::ExtensionOption},
        {".object", &Assembler::Object},
        {".room", &Assembler::Room},
        {".sprite", &Assembler::Sprite},
        {".spriteempty", &Assembler::Sprite},
        {".sequence", &Assembler::Sequence},
        {".sequenceempty", &Assembler::Sequence},
        {".seqmessage", &Assembler::SequenceKey},
        {".seqmoment", &Assembler::SequenceKey},
        {".seqevent", &Assembler::SequenceBinding},
        {".track", &Assembler::Track},
        {".trackend", &Assembler::TrackEnd},
        {".tracktag", &Assembler::TrackTagDirective},
        {".trackresource", &Assembler::TrackResource},
        {".key", &Assembler::Key},
        {".keychannel", &Assembler::KeyChannel},
        {".animcurve", &Assembler::AnimCurve},
        {".animcurveempty", &Assembler::AnimCurve},
        {".curvechannel", &Assembler::CurveChannel},
        {".curvepoint", &Assembler::CurvePoint},
        {".font", &Assembler::Font},
        {".fontempty", &Assembler::Font},
        {".glyph", &Assembler::Glyph},
        {".shader", &Assembler::Shader},
        {".shaderempty", &Assembler::Shader},
        {".roomempty", &Assembler::Room},
        {".view", &Assembler::RoomView},
        {".instance", &Assembler::RoomInstance},
        {".creation", &Assembler::RoomCreation},
        {".roomsequences", &Assembler::RoomSequences},
        {".layer", &Assembler::RoomLayer},
        {".effectparam", &Assembler::LayerEffectParam},
        {".layerelement", &Assembler::LayerElement},
        {".tilemap", &Assembler::LayerTilemap},
        {".event", &Assembler::Event},
        {".timeline", &Assembler::TimeLine},
        {".moment", &Assembler::Moment},
        {".path", &Assembler::Path},
        {".background", &Assembler::Background},
        {".sound", &Assembler::Sound},
        {".audiogroup", &Assembler::AudioGroup},
        {".audio", &Assembler::AudioEntry},
        {".psemitter", &Assembler::EmitterTemplate},
        {".psystem", &Assembler::ParticleSystem},
        {".psystemempty", &Assembler::ParticleSystem},
        {".point", &Assembler::Point},
        {".tag", &Assembler::Tag},
        {".tagversion", &Assembler::TagVersion},
        {".uilayer", &Assembler::UILayerNode},
        {".uipanel", &Assembler::UILayerNode},
        {".uiend", &Assembler::UILayerEnd},
        {".uiinstance", &Assembler::UILayerElementNode},
        {".uisequence", &Assembler::UILayerElementNode},
        {".uisprite", &Assembler::UILayerElementNode},
        {".uitext", &Assembler::UILayerElementNode},
        {".chunk", &Assembler::Chunk},
        {".omit", &Assembler::Omit},
        {".patch", &Assembler::PatchImage},
        {".patchdebug", &Assembler::PatchImage},
        {".truncate", &Assembler::Truncate},
        {".truncatedebug", &Assembler::Truncate},
    };
    for (const DirectiveEntry& entry : kDirectives) {
        if (t[0].text == entry.name) {
            (this->*entry.handle)(line, t);
            // Without this return a handled directive would go on to the failure below.
            return;
        }
    }
    Fail(line, "unknown directive " + t[0].text);
}

// .project "name": the project name (also its display name).
void Assembler::Project(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    m_project = t[1].text;
    // The flag records that the directive was seen, whatever text the name holds.
    m_hasProject = true;
    // Interning here gives the text its place in the string table at this line; new texts from
    // later lines come after it.
    Intern(m_project);
}

// .string "text": a text in the string table.
void Assembler::String(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    // A text that is already in the table adds nothing: Intern hands back the index it has.
    Intern(t[1].text);
}

// .header V: the header version (8 to 17).
void Assembler::HeaderVersion(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    m_headerVersion = int32_t(RequireInteger(line, t[1].text, 8, 17, "header version"));
}

// .window W H
void Assembler::Window(int line, const std::vector<Token>& t) {
    Need(line, t, 2);
    // i picks both the slot and the operand, which sits one further along because t[0] is the
    // directive: t[1] is the width, t[2] the height.
    for (int i = 0; i < 2; ++i)
        m_window[i] = uint32_t(RequireInteger(line, t[size_t(i) + 1].text, 0, UINT32_MAX, "window size"));
}

// .info FLAGS
void Assembler::InfoFlags(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    m_infoFlags = uint32_t(RequireInteger(line, t[1].text, 0, UINT32_MAX, "info flags"));
}

// .debugbyte B
void Assembler::DebugByte(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    m_debugByte = uint32_t(RequireInteger(line, t[1].text, 0, 255, "debug byte"));
}

// .lastid N: the header's last instance id, from which new instances count up
void Assembler::LastInstanceId(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    // Negative ids are accepted and stored as their two's complement word, so -1 becomes
    // 0xFFFFFFFF.
    m_lastInstanceId = uint32_t(RequireInteger(line, t[1].text, INT32_MIN, INT32_MAX, "last instance id"));
}

// .gameid N
void Assembler::GameId(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    // The range spans both the signed and the unsigned reading of a 32-bit word, so -1 and
    // 4294967295 store the same id. Other word operands below use the same span.
    m_gameId = uint32_t(RequireInteger(line, t[1].text, INT32_MIN, UINT32_MAX, "game id"));
}

// .fps F
void Assembler::FrameRate(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    std::optional<double> fps = ParseReal(t[1].text);
    // Fail does not return, so the dereference on the next line is reached only with a value.
    if (!fps) Fail(line, "frame rate expected: " + t[1].text);
    m_fps = float(*fps);
}

// .rooms I...: the room order.
void Assembler::Rooms(int line, const std::vector<Token>& t) {
    // The indices are appended, so a second .rooms line carries the order on rather than replacing
    // it. A line without operands adds nothing.
    for (size_t i = 1; i < t.size(); ++i)
        m_rooms.push_back(uint32_t(RequireInteger(line, t[i].text, INT32_MIN, UINT32_MAX, "room")));
}

// .config "name" / .display "name"
void Assembler::ConfigOrDisplay(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    // One handler serves both names; t[0].text picks the configuration or the display name, and
    // the flag that goes with it.
    Intern(t[1].text);
    (t[0].text == ".config" ? m_config : m_display) = t[1].text;
    (t[0].text == ".config" ? m_hasConfig : m_hasDisplay) = true;
}

// .optconst "name" "value"
void Assembler::OptionConstant(int line, const std::vector<Token>& t) {
    Need(line, t, 2);
    // The name goes in before the value, so when both are new to the string table they take
    // neighbouring places in that order.
    Intern(t[1].text);
    Intern(t[2].text);
    m_optionConstants.push_back({t[1].text, t[2].text});
}

// .langkeys "key"...
void Assembler::LanguageKeys(int line, const std::vector<Token>& t) {
    // Keys gather over repeated lines, in the order given.
    for (size_t i = 1; i < t.size(); ++i) {
        Intern(t[i].text);
        m_langKeys.push_back(t[i].text);
    }
}

// .language NAME REGION TEXT... ("-": a null text)
void Assembler::Language(int line, const std::vector<Token>& t) {
    Need(line, t, 2);
    LanguageEntry lang{t[1].text, t[2].text, {}};
    // A "-" stays in the entry as the mark for a null text, but puts nothing in the string table.
    for (const std::string* n : {&lang.name, &lang.region})
        if (*n != "-") Intern(*n);
    // A "-" text still takes its place in lang.texts, so the texts after it keep their positions:
    // with A - C the list has three entries and C is at index 2.
    for (size_t i = 3; i < t.size(); ++i) {
        if (t[i].text != "-") Intern(t[i].text);
        lang.texts.push_back(t[i].text);
    }
    m_languages.push_back(lang);
}

// .texture W H ["bytes"] [scalable] [mips=N] [ingroup=N] [file=PATH]: a page, its image in the file
// only when bytes (or a file's bytes) are given.
void Assembler::Texture(int line, const std::vector<Token>& t) {
    Need(line, t, 2);
    // The page starts without an image; inline_ turns true below when quoted bytes or a file are
    // given.
    TexturePage page{uint32_t(RequireInteger(line, t[1].text, 0, UINT32_MAX, "width")),
                     uint32_t(RequireInteger(line, t[2].text, 0, UINT32_MAX, "height")), false, ""};
    for (size_t i = 3; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        // An attribute splits at its first '='. Without one, find gives npos, substr(0, npos) is
        // the whole text and value stays empty, so mips=4 gives key mips and value 4, while
        // scalable gives key scalable and no value. The eq tests below refuse a bare mips. Other
        // handlers in this file split attributes the same way.
        const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        // Image bytes are taken from a quoted token right after the height. The test comes first,
        // so quoted bytes that happen to read mips=4 are still image data and not an attribute.
        if (t[i].quoted && i == 3) {
            page.inline_ = true;
            page.data = a;
        } else if (a == "scalable") {
            page.flags |= 1;
        } else if (key == "mips" && eq != std::string::npos) {
            page.mips = uint32_t(RequireInteger(line, value, 0, UINT32_MAX, "mip count"));
        } else if (key == "ingroup" && eq != std::string::npos) {
            page.inGroup = uint32_t(RequireInteger(line, value, 0, UINT32_MAX, "index in group"));
        } else if (key == "file" && eq != std::string::npos) {
            std::vector<uint8_t> bytes;
            std::string error;
            // The file is read while its line is handled, so a file that can't be read is reported
            // with this line's number. Its bytes replace quoted ones given before it.
            if (!ReadFile(value, &bytes, &error)) Fail(line, error);
            page.inline_ = true;
            page.data.assign(bytes.begin(), bytes.end());
        } else {
            Fail(line, "unknown texture attribute " + a);
        }
    }
    m_pages.push_back(page);
}

// .tpag PAGE, or .tpag X Y W H XOFFSET YOFFSET CROPW CROPH ORIGW ORIGH PAGE
void Assembler::TexturePageEntry(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    // Value-initialised, so the short form leaves fields 0 to 9 at zero and sets just field 10,
    // the page.
    PageEntry entry{};
    if (t.size() == 2) {
        // The signed 16-bit range lets -1 through, for an entry that names no page.
        entry.fields[10] = int32_t(RequireInteger(line, t[1].text, -32768, 32767, "texture page"));
    } else {
        // More than one operand means the full form, ten fields and then the page. Two to ten
        // operands fail here, twelve or more on the next line.
        Need(line, t, 11);
        if (t.size() > 12) Fail(line, "unexpected operand " + t[12].text);
        for (size_t i = 0; i < 11; ++i)
            entry.fields[i] =
                int32_t(RequireInteger(line, t[i + 1].text, -32768, 32767, "texture-page entry field"));
    }
    m_pageEntries.push_back(entry);
}

// .embedded NAME ENTRY|- : an EMBI record (NAME "-": no name)
void Assembler::Embedded(int line, const std::vector<Token>& t) {
    Need(line, t, 2);
    if (t[1].text != "-") Intern(t[1].text);
    // -1 stands for no entry. A number given must be 0 or more, so the two can't be confused.
    // Whether such an entry exists is not looked at here; the line number is stored with the
    // record.
    const int32_t entry =
        t[2].text == "-" ? -1 : int32_t(RequireInteger(line, t[2].text, 0, INT32_MAX, "entry"));
    m_embedded.push_back({t[1].text, entry, line});
    m_hasEmbi = true;
}

// .embiversion V
void Assembler::EmbeddedVersion(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    m_embiVersion = uint32_t(RequireInteger(line, t[1].text, 0, UINT32_MAX, "version"));
    m_hasEmbi = true;
}

// .texgroup NAME [dir=D] [ext=E] [dynamic] [type=N]: a texture group (NAME "-": no name); its lists
// follow.
void Assembler::TextureGroupStart(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    TextureGroupDef group;
    group.name = t[1].text;
    if (group.name != "-") Intern(group.name);
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        const std::string key = a.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : a.substr(eq + 1);
        // A value in quotes loses them: "gfx" becomes gfx. The size test comes first because a
        // lone quote is both front and back, and size() - 2 would then wrap round.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (a == "dynamic") {
            // dynamic and type= write the same field, so the later one on the line wins: type=3
            // dynamic ends as 1.
            group.loadType = 1;
        } else if (key == "type" && eq != std::string::npos) {
            group.loadType = uint32_t(RequireInteger(line, value, INT32_MIN, UINT32_MAX, "load type"));
        } else if (key == "dir" && eq != std::string::npos) {
            group.directory = value;
            // The flag tells a directory that was given from one that was not, so the text itself
            // needs no special value for that. The extension has a flag of the same sort.
            group.hasDirectory = true;
            Intern(value);
        } else if (key == "ext" && eq != std::string::npos) {
            group.extension = value;
            group.hasExtension = true;
            Intern(value);
        } else {
            Fail(line, "unknown texture group attribute " + a);
        }
    }
    m_textureGroups.push_back(group);
    m_hasTgin = true;
}

// .grouptextures / .groupsprites / .groupfonts / .grouptilesets I...: indices appended to that list
// of the last texture group.
void Assembler::TextureGroupList(int line, const std::vector<Token>& t) {
    // The list directives belong to the group opened last, so there has to be one; back() on an
    // empty vector would be undefined.
    if (m_textureGroups.empty()) Fail(line, t[0].text + " outside a .texgroup");
    TextureGroupDef& g = m_textureGroups.back();
    // list refers into the last group, so the loop appends to the group itself and not to a copy.
    // The final branch takes .grouptilesets, the one left of the four names the table sends here;
    // a fifth name added to the table would land there too.
    std::vector<int32_t>& list = t[0].text == ".grouptextures"  ? g.textures
                                 : t[0].text == ".groupsprites" ? g.sprites
                                 : t[0].text == ".groupfonts"   ? g.fonts
                                                                : g.tilesets;
    for (size_t i = 1; i < t.size(); ++i)
        list.push_back(int32_t(RequireInteger(line, t[i].text, INT32_MIN, INT32_MAX, "index")));
}

// .tginversion V: the TGIN version (default 1); either directive writes TGIN.
void Assembler::TextureGroupVersion(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    m_tginVersion = uint32_t(RequireInteger(line, t[1].text, 0, UINT32_MAX, "version"));
    m_hasTgin = true;
}

// .mven CODE
void Assembler::GameEnd(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    // The code is kept by name and not looked up here, so this line may stand above the .code it
    // names. The line number goes with it.
    m_gameEnds.push_back({t[1].text, line});
}

// .feature "name" ("-": a null name)
void Assembler::Feature(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    if (t[1].text != "-") Intern(t[1].text);
    m_features.push_back(t[1].text);
}

// .option BIT...
void Assembler::Options(int line, const std::vector<Token>& t) {
    // Bits are or-ed in, so several lines add up and a repeated bit changes nothing. .option 21 32
    // gives 0x100200000, which is why the shifted 1 has to be 64 bits wide.
    for (size_t i = 1; i < t.size(); ++i)
        m_options |= uint64_t(1) << RequireInteger(line, t[i].text, 0, 63, "option bit");
}

// .var NAME TYPE [ID]
void Assembler::Var(int line, const std::vector<Token>& t) {
    Need(line, t, 2);
    std::optional<int32_t> type = ParseScope(t[2].text);
    if (!type) Fail(line, "unknown instance type " + t[2].text);
    // The default id is the number of records so far, including those Variable made for operands:
    // with two records present the next one gets 2. Type -6 takes -6 instead.
    int32_t id = *type == -6 ? -6 : int32_t(m_vars.size());
    if (t.size() > 3) id = int32_t(RequireInteger(line, t[3].text, INT32_MIN, INT32_MAX, "variable id"));
    // Name and type together identify a record, so a name may be declared once for each type. A
    // record that an operand already made counts as declared, so a .var has to stand above the
    // first use that would create the same name and type.
    for (const VarRecord& v : m_vars)
        if (v.name == t[1].text && v.instanceType == *type) Fail(line, "variable declared twice: " + v.name);
    Intern(t[1].text);
    m_vars.push_back({t[1].text, *type, id, {}});
}

// .varcounts G I T
void Assembler::VarCounts(int line, const std::vector<Token>& t) {
    Need(line, t, 3);
    for (int i = 0; i < 3; ++i)
        m_varCounts[i] = uint32_t(RequireInteger(line, t[size_t(i) + 1].text, 0, UINT32_MAX, "count"));
    // 0 0 0 is a legal set of counts, so a flag, and not the values, says that they were given.
    m_varCountsGiven = true;
}

// .code NAME [locals=N] [args=N] [flags=N] [constructor] [shares=OTHER] [start=LABEL|N]
void Assembler::CodeStart(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    // EndCode runs before the new record is pushed, while m_codes still ends with the code before
    // this one.
    EndCode();
    // Other statements refer to a code by its name, so a second code of the same name is refused.
    for (const Code& c : m_codes)
        if (c.name == t[1].text) Fail(line, "code defined twice: " + c.name);
    Code code;
    code.name = t[1].text;
    code.line = line;
    Intern(code.name);
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        size_t eq = a.find('=');
        std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        // Quotes round a value are dropped as in TextureGroupStart, with the same guard for a lone
        // quote.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // constructor is a bare word; written as constructor=1 it matches no branch and ends in
        // the failure below.
        if (key == "constructor" && eq == std::string::npos) {
            code.constructor = true;
        } else if (key == "locals") {
            // The three numeric fields have limits of their own: up to 65535 locals, up to 8191
            // arguments, and flags from 0 to 7.
            code.locals = uint32_t(RequireInteger(line, value, 0, 0xFFFF, "locals"));
        } else if (key == "args") {
            code.args = uint32_t(RequireInteger(line, value, 0, 0x1FFF, "args"));
        } else if (key == "flags") {
            code.flags = uint32_t(RequireInteger(line, value, 0, 7, "flags"));
        } else if (key == "shares") {
            // The other code is stored by name and not looked up here.
            code.shares = value;
        } else if (key == "start") {
            // A start that parses as a number is a byte offset, as in start=8. Other text is kept
            // as a label name, because the label belongs to the shared code and is not searched
            // for here.
            std::optional<int64_t> n = ParseInteger(value);
            if (n)
                code.start = *n;
            else
                code.startLabel = value;
        } else {
            Fail(line, "unknown .code attribute " + a);
        }
    }
    // The record is copied into m_codes and then marked open. The local is finished at this point:
    // a change made to it after the push would be lost.
    m_codes.push_back(code);
    m_inCode = true;
}

// .text "...": appended to the open code's source text.
void Assembler::CodeText(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    Code& code = Current(line, ".text");
    code.hasText = true;
    // Each .text adds to what is there with nothing in between, so "a" and then "b" give ab; a
    // line break has to be part of a quoted text.
    code.text += t[1].text;
}

// .line [LABEL] POS: a line-table pair of the open code.
void Assembler::CodeLine(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    Code& code = Current(line, ".line");
    // The offset is where the next word will go: after five words it is 20. It is filled in even
    // when a label follows, and the line number is stored beside it.
    LinePair p{"", int64_t(code.words.size()) * 4, 0, line};
    size_t posToken = 1;
    // With two operands the label comes first and the position second; with one it is the
    // position. The label stays a name here, so it may be defined further down in the code.
    if (t.size() > 2) {
        p.label = t[1].text;
        posToken = 2;
    }
    p.position = uint32_t(RequireInteger(line, t[posToken].text, 0, UINT32_MAX, "source position"));
    code.lines.push_back(p);
}

// .word W...: raw words of the open code.
void Assembler::CodeWords(int line, const std::vector<Token>& t) {
    Code& code = Current(line, ".word");
    // Each word moves the offset of what follows by four bytes, for labels and line pairs defined
    // after it as well.
    for (size_t i = 1; i < t.size(); ++i)
        code.words.push_back(uint32_t(RequireInteger(line, t[i].text, INT32_MIN, UINT32_MAX, "word")));
}

// .length N: the open code record's length field.
void Assembler::CodeLength(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    // This sets a field of the record and leaves the words alone, so the length recorded can
    // differ from the size of the code.
    Current(line, ".length").length = RequireInteger(line, t[1].text, INT32_MIN, UINT32_MAX, "length");
}

// .script NAME CODE [constructor]
void Assembler::ScriptRecord(int line, const std::vector<Token>& t) {
    Need(line, t, 2);
    Intern(t[1].text);
    // The flag is true when the third operand reads constructor. The code is stored by name with
    // the line number, not looked up.
    m_scripts.push_back({t[1].text, t[2].text, t.size() > 3 && t[3].text == "constructor", line});
}

// .glob CODE
void Assembler::Glob(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    m_globs.emplace_back(t[1].text, line);
}

// .extension NAME [internal=X] [version=V] [text=T], or .extabsent (a package of offset 0).
void Assembler::Extension(int line, const std::vector<Token>& t) {
    ExtPackage p;
    // An absent package still takes a place in m_extensions, so the packages after it keep their
    // indices. It has no name or attributes, and .extfile and .extoption refuse to attach to it.
    p.absent = t[0].text == ".extabsent";
    if (!p.absent) {
        Need(line, t, 1);
        p.name = t[1].text;
        for (size_t i = 2; i < t.size(); ++i) {
            const std::string& a = t[i].text;
            const size_t eq = a.find('=');
            // The attributes of .extension all carry a value, so a token without '=' is refused
            // before it is split.
            if (eq == std::string::npos) Fail(line, ".extension takes internal=, version=, text=");
            const std::string key = a.substr(0, eq), value = a.substr(eq + 1);
            if (key == "internal")
                p.internal = value;
            else if (key == "version")
                p.version = value;
            else if (key == "text")
                p.text = value;
            else
                Fail(line, "unknown .extension key " + key);
        }
    }
    m_extensions.push_back(p);
}

// .extfile FILE [init=F] [final=F] [kind=N]: a file of the last package.
void Assembler::ExtensionFile(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    // empty() is tested first because back() on an empty vector is undefined. An absent package
    // has no record to hold files, so it is refused as well.
    if (m_extensions.empty() || m_extensions.back().absent) Fail(line, ".extfile outside an .extension");
    ExtFile f;
    f.file = t[1].text;
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        if (eq == std::string::npos) Fail(line, ".extfile takes init=, final=, kind=");
        const std::string key = a.substr(0, eq), value = a.substr(eq + 1);
        if (key == "init")
            f.init = value;
        else if (key == "final")
            f.final = value;
        else if (key == "kind")
            f.kind = uint32_t(RequireInteger(line, value, INT32_MIN, UINT32_MAX, "kind"));
        else
            Fail(line, "unknown .extfile key " + key);
    }
    // The file becomes the last one of the last package, which makes it the target of the
    // .extfunction lines that follow.
    m_extensions.back().files.push_back(f);
}

// .extfunction NAME ID KIND RETURN EXTERNAL [ARGKIND...]: a function of the last file.
void Assembler::ExtensionFunction(int line, const std::vector<Token>& t) {
    Need(line, t, 5);
    // An absent package needs no test of its own: .extfile refuses one, so its file list stays
    // empty and the second half catches it.
    if (m_extensions.empty() || m_extensions.back().files.empty())
        Fail(line, ".extfunction outside an .extfile");
    ExtFunction f;
    f.name = t[1].text;
    f.id = uint32_t(RequireInteger(line, t[2].text, INT32_MIN, UINT32_MAX, "id"));
    f.kind = uint32_t(RequireInteger(line, t[3].text, INT32_MIN, UINT32_MAX, "kind"));
    f.returnKind = uint32_t(RequireInteger(line, t[4].text, INT32_MIN, UINT32_MAX, "return kind"));
    f.external = t[5].text;
    // What is left on the line are argument kinds, and their number is the argument count. With
    // exactly five operands the function has none.
    for (size_t i = 6; i < t.size(); ++i)
        f.args.push_back(uint32_t(RequireInteger(line, t[i].text, INT32_MIN, UINT32_MAX, "argument kind")));
    m_extensions.back().files.back().functions.push_back(f);
}

// .extoption NAME VALUE KIND: an option of the last package.
void Assembler::ExtensionOption(int line, const std::vector<Token>& t) {
    Need(line, t, 3);
    // Options belong to the package and not to a file, so .extoption may stand before or after the
    // .extfile lines of its package.
    if (m_extensions.empty() || m_extensions.back().absent) Fail(line, ".extoption outside an .extension");
    m_extensions.back().options.push_back(
        {t[1].text, t[2].text,
         uint32_t(RequireInteger(line, t[3].text, INT32_MIN, UINT32_MAX, "option kind"))});
}

namespace {

// Declared ahead because FloatList and Object use it above its definition. Unnamed namespaces in
// one source file are the same namespace, so the definition further down is this very function.
float RequireFloat(int line, const std::string& text, const char* what);

// Numbers joined by ':' (at least one).
std::vector<float> FloatList(int line, const std::string& text, const char* what) {
    std::vector<float> values;
    size_t from = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        // At the last item colon is npos, and colon - from is then still far longer than the text,
        // so substr takes the rest. For 0:8 the passes take 0 and then 8. An empty item goes on to
        // RequireFloat and is not dropped, unlike in IntegerList.
        values.push_back(RequireFloat(line, text.substr(from, colon - from), what));
        if (colon == std::string::npos) return values;
        from = colon + 1;
    }
}

} // namespace

// .object NAME [parent=N] [solid] [invisible] [persistent] [managed] and the physics fields: [physics]
// [shape=N] [density=F] [restitution=F] [group=N] [damping=LINEAR:ANGULAR] [friction=F] [sensor]
// [awake=0|1] [kinematic] [points=X:Y:X:Y...]
void Assembler::Object(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    ObjectRecord object;
    object.name = t[1].text;
    if (object.name != "-") Intern(object.name);
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        // rfind(prefix, 0) looks at position 0 alone, which makes it a starts-with test. The
        // number in each substr is the length of the prefix with its '=': seven for parent=,
        // twelve for restitution=. A renamed attribute needs both changed together.
        if (a.rfind("parent=", 0) == 0)
            object.parent = int32_t(RequireInteger(line, a.substr(7), INT32_MIN, INT32_MAX, "parent"));
        else if (a.rfind("sprite=", 0) == 0)
            object.sprite = int32_t(RequireInteger(line, a.substr(7), INT32_MIN, INT32_MAX, "sprite"));
        else if (a == "solid")
            object.solid = 1;
        else if (a == "invisible")
            object.visible = 0;
        else if (a == "persistent")
            object.persistent = 1;
        else if (a == "managed")
            object.managed = 1;
        else if (a == "physics")
            object.usesPhysics = 1;
        else if (a == "sensor")
            object.sensor = 1;
        else if (a == "kinematic")
            object.kinematic = 1;
        else if (a.rfind("shape=", 0) == 0)
            object.shape = int32_t(RequireInteger(line, a.substr(6), INT32_MIN, INT32_MAX, "shape"));
        else if (a.rfind("group=", 0) == 0)
            object.group = int32_t(RequireInteger(line, a.substr(6), INT32_MIN, INT32_MAX, "group"));
        else if (a.rfind("awake=", 0) == 0)
            object.awake = uint32_t(RequireInteger(line, a.substr(6), 0, 1, "awake"));
        else if (a.rfind("density=", 0) == 0)
            object.density = RequireFloat(line, a.substr(8), "density");
        else if (a.rfind("restitution=", 0) == 0)
            object.restitution = RequireFloat(line, a.substr(12), "restitution");
        else if (a.rfind("friction=", 0) == 0)
            object.friction = RequireFloat(line, a.substr(9), "friction");
        else if (a.rfind("damping=", 0) == 0) {
            const std::vector<float> d = FloatList(line, a.substr(8), "damping");
            if (d.size() != 2) Fail(line, "damping wants LINEAR:ANGULAR: " + a);
            object.linearDamping = d[0];
            object.angularDamping = d[1];
        } else if (a.rfind("points=", 0) == 0) {
            // FloatList gives one flat list with x and y in turn, so 0:0:16:0:16:16 makes six
            // floats, three points. An odd count leaves an x without its y and is refused. A
            // second points= replaces the first.
            object.points = FloatList(line, a.substr(7), "points");
            if (object.points.size() % 2 != 0) Fail(line, "points come in X:Y pairs: " + a);
        } else
            Fail(line, "unknown object attribute " + a);
    }
    // An object's index is its place in this list. The .event lines that follow go to this object
    // until the next .object.
    m_objects.push_back(object);
}

namespace {

float RequireFloat(int line, const std::string& text, const char* what) {
    std::optional<double> v = ParseReal(text);
    if (!v) Fail(line, std::string(what) + " expected: " + text);
    // The text is parsed as a double and narrowed, since the fields it serves are floats; a value
    // with no exact float form, such as 0.1, is rounded.
    return float(*v);
}

} // namespace

// .room NAME [width=W] [height=H] [speed=S] [persistent] [caption=TEXT] [code=CODE|-1] [flags=F]
// [version=V] [physics] [gravity=X,Y] [ptm=P]: a room of the ROOM chunk; its views, instances and
// creation order follow. flags: bit 0 views enabled, bit 1 clear the view background, bit 2 keep the
// display buffer; version goes to bits 16..31 (default 4). A room record's name is never 0 (the loader
// refuses one without), so NAME "-" is refused here; .roomempty: an entry of offset 0, the empty slot.
void Assembler::Room(int line, const std::vector<Token>& t) {
    RoomDef room;
    room.line = line;
    // The empty slot is stored and counts as the last room, so .view, .instance and .layer refuse
    // to follow it. Operands after .roomempty are not read.
    if (t[0].text == ".roomempty") {
        room.empty = true;
        m_roomDefs.push_back(room);
        return;
    }
    Need(line, t, 1);
    room.name = t[1].text;
    if (room.name == "-") Fail(line, "a room needs a name (.roomempty makes an empty room slot)");
    Intern(room.name);
    // The version is kept apart from the flags until the loop ends, so flags= and version= may
    // come in either order.
    uint32_t version = 4;
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        if (key == "width")
            room.width = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "width"));
        else if (key == "height")
            room.height = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "height"));
        else if (key == "speed")
            room.speed = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "speed"));
        else if (a == "persistent")
            room.persistent = 1;
        else if (a == "physics")
            room.physics = 1;
        else if (key == "caption") {
            room.caption = value;
            if (value != "-") Intern(value);
        } else if (key == "code")
            room.code = value;
        else if (key == "flags")
            room.flags = uint32_t(RequireInteger(line, value, 0, 0xFFFF, "flags"));
        else if (key == "version")
            version = uint32_t(RequireInteger(line, value, 0, 0xFFFF, "record version"));
        else if (key == "gravity" && value.find(',') != std::string::npos) {
            room.gravityX = RequireFloat(line, value.substr(0, value.find(',')), "gravity");
            room.gravityY = RequireFloat(line, value.substr(value.find(',') + 1), "gravity");
        } else if (key == "ptm")
            room.pixelsToMetres = RequireFloat(line, value, "pixels to metres");
        else
            Fail(line, "unknown room attribute " + a);
    }
    // flags= is limited to 16 bits, so it can't run into the version above it: flags=5 with
    // version 4 gives 0x00040005.
    room.flags |= version << 16;
    m_roomDefs.push_back(room);
}

// .view ENABLED XVIEW YVIEW WVIEW HVIEW XPORT YPORT WPORT HPORT HBORDER VBORDER HSPEED VSPEED OBJECT:
// a view record of the last room.
void Assembler::RoomView(int line, const std::vector<Token>& t) {
    Need(line, t, 14);
    if (m_roomDefs.empty() || m_roomDefs.back().empty) Fail(line, ".view outside a .room");
    // The array follows the operands, one place lower: v[0] is ENABLED and v[13] is OBJECT.
    std::array<int32_t, 14> v{};
    for (size_t i = 0; i < 14; ++i)
        v[i] = int32_t(RequireInteger(line, t[i + 1].text, INT32_MIN, INT32_MAX, "view value"));
    m_roomDefs.back().views.push_back(v);
}

// .instance X Y OBJECT ID [CODE|-1 [XSCALE YSCALE SPEED INDEX COLOUR ANGLE [PRECODE|-1]]]: a placed
// instance of the last room.
void Assembler::RoomInstance(int line, const std::vector<Token>& t) {
    Need(line, t, 4);
    if (m_roomDefs.empty() || m_roomDefs.back().empty) Fail(line, ".instance outside a .room");
    RoomInstanceDef d;
    d.line = line;
    d.x = int32_t(RequireInteger(line, t[1].text, INT32_MIN, INT32_MAX, "x"));
    d.y = int32_t(RequireInteger(line, t[2].text, INT32_MIN, INT32_MAX, "y"));
    d.object = int32_t(RequireInteger(line, t[3].text, INT32_MIN, INT32_MAX, "object"));
    d.id = int32_t(RequireInteger(line, t[4].text, INT32_MIN, INT32_MAX, "instance id"));
    // The code stays text, "-1" included, and is not looked up here; the line number stored above
    // goes with it.
    if (t.size() > 5) d.code = t[5].text;
    // The six drawing fields come as a block. A sixth operand makes Need ask for eleven, so an x
    // scale without the other five is refused.
    if (t.size() > 6) {
        Need(line, t, 11);
        d.xscale = RequireFloat(line, t[6].text, "x scale");
        d.yscale = RequireFloat(line, t[7].text, "y scale");
        d.speed = RequireFloat(line, t[8].text, "image speed");
        d.index = int32_t(RequireInteger(line, t[9].text, INT32_MIN, INT32_MAX, "image index"));
        d.colour = uint32_t(RequireInteger(line, t[10].text, 0, UINT32_MAX, "colour"));
        d.angle = RequireFloat(line, t[11].text, "angle");
    }
    // PRECODE is the twelfth operand, so it can be given only after the whole drawing block.
    if (t.size() > 12) d.preCode = t[12].text;
    m_roomDefs.back().instances.push_back(d);
}

namespace {

// The words after a room directive, each an int32, appended to list; the directive must follow a
// .room.
void RoomWordList(int line, const std::vector<Token>& t, std::vector<RoomDef>& rooms, const char* directive,
                  std::vector<int32_t> RoomDef::*list, bool RoomDef::*given, const char* what) {
    // The member pointers list and given choose the fields to fill, which lets .creation and
    // .roomsequences share this function. An empty slot has no record for a list and is refused
    // like a missing room.
    if (rooms.empty() || rooms.back().empty) Fail(line, std::string(directive) + " outside a .room");
    RoomDef& room = rooms.back();
    // Set before the words are read, so a directive without operands still marks the list as
    // given, as an empty one. Repeated lines for a room add to the same list.
    room.*given = true;
    for (size_t i = 1; i < t.size(); ++i)
        (room.*list).push_back(int32_t(RequireInteger(line, t[i].text, INT32_MIN, INT32_MAX, what)));
}

} // namespace

// .creation ID...: the creation order of the last room (written for record version 4 and later).
void Assembler::RoomCreation(int line, const std::vector<Token>& t) {
    RoomWordList(line, t, m_roomDefs, ".creation", &RoomDef::creation, &RoomDef::hasCreation, "instance id");
}

// .roomsequences INDEX...: the sequences the last room's record lists (written for record version 3
// and later), indices as given (any int32).
void Assembler::RoomSequences(int line, const std::vector<Token>& t) {
    RoomWordList(line, t, m_roomDefs, ".roomsequences", &RoomDef::sequences, &RoomDef::hasSequences,
                 "sequence index");
}

// .layer NAME ID TYPE DEPTH [x=X] [y=Y] [hspeed=H] [vspeed=V] [hidden] [fxoff] [effect=NAME]: a layer
// record of the last room (NAME "-": none; effect: the effect type name).
void Assembler::RoomLayer(int line, const std::vector<Token>& t) {
    Need(line, t, 4);
    if (m_roomDefs.empty() || m_roomDefs.back().empty) Fail(line, ".layer outside a .room");
    LayerDef layer;
    layer.line = line;
    layer.name = t[1].text;
    if (layer.name != "-") Intern(layer.name);
    layer.id = int32_t(RequireInteger(line, t[2].text, INT32_MIN, INT32_MAX, "layer id"));
    // The type is taken as it stands. It matters later: .layerelement and .tilemap compare it with
    // the type their own records need.
    layer.type = int32_t(RequireInteger(line, t[3].text, INT32_MIN, INT32_MAX, "layer type"));
    layer.depth = int32_t(RequireInteger(line, t[4].text, INT32_MIN, INT32_MAX, "depth"));
    for (size_t i = 5; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        // Attributes with a value are tested by key and bare words by the whole token, so hidden=1
        // is refused and not taken for hidden.
        if (key == "x")
            layer.x = RequireFloat(line, value, "x offset");
        else if (key == "y")
            layer.y = RequireFloat(line, value, "y offset");
        else if (key == "hspeed")
            layer.hspeed = RequireFloat(line, value, "hspeed");
        else if (key == "vspeed")
            layer.vspeed = RequireFloat(line, value, "vspeed");
        else if (a == "hidden")
            layer.visible = 0;
        else if (a == "fxoff")
            layer.effectEnabled = 0;
        else if (key == "effect") {
            layer.effect = value;
            if (value != "-") Intern(value);
        } else
            Fail(line, "unknown layer attribute " + a);
    }
    m_roomDefs.back().layers.push_back(layer);
}

// Finds the layer that .effectparam, .layerelement and .tilemap write to, the last layer of the
// last room. With no room, an empty slot or no layer yet, it fails with the name of the directive.
// The reference points into a vector, so it must not be kept across a later .layer or .room line,
// which may move the elements.
LayerDef& Assembler::CurrentLayer(int line, const char* directive) {
    if (m_roomDefs.empty() || m_roomDefs.back().empty || m_roomDefs.back().layers.empty())
        Fail(line, std::string(directive) + " outside a .layer");
    return m_roomDefs.back().layers.back();
}

// .effectparam TYPE NAME VALUE: an effect property entry of the last layer (type 0 float, 1 colour,
// 2 sampler; VALUE "-": none). Entries of one name share the name's string.
void Assembler::LayerEffectParam(int line, const std::vector<Token>& t) {
    Need(line, t, 3);
    LayerDef& layer = CurrentLayer(line, ".effectparam");
    LayerDef::Property p{uint32_t(RequireInteger(line, t[1].text, INT32_MIN, UINT32_MAX, "property type")),
                         t[2].text, t[3].text};
    if (p.name != "-") Intern(p.name);
    if (p.value != "-") Intern(p.value);
    layer.properties.push_back(p);
}

namespace {

// The element records of .layerelement: the layer type they belong to, the asset list (-1: the
// layer's own contents) and their fields (I an integer word, f a float, s a text).
struct ElementShape {
    // The word given as KIND on the line, compared exactly.
    const char* kind;
    int32_t layerType;
    // Index into the layer's assets, from 0 for tiles to 4 for texts.
    int32_t list;
    // One letter per field, in the order of the operands. The length of the string is also the
    // number of fields the line must give.
    const char* fields;
};
// The order of the rows is free, since LayerElement searches by kind. The order of the letters is
// not: operand i becomes record entry i, read as letter i says. A background has seven integers,
// two floats and a last integer, ten fields in all.
constexpr ElementShape kElementShapes[] = {
    {"background", 1, -1, "IIIIIIIffI"}, // visible foreground sprite htiled vtiled stretch ARGB index speed speedtype
    {"instance", 2, -1, "I"},            // instance id
    {"tile", 3, 0, "IIIIIIIIIffI"},      // x y sprite xo yo w h depth id xscale yscale ARGB
    {"sprite", 3, 1, "sIIIffIfIff"},     // name sprite x y xscale yscale ARGB speed speedtype index angle
    {"sequence", 3, 2, "sIIIffIfIff"},   // name sequence x y xscale yscale ARGB speed speedtype head angle
    {"particles", 3, 3, "sIIIffIf"},     // name system x y xscale yscale ARGB angle
    {"text", 3, 4, "sIIIfffIffsIffffI"}, // name x y font xscale yscale angle ARGB xorigin yorigin text
                                         // alignment charspacing linespacing framewidth frameheight wrap
};

// Tile cells as runs: a repeat run for two or more equal words (up to 128), else a literal run (up
// to 127 words).
std::vector<uint8_t> EncodeCells(const std::vector<uint32_t>& cells) {
    // A header byte with bit 7 set starts a repeat run, its low seven bits the length less one,
    // followed by the one word. With bit 7 clear it is the number of literal words that follow.
    // Cells 5 5 5 7 8 8 give 0x82 and 5, then 0x01 and 7, then 0x81 and 8. No cells give no bytes.
    std::vector<uint8_t> out;
    // Words go out low byte first whatever the byte order of the host: 0x00000102 becomes 02 01 00
    // 00.
    auto word = [&](uint32_t w) {
        for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
    };
    size_t i = 0;
    while (i < cells.size()) {
        // same counts equal words from i on and stops at 128, because the length less one has to
        // fit in seven bits: 128 gives the header 0xFF. A run of 200 equal cells comes out as 128
        // and then 72.
        size_t same = 1;
        while (i + same < cells.size() && same < 128 && cells[i + same] == cells[i]) ++same;
        if (same >= 2) {
            out.push_back(uint8_t(0x80 | (same - 1)));
            word(cells[i]);
            i += same;
            continue;
        }
        // The word at i differs from the next one or is the last, so it is literal. The run grows
        // while the word at i + n differs from the word after it, and so stops just before the
        // next pair, which is left to a repeat run. The very last cell has no neighbour and is
        // taken along. The limit of 127 keeps bit 7 of the header clear.
        size_t n = 1;
        while (i + n < cells.size() && n < 127 && (i + n + 1 >= cells.size() || cells[i + n + 1] != cells[i + n])) ++n;
        out.push_back(uint8_t(n));
        for (size_t k = 0; k < n; ++k) word(cells[i + k]);
        i += n;
    }
    return out;
}

} // namespace

// .layerelement KIND FIELD...: an element record of the last layer (kinds and fields above); a
// background or instance id goes into the layer's own contents, the others into its asset lists.
void Assembler::LayerElement(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    LayerDef& layer = CurrentLayer(line, ".layerelement");
    const ElementShape* shape = nullptr;
    for (const ElementShape& s : kElementShapes)
        if (t[1].text == s.kind) shape = &s;
    if (shape == nullptr) Fail(line, "unknown layer element kind " + t[1].text);
    // The record layouts differ by layer type, so an element is refused in a layer of another
    // type: a tile needs type 3, an instance type 2.
    if (layer.type != shape->layerType)
        Fail(line, "a " + t[1].text + " element needs a layer of type " + std::to_string(shape->layerType));
    const std::string fields = shape->fields;
    // The kind is an operand too, hence the + 1: an instance has one field and needs two operands,
    // a background has ten and needs eleven. The check has to wait until the kind is known.
    Need(line, t, fields.size() + 1);
    std::vector<LayerField> record;
    for (size_t i = 0; i < fields.size(); ++i) {
        // t[0] is the directive and t[1] the kind, so field i is token i + 2.
        const std::string& v = t[i + 2].text;
        LayerField f;
        if (fields[i] == 's') {
            f.isText = true;
            f.text = v;
            if (v != "-") Intern(v);
        } else if (fields[i] == 'f') {
            const float x = RequireFloat(line, v, "float field");
            // The bits of the float are copied into the word as they are: 1.0 becomes 0x3F800000.
            // A cast would store the integer 1.
            memcpy(&f.word, &x, 4);
        } else {
            f.word = uint32_t(RequireInteger(line, v, INT32_MIN, UINT32_MAX, "integer field"));
        }
        record.push_back(f);
    }
    // The asset kinds may repeat, and each line adds a whole record to its list. A background
    // fills the layer's contents by itself, which is why a second one is refused. An instance adds
    // its single word, so the contents of a type 2 layer are a run of ids.
    if (shape->list >= 0) {
        layer.assets[shape->list].push_back(record);
    } else if (shape->layerType == 1) {
        if (!layer.contents.empty()) Fail(line, "a layer holds one background");
        layer.contents = record;
    } else {
        layer.contents.push_back(record[0]);
    }
}

// .tilemap TILESET WIDTH HEIGHT CELL...: the tile map of the last layer (type 4); the cells, as many
// as given, are written encoded.
void Assembler::LayerTilemap(int line, const std::vector<Token>& t) {
    Need(line, t, 3);
    LayerDef& layer = CurrentLayer(line, ".tilemap");
    if (layer.type != 4) Fail(line, ".tilemap needs a layer of type 4");
    // The contents are replaced, so a second .tilemap for the layer takes the place of the first.
    // The three words that follow are the tile set, the width and the height, in that order.
    layer.contents.clear();
    for (size_t i = 1; i <= 3; ++i)
        layer.contents.push_back({uint32_t(RequireInteger(line, t[i].text, INT32_MIN, INT32_MAX, "tile map field")), false, ""});
    std::vector<uint32_t> cells;
    // Cells are read as unsigned words, 0 to 0xFFFFFFFF, where the three fields above are signed.
    for (size_t i = 4; i < t.size(); ++i) cells.push_back(uint32_t(RequireInteger(line, t[i].text, 0, UINT32_MAX, "cell")));
    layer.cells = EncodeCells(cells);
}

// .event TYPE SUBTYPE CODE|-1: an event of the last object.
void Assembler::Event(int line, const std::vector<Token>& t) {
    Need(line, t, 3);
    if (m_objects.empty()) Fail(line, ".event outside an .object");
    // The type has to lie in 0 to 255, while the subtype may be any int32. The code stays text,
    // "-1" included, and its line number is stored with it.
    m_objects.back().events.push_back(
        {int32_t(RequireInteger(line, t[1].text, 0, 255, "event type")),
         int32_t(RequireInteger(line, t[2].text, INT32_MIN, INT32_MAX, "subtype")), t[3].text, line});
}

// .timeline NAME
void Assembler::TimeLine(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    if (t[1].text != "-") Intern(t[1].text);
    // The record starts without moments; the .moment lines after it fill the list until the next
    // .timeline.
    m_timeLines.push_back({t[1].text, {}});
}

// .moment STEP CODE|-1: a moment of the last time line.
void Assembler::Moment(int line, const std::vector<Token>& t) {
    Need(line, t, 2);
    if (m_timeLines.empty()) Fail(line, ".moment outside a .timeline");
    // The values stand in the order Event uses, with 0 in the place of the event type and the step
    // in that of the subtype.
    m_timeLines.back().moments.push_back(
        {0, int32_t(RequireInteger(line, t[1].text, INT32_MIN, INT32_MAX, "step")), t[2].text, line});
}

// .path NAME [smooth] [open] [precision=N]
void Assembler::Path(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    PathRecord path;
    path.name = t[1].text;
    // A path's name goes into the string table before its attributes are read, since it comes
    // first on the line.
    Intern(path.name);
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        if (a == "smooth")
            path.kind = 1;
        else if (a == "open")
            path.closed = 0;
        else if (a.rfind("precision=", 0) == 0)
            path.precision = int32_t(RequireInteger(line, a.substr(10), INT32_MIN, INT32_MAX, "precision"));
        else
            Fail(line, "unknown path attribute " + a);
    }
    m_paths.push_back(path);
}

// .point X Y SPEED: a control point of the last path.
void Assembler::Point(int line, const std::vector<Token>& t) {
    Need(line, t, 3);
    // Points are added to the path opened last, in the order of their lines, so the .path has to
    // come first.
    if (m_paths.empty()) Fail(line, ".point outside a .path");
    m_paths.back().points.push_back(
        {RequireFloat(line, t[1].text, "x"), RequireFloat(line, t[2].text, "y"), RequireFloat(line, t[3].text, "speed")});
}

// .tag KIND INDEX ["name"...]: the tags of one asset. KIND is an asset kind number or its name.
void Assembler::Tag(int line, const std::vector<Token>& t) {
    Need(line, t, 2);
    // A name's position in this table is the number of its asset kind: object is 0 and tileset 13.
    // The nullptr holds place 12 so that tileset stays at 13, and the search skips it because
    // comparing a string with a null pointer is undefined. Adding a name in the middle would
    // renumber those after it.
    static const char* const kKinds[] = {"object",    "sprite",         "sound",    "room",   "path",
                                         "script",    "font",           "timeline", "shader", "sequence",
                                         "animcurve", "particlesystem", nullptr,    "tileset"};
    TagRecord tag;
    // -1 means that no name matched yet. The operand is then read as a number from 0 to 255, which
    // also reaches kinds without a name here, such as 12.
    tag.kind = -1;
    for (size_t k = 0; k < std::size(kKinds); ++k)
        if (kKinds[k] != nullptr && t[1].text == kKinds[k]) tag.kind = int32_t(k);
    if (tag.kind < 0) tag.kind = int32_t(RequireInteger(line, t[1].text, 0, 255, "asset kind"));
    tag.index = int32_t(RequireInteger(line, t[2].text, INT32_MIN, INT32_MAX, "asset index"));
    // The names are optional: with just KIND and INDEX the record is kept with an empty name list.
    for (size_t i = 3; i < t.size(); ++i) {
        Intern(t[i].text);
        tag.names.push_back(t[i].text);
    }
    m_tags.push_back(tag);
    m_hasTags = true;
}

// .tagversion V: the TAGS version (default 1); either directive writes TAGS.
void Assembler::TagVersion(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    m_tagsVersion = uint32_t(RequireInteger(line, t[1].text, 0, UINT32_MAX, "version"));
    m_hasTags = true;
}

// .chunk TAG [W...]: an extra chunk after the others.
void Assembler::Chunk(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    // A chunk tag takes exactly four bytes, so a shorter or longer text can't be one.
    if (t[1].text.size() != 4) Fail(line, "a chunk tag has four characters");
    RawChunk chunk{t[1].text, {}};
    for (size_t i = 2; i < t.size(); ++i)
        chunk.words.push_back(uint32_t(RequireInteger(line, t[i].text, INT32_MIN, UINT32_MAX, "word")));
    m_rawChunks.push_back(chunk);
}

// .omit TAG: a standard chunk left out.
void Assembler::Omit(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    // Every name points into the strings, so they stay; patch their chunk instead.
    if (t[1].text == "STRG") Fail(line, "STRG cannot be omitted");
    // The tag is only noted here, so an .omit may stand before or after the directives that fill
    // the chunk.
    m_omitted.push_back(t[1].text);
}

// .patch / .patchdebug TARGET VALUE: a u32 written after layout.
void Assembler::PatchImage(int line, const std::vector<Token>& t) {
    Need(line, t, 2);
    // Target and value both stay text, since a target such as chunk.GEN8+4 has no offset before
    // the image is laid out. Patches are kept in the order of their lines, each with its line
    // number.
    Patch p{t[1].text, t[2].text, line};
    (t[0].text == ".patch" ? m_patches : m_debugPatches).push_back(p);
}

// .truncate N / .truncatedebug N: an image cut to N bytes.
void Assembler::Truncate(int line, const std::vector<Token>& t) {
    // There is one size for each image, so a later line replaces an earlier one for the same
    // image.
    Need(line, t, 1);
    (t[0].text == ".truncate" ? m_truncate : m_truncateDebug) =
        RequireInteger(line, t[1].text, 0, UINT32_MAX, "size");
}


namespace {

// The ':'-separated integers of an attribute's value (commas separate tokens).
std::vector<int64_t> IntegerList(int line, const std::string& value, int64_t lo, int64_t hi,
                                 const char* what) {
    // Splits at ':' and drops empty items, so 1::2 gives 1 and 2, and an empty value gives an
    // empty list. Callers that need a fixed count check size() on the result. The local called
    // comma holds the position of a ':'.
    std::vector<int64_t> out;
    size_t start = 0;
    while (start <= value.size()) {
        const size_t comma = value.find(':', start);
        const std::string item =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) out.push_back(RequireInteger(line, item, lo, hi, what));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

} // namespace

// .sound NAME [flags=F] [group=G] [index=I] [file=F] [gain=G] [duration=D]: a sound asset of the SOND
// chunk, in asset-index order (NAME "-": an absent record). Flags 101 (plain, in memory), group 0 and
// index 0 unless given; a file name is written only for flags 100.
void Assembler::Sound(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    SoundDef d;
    d.line = line;
    d.name = t[1].text;
    if (d.name != "-") Intern(d.name);
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        // The attributes of a sound all carry a value, so a bare word is refused at once.
        if (eq == std::string::npos) Fail(line, "unknown sound attribute " + a);
        const std::string key = a.substr(0, eq), value = a.substr(eq + 1);
        if (key == "flags") {
            d.flags = uint32_t(RequireInteger(line, value, 0, UINT32_MAX, "sound flags"));
        } else if (key == "group") {
            d.group = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "audio group"));
        } else if (key == "index") {
            d.indexInGroup = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "index in group"));
        } else if (key == "file") {
            d.file = value;
            // flags= may still follow on this line, so the file name is stored and interned
            // without a look at the flags.
            Intern(d.file);
        } else if (key == "gain" || key == "duration") {
            // gain and duration share a branch because both are reals; the key decides which field
            // is set.
            const std::optional<double> v = ParseReal(value);
            if (!v) Fail(line, "bad " + key + " " + value);
            (key == "gain" ? d.gain : d.duration) = float(*v);
        } else {
            Fail(line, "unknown sound attribute " + a);
        }
    }
    // A sound's asset index is its place in this list, so the order of the .sound lines matters,
    // absent records included.
    m_sounds.push_back(d);
}

// .audiogroup NAME: an audio group of the AGRP chunk, in id order (NAME "-": an absent record).
void Assembler::AudioGroup(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    if (t[1].text != "-") Intern(t[1].text);
    // An absent group is stored as "-" and still takes an id, so the groups after it keep theirs.
    m_audioGroups.push_back(t[1].text);
}

// .audio FILE: the next entry of the game data's AUDO table holds the file's bytes ("-": absent;
// "silence=N": a WAV image of N frames of 16-bit mono silence at 48 kHz, made here).
void Assembler::AudioEntry(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    AudioEntryDef d;
    const std::string& a = t[1].text;
    // An absent entry has no bytes but is pushed all the same, so the entries after it keep their
    // place in the table.
    d.absent = a == "-";
    std::string error;
    if (a.rfind("silence=", 0) == 0) {
        // The limit of 1 << 24 frames keeps the sizes below well inside 32 bits: 2 * 16777216 is
        // 33554432. Zero frames are refused.
        const uint32_t frames = uint32_t(RequireInteger(line, a.substr(8), 1, 1 << 24, "frames"));
        // Numbers in a RIFF file are little-endian, so the low byte goes first.
        auto u32 = [&d](uint32_t v) {
            for (int b = 0; b < 4; ++b) d.bytes.push_back(uint8_t(v >> (8 * b)));
        };
        // Copies four characters and leaves out the closing zero, so s must have at least four.
        auto tag = [&d](const char* s) { d.bytes.insert(d.bytes.end(), s, s + 4); };
        tag("RIFF");
        // The RIFF size leaves out its own eight-byte header. It counts 4 bytes for WAVE, 24 for
        // the fmt chunk, 8 for the data header and then the samples: 48000 frames, one second,
        // give 96036.
        u32(36 + 2 * frames);
        tag("WAVE");
        tag("fmt ");
        u32(16);
        // Two 16-bit fields share one word, with the format in the low half so that it comes first
        // in the file: bytes 01 00 01 00. The word for frame size and sample width below is packed
        // the same way.
        u32(1 | (1u << 16)); // PCM, one channel
        u32(48000);
        // Bytes per second: 48000 frames of two bytes.
        u32(96000);
        u32(2 | (16u << 16)); // two bytes a frame, 16 bits
        tag("data");
        u32(2 * frames);
        // Zero is silence for signed 16-bit samples. size_t(2) * frames matches the size written
        // in the data header.
        d.bytes.insert(d.bytes.end(), size_t(2) * frames, 0);
    } else if (!d.absent && !ReadFile(a, &d.bytes, &error)) {
        Fail(line, error);
    }
    m_audioEntries.push_back(std::move(d));
}

// .background NAME [attributes] (see QxGame.h)
void Assembler::Background(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    BackgroundDef d;
    d.line = line;
    d.name = t[1].text;
    if (d.name != "-") Intern(d.name);
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        // Reads A:B into two neighbouring slots of d.tile. tile=16:32 fills slots 0 and 1 and
        // border= slots 2 and 3; columns, frames, count and unnamed then take slots 4 to 7 one at
        // a time.
        auto pair = [&](int first, const char* what) {
            std::vector<int64_t> v = IntegerList(line, value, INT32_MIN, INT32_MAX, what);
            if (v.size() != 2) Fail(line, std::string(what) + " needs 2 values");
            d.tile[first] = int32_t(v[0]);
            d.tile[first + 1] = int32_t(v[1]);
        };
        if (a == "transparent") {
            d.transparent = 1;
        } else if (a == "smooth") {
            d.smooth = 1;
        } else if (a == "preload") {
            d.preload = 1;
        } else if (eq == std::string::npos) {
            // The three bare words are handled above, so a token without '=' is unknown at this
            // point, and the tests below can rely on a value part.
            Fail(line, "unknown background attribute " + a);
        } else if (key == "version") {
            d.version = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "version"));
        } else if (key == "entry") {
            d.entry = RequireInteger(line, value, -1, INT32_MAX, "entry");
        } else if (key == "tile") {
            pair(0, "tile");
        } else if (key == "border") {
            pair(2, "border");
        } else if (key == "columns") {
            d.tile[4] = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "columns"));
        } else if (key == "frames") {
            d.tile[5] = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "frames"));
        } else if (key == "count") {
            d.tile[6] = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "count"));
        } else if (key == "unnamed") {
            d.tile[7] = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "unnamed"));
        } else if (key == "frametime") {
            d.frameTime = uint64_t(RequireInteger(line, value, 0, INT64_MAX, "frame time"));
        } else if (key == "tiles") {
            for (int64_t v : IntegerList(line, value, INT32_MIN, INT32_MAX, "tiles")) d.tiles.push_back(int32_t(v));
            // The flag says that the table was given and is not to be made up of zeros. A second
            // tiles= on the line adds to the first.
            d.tilesGiven = true;
        } else {
            Fail(line, "unknown background attribute " + a);
        }
    }
    m_backgrounds.push_back(d);
}

// .sprite NAME W H [attributes] / .spriteempty (see QxGame.h)
void Assembler::Sprite(int line, const std::vector<Token>& t) {
    SpriteDef d;
    d.line = line;
    // An empty slot is stored before the operands are looked at, and takes an index like the other
    // sprites, so those after it are numbered as if it were one.
    if (t[0].text == ".spriteempty") {
        d.empty = true;
        m_sprites.push_back(d);
        return;
    }
    Need(line, t, 3);
    d.name = t[1].text;
    if (d.name != "-") Intern(d.name);
    d.width = int32_t(RequireInteger(line, t[2].text, INT32_MIN, INT32_MAX, "width"));
    d.height = int32_t(RequireInteger(line, t[3].text, INT32_MIN, INT32_MAX, "height"));
    for (size_t i = 4; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        // Reads a ':' list that must hold exactly n numbers, as in origin=8:8 with n = 2. The
        // upper limit is UINT32_MAX, so a word such as 0xFFFFFFFF passes, and the casts to int32_t
        // at the callers turn it into -1.
        auto fixed = [&](size_t n, const char* what) {
            std::vector<int64_t> v = IntegerList(line, value, INT32_MIN, UINT32_MAX, what);
            if (v.size() != n) Fail(line, std::string(what) + " needs " + std::to_string(n) + " values");
            return v;
        };
        // The lexer splits pages=W:H,W:H at its commas: the sizes after the first come as tokens of
        // their own.
        const bool morePages =
            eq == std::string::npos && !d.skeletonPages.empty() && a.find(':') != std::string::npos;
        // For pages=64:64,32:32 the first token stores a page, and that is what lets 32:32 be read
        // as a size here. Without a page before it the same token counts as unknown. The test must
        // come before the one for a missing '=', which would refuse it.
        if (morePages) {
            const std::vector<int64_t> wh = IntegerList(line, a, INT32_MIN, UINT32_MAX, "page size");
            if (wh.size() != 2) Fail(line, "pages needs W:H,...");
            d.skeletonPages.emplace_back(int32_t(wh[0]), int32_t(wh[1]));
        } else if (a == "legacylist") {
            d.legacyList = true;
        } else if (a == "smooth") {
            d.smooth = 1;
        } else if (eq == std::string::npos) {
            Fail(line, "unknown sprite attribute " + a);
        } else if (key == "version") {
            // -1 is accepted as well and asks for the legacy layout by number.
            d.version = int32_t(RequireInteger(line, value, -1, INT32_MAX, "version"));
        } else if (key == "kind") {
            d.kind = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "kind"));
        } else if (key == "origin") {
            const auto v = fixed(2, "origin");
            d.origin[0] = int32_t(v[0]);
            d.origin[1] = int32_t(v[1]);
        } else if (key == "bbox") {
            const auto v = fixed(4, "bbox");
            for (int k = 0; k < 4; ++k) d.box[k] = int32_t(v[size_t(k)]);
        } else if (key == "bboxmode") {
            d.bboxMode = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "bbox mode"));
        } else if (key == "maskkind") {
            d.maskKind = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "mask kind"));
        } else if (key == "transparent") {
            d.transparent = int32_t(RequireInteger(line, value, 0, 1, "transparent"));
        } else if (key == "preload") {
            d.preload = int32_t(RequireInteger(line, value, 0, 1, "preload"));
        } else if (key == "speed") {
            d.speed = RequireFloat(line, value, "speed");
        } else if (key == "speedtype") {
            d.speedType = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "speed type"));
        } else if (key == "kindword") {
            d.kindWord = uint32_t(RequireInteger(line, value, 0, UINT32_MAX, "kind word"));
            // 0 is a legal kind word, so a flag says that it was given and that no default is
            // wanted.
            d.kindWordGiven = true;
        } else if (key == "frames") {
            // -1 is allowed, for a frame without an entry. A second frames= adds to the list.
            for (int64_t f : IntegerList(line, value, -1, INT32_MAX, "frame entry"))
                d.frames.push_back(int32_t(f));
        } else if (key == "masks") {
            d.masks = int32_t(RequireInteger(line, value, 0, 4096, "mask count"));
        } else if (key == "maskfill") {
            d.maskFill = uint32_t(RequireInteger(line, value, 0, 255, "mask fill"));
        } else if (key == "sequence") {
            // speed, speed type, origin x, origin y
            const size_t comma = value.find(':');
            if (comma == std::string::npos) Fail(line, "sequence needs speed:type:x:y");
            // The speed is a real and the rest are integers, so the first item is split off before
            // IntegerList reads the others: 30:1:8:8 gives speed 30, speed type 1 and origin 8, 8.
            d.sequenceSpeed = RequireFloat(line, value.substr(0, comma), "sequence speed");
            const std::vector<int64_t> rest =
                IntegerList(line, value.substr(comma + 1), INT32_MIN, INT32_MAX, "sequence");
            if (rest.size() != 3) Fail(line, "sequence needs speed:type:x:y");
            d.sequenceSpeedType = int32_t(rest[0]);
            d.sequenceOrigin[0] = int32_t(rest[1]);
            d.sequenceOrigin[1] = int32_t(rest[2]);
            d.hasSequence = true;
        } else if (key == "vector") {
            std::string error;
            if (!ReadFile(value, &d.vectorBlock, &error)) Fail(line, error);
        } else if (key == "vectorbytes") {
            // The characters of the value are the bytes of the block; nothing is converted here.
            // As with vector=, the block replaces one given earlier on the line.
            d.vectorBlock.assign(value.begin(), value.end());
        } else if (key == "skeleton") {
            // The split is at the last ':', so the first path may contain colons of its own but
            // the second may not.
            const size_t colon = value.rfind(':');
            if (colon == std::string::npos) Fail(line, "skeleton needs FILE.json:FILE.atlas");
            // Pass 0 reads the part before the colon as the json text, pass 1 the part after it as
            // the atlas text. Either file failing to read ends the line.
            for (int part = 0; part < 2; ++part) {
                std::vector<uint8_t> bytes;
                std::string error;
                const std::string file = part == 0 ? value.substr(0, colon) : value.substr(colon + 1);
                if (!ReadFile(file, &bytes, &error)) Fail(line, error);
                (part == 0 ? d.skeletonJson : d.skeletonAtlas).assign(bytes.begin(), bytes.end());
            }
            d.hasSkeleton = true;
        } else if (key == "skeletonjson" || key == "skeletonatlas") {
            // The texts given inline (a quoted value) instead of as files.
            (key == "skeletonjson" ? d.skeletonJson : d.skeletonAtlas) = value;
            // One of the two texts is enough to mark the sprite as having a skeleton, so kind=2 is
            // then required.
            d.hasSkeleton = true;
        } else if (key == "skelimagedata") {
            // The image alone does not set hasSkeleton, so it does not bring in the check for
            // kind=2.
            d.skeletonImage = value;
        } else if (key == "skelimage") {
            std::vector<uint8_t> bytes;
            std::string error;
            if (!ReadFile(value, &bytes, &error)) Fail(line, error);
            d.skeletonImage.assign(bytes.begin(), bytes.end());
        } else if (key == "skelversion") {
            d.skeletonVersion = int32_t(RequireInteger(line, value, 0, INT32_MAX, "skeleton version"));
        } else if (key == "pages") {
            const std::vector<int64_t> wh = IntegerList(line, value, INT32_MIN, UINT32_MAX, "page size");
            if (wh.size() != 2) Fail(line, "pages needs W:H,...");
            d.skeletonPages.emplace_back(int32_t(wh[0]), int32_t(wh[1]));
        } else if (key == "nineslice") {
            const auto v = fixed(10, "nineslice");
            // L, T, R, B, ON and M0 to M4 make the ten numbers, stored in that order.
            for (int k = 0; k < 10; ++k) d.nineSlice[k] = int32_t(v[size_t(k)]);
            d.hasNineSlice = true;
        } else {
            Fail(line, "unknown sprite attribute " + a);
        }
    }
    // These checks wait for the end of the loop because the attributes may come in any order;
    // kind= can stand after skeleton=.
    if (d.hasSkeleton && d.kind != 2) Fail(line, "a skeleton needs kind=2");
    // With the check above this also means that a skeleton needs version 0 or higher, since kind 2
    // is refused for version -1.
    if (d.version == -1 && (d.hasSequence || d.hasNineSlice || d.kind != 0))
        Fail(line, "the legacy layout has no kind, sequence or nine-slice settings");
    // Kinds 1 and 3 are refused above for version -1, so vector data needs a versioned layout too.
    if (!d.vectorBlock.empty() && d.kind != 1 && d.kind != 3) Fail(line, "vector data needs kind 1 or 3");
    m_sprites.push_back(d);
}

// .font TABLENAME FAMILY SIZE [bold] [italic] [first=N] [last=N] [charset=N] [aa=N] [entry=I]
// [scale=X:Y] [ascenderoffset=N] [ascender=N] [spread=N] [lineheight=N]: a font of the FONT chunk
// (- for no name); its glyphs follow. .fontempty: an entry of offset 0.
void Assembler::Font(int line, const std::vector<Token>& t) {
    FontDef d;
    d.line = line;
    // The empty entry becomes the last font, so a .glyph straight after it is refused.
    if (t[0].text == ".fontempty") {
        d.empty = true;
        m_fonts.push_back(d);
        return;
    }
    Need(line, t, 3);
    d.tableName = t[1].text;
    d.family = t[2].text;
    if (d.tableName != "-") Intern(d.tableName);
    if (d.family != "-") Intern(d.family);
    d.size = RequireFloat(line, t[3].text, "size");
    for (size_t i = 4; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        // Serves the fields that take any int32. Those with a narrower range, such as charset with
        // 0 to 255, call RequireInteger themselves.
        auto integer = [&](const char* what) {
            return int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, what));
        };
        if (a == "bold") {
            d.bold = 1;
        } else if (a == "italic") {
            d.italic = 1;
        } else if (key == "first") {
            d.first = int32_t(RequireInteger(line, value, 0, 0xFFFF, "first"));
        } else if (key == "last") {
            d.last = integer("last");
        } else if (key == "charset") {
            d.charset = int32_t(RequireInteger(line, value, 0, 255, "charset"));
        } else if (key == "aa") {
            d.antialias = int32_t(RequireInteger(line, value, 0, 254, "antialias"));
        } else if (key == "entry") {
            d.entry = int32_t(RequireInteger(line, value, -1, INT32_MAX, "texture-page entry"));
        } else if (key == "scale") {
            const size_t colon = value.find(':');
            if (colon == std::string::npos) Fail(line, "scale needs X:Y");
            // The two scales are reals split at the first colon: scale=2:0.5 gives 2 and 0.5.
            d.scale[0] = RequireFloat(line, value.substr(0, colon), "scale");
            d.scale[1] = RequireFloat(line, value.substr(colon + 1), "scale");
        } else if (key == "ascenderoffset") {
            d.ascenderOffset = integer("ascender offset");
        } else if (key == "ascender") {
            d.ascender = integer("ascender");
        } else if (key == "spread") {
            d.spread = integer("spread");
        } else if (key == "lineheight") {
            d.lineHeight = integer("line height");
        } else {
            Fail(line, "unknown font attribute " + a);
        }
    }
    m_fonts.push_back(d);
}

// .glyph CODE X Y W H SHIFT OFFSET [yoffset=N] [kern=OTHER:AMOUNT:...]: a glyph of the last font, in
// the order given (the loader expects ascending codes).
void Assembler::Glyph(int line, const std::vector<Token>& t) {
    if (m_fonts.empty() || m_fonts.back().empty) Fail(line, ".glyph outside a .font");
    Need(line, t, 7);
    GlyphDef g;
    // The pointers stand in the order of the operands, so the loop can store token i + 1 in field
    // i. Changing the order of this list changes the syntax of the line.
    int32_t* fields[] = {&g.code, &g.x, &g.y, &g.w, &g.h, &g.shift, &g.offset};
    // The code is an unsigned 16-bit number, up to 65535. The other six fields are signed, from
    // -32768 to 32767, so offsets may be negative.
    for (size_t i = 0; i < 7; ++i)
        *fields[i] = int32_t(
            RequireInteger(line, t[i + 1].text, i == 0 ? 0 : -32768, i == 0 ? 0xFFFF : 32767, "glyph field"));
    for (size_t i = 8; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        if (key == "yoffset") {
            g.yoffset = int32_t(RequireInteger(line, value, -32768, 32767, "yoffset"));
        } else if (key == "kern") {
            const std::vector<int64_t> v = IntegerList(line, value, -32768, 32767, "kerning value");
            // The loop below reads v[k + 1], so an odd count has to be stopped first.
            // kern=65:-1:66:2 gives the pairs (65, -1) and (66, 2).
            if (v.size() % 2 != 0) Fail(line, "kern needs OTHER:AMOUNT pairs");
            for (size_t k = 0; k < v.size(); k += 2) g.kerning.emplace_back(int32_t(v[k]), int32_t(v[k + 1]));
        } else {
            Fail(line, "unknown glyph attribute " + a);
        }
    }
    m_fonts.back().glyphs.push_back(g);
}

// .shader NAME [kind=K] [vs=TEXT|vsfile=PATH] [fs=TEXT|fsfile=PATH] [attributes=A:B:...] [version=V]
// [blocks=S1:S2:S3:S4] / .shaderempty (see QxGame.h)
void Assembler::Shader(int line, const std::vector<Token>& t) {
    ShaderDef d;
    d.line = line;
    if (t[0].text == ".shaderempty") {
        d.empty = true;
        m_shaders.push_back(d);
        return;
    }
    Need(line, t, 1);
    d.name = t[1].text;
    if (d.name != "-") Intern(d.name);
    // Stores one shader source, either the value itself or the bytes of the file it names. given
    // is kept apart from the text, so that a source counts as given whatever it holds.
    auto source = [&](const std::string& value, bool fromFile, bool* given, std::string* text) {
        *given = true;
        if (!fromFile) {
            *text = value;
            return;
        }
        std::vector<uint8_t> bytes;
        std::string error;
        if (!ReadFile(value, &bytes, &error)) Fail(line, error);
        text->assign(bytes.begin(), bytes.end());
    };
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
        // Shader attributes all carry a value, so a bare word is refused before the keys are
        // compared.
        if (eq == std::string::npos) {
            Fail(line, "unknown shader attribute " + a);
        } else if (key == "kind") {
            d.kind = uint32_t(RequireInteger(line, value, 0, INT32_MAX, "kind"));
        } else if (key == "vs" || key == "vsfile") {
            source(value, key == "vsfile", &d.hasVertex, &d.vertex);
        } else if (key == "fs" || key == "fsfile") {
            source(value, key == "fsfile", &d.hasFragment, &d.fragment);
        } else if (key == "attributes") {
            // Splits at ':' and keeps the order. Unlike IntegerList it keeps empty items: A::B
            // gives three names, the middle one empty.
            size_t start = 0;
            while (start <= value.size()) {
                const size_t colon = value.find(':', start);
                d.attributes.push_back(
                    value.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
                if (colon == std::string::npos) break;
                start = colon + 1;
            }
        } else if (key == "version") {
            // A flag says that a version was given, because the number itself may be any int32, 0
            // and negative ones included.
            d.versioned = true;
            d.version = int32_t(RequireInteger(line, value, INT32_MIN, INT32_MAX, "version"));
        } else if (key == "blocks") {
            // Empty items are dropped before the count is checked, so a block without bytes has to
            // be written as 0, as in 0:0:64:0. A size may go up to 16777216.
            const std::vector<int64_t> v = IntegerList(line, value, 0, 1 << 24, "block size");
            if (v.size() != 4) Fail(line, "blocks needs 4 sizes");
            for (int k = 0; k < 4; ++k) d.blocks[k] = uint32_t(v[size_t(k)]);
        } else {
            Fail(line, "unknown shader attribute " + a);
        }
    }
    // Interning waits for the end of the loop, so the strings go in as vertex, fragment,
    // attributes whatever the order on the line, and a source replaced by a later vs= or fs= is
    // not added.
    if (d.hasVertex) Intern(d.vertex);
    if (d.hasFragment) Intern(d.fragment);
    for (const std::string& a : d.attributes) Intern(a);
    m_shaders.push_back(d);
}

// .psemitter NAME [attributes] (see QxGame.h): one PSEM record. Flags set a word to 1 (disabled clears
// the enabled word); KEY=A:B:... fills consecutive words from the key's first, reals as floats.
void Assembler::EmitterTemplate(int line, const std::vector<Token>& t) {
    Need(line, t, 1);
    EmitterTemplateDef d;
    d.line = line;
    d.name = t[1].text;
    Intern(d.name);
    // Gives the bits of a float as a word, because the record is held as 32-bit words: 1.0f gives
    // 0x3F800000 and 100.0f gives 0x42C80000.
    auto f32 = [](float v) {
        uint32_t bits = 0;
        memcpy(&bits, &v, 4);
        return bits;
    };
    // Defaults: enabled, a stream of one, delays and intervals in steps, no sprite, white opaque
    // colours, a life of 100 steps, unit scale and size, no death or step type.
    d.words[1] = 1;
    d.words[3] = f32(1.0f);
    d.words[7] = 1;
    d.words[10] = 1;
    d.words[18] = uint32_t(-1);
    for (size_t k : {24, 25, 26}) d.words[k] = 0xFFFFFFFFu;
    for (size_t k : {28, 29}) d.words[k] = f32(100.0f);
    for (size_t k : {30, 31, 32, 33, 34, 35}) d.words[k] = f32(1.0f);
    // Words 55 and 57 are the first values of death= and step=, the type numbers; -1 means none,
    // since 0 would be a template index.
    d.words[55] = uint32_t(-1);
    d.words[57] = uint32_t(-1);
    // A bare word and the record word it sets. The value is part of the row because disabled
    // writes 0 where the other flags write 1.
    struct Flag {
        const char* name;
        size_t word;
        uint32_t value;
    };
    static const Flag kFlags[] = {{"disabled", 1, 0},    {"relative", 4, 1}, {"animate", 21, 1},
                                  {"stretch", 22, 1},    {"random", 23, 1},  {"additive", 27, 1},
                                  {"angrelative", 54, 1}};
    // Value kinds per word of a key: f a float, i a 32-bit integer (unsigned words allowed).
    struct Key {
        const char* name;
        size_t word;
        // The length of this string is the number of values the key takes, and letter n gives the
        // type of the record word at word + n.
        const char* kinds;
    };
    // delay=2:4:1 sets words 5 and 6 to the floats 2 and 4, and word 7 to the integer 1. step=
    // reaches furthest, with words 57 and 58, the end of the record. The ranges of two keys must
    // not overlap, or the later one on the line would overwrite part of the earlier.
    static const Key kKeys[] = {{"mode", 2, "i"},
                                {"number", 3, "f"},
                                {"delay", 5, "ffi"},
                                {"interval", 8, "ffi"},
                                {"distribution", 11, "i"},
                                {"shape", 12, "i"},
                                {"region", 13, "ffff"},
                                {"sprite", 18, "i"},
                                {"pshape", 19, "i"},
                                {"frame", 20, "f"},
                                {"colours", 24, "iii"},
                                {"life", 28, "ff"},
                                {"scale", 30, "ff"},
                                {"size", 32, "ffff"},
                                {"sizeincr", 36, "ffff"},
                                {"speed", 40, "ffff"},
                                {"gravity", 44, "ff"},
                                {"direction", 46, "ffff"},
                                {"orientation", 50, "ffff"},
                                {"death", 55, "ii"},
                                {"step", 57, "ii"}};
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        const size_t eq = a.find('=');
        bool known = false;
        // A flag must come without '=' and a key with one, so a token can match in just one of the
        // two tables. known notes the match for the check after both loops.
        for (const Flag& flag : kFlags) {
            if (eq == std::string::npos && a == flag.name) {
                d.words[flag.word] = flag.value;
                known = true;
            }
        }
        const std::string key = a.substr(0, eq);
        for (const Key& k : kKeys) {
            if (eq == std::string::npos || key != k.name) continue;
            known = true;
            // The values stay text until they are counted, because the type of each depends on its
            // position in the key's list.
            std::vector<std::string> items;
            // The loop has no condition and ends at the item after the last ':', so there is at
            // least one item, and sprite=3 gives exactly one.
            for (size_t start = eq + 1;;) {
                const size_t colon = a.find(':', start);
                items.push_back(
                    a.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
                if (colon == std::string::npos) break;
                start = colon + 1;
            }
            if (items.size() != strlen(k.kinds))
                Fail(line, key + " needs " + std::to_string(strlen(k.kinds)) + " values");
            for (size_t n = 0; n < items.size(); ++n) {
                // An integer may be written signed or unsigned: -1 and 0xFFFFFFFF store the same
                // word, which suits both sprite=-1 and the colour words.
                d.words[k.word + n] =
                    k.kinds[n] == 'f'
                        ? f32(RequireFloat(line, items[n], k.name))
                        : uint32_t(RequireInteger(line, items[n], INT32_MIN, UINT32_MAX, k.name));
            }
        }
        if (!known) Fail(line, "unknown particle emitter attribute " + a);
    }
    m_emitterTemplates.push_back(d);
}

// .psystem NAME [x=X] [y=Y] [neweston] [global] TEMPLATE... / .psystemempty: one PSYS entry.
void Assembler::ParticleSystem(int line, const std::vector<Token>& t) {
    ParticleSystemDef d;
    // The empty entry is pushed like the others, so the particle systems after it keep their
    // index. Operands on the line are not read.
    if (t[0].text == ".psystemempty") {
        d.empty = true;
        m_particleSystems.push_back(d);
        return;
    }
    Need(line, t, 1);
    d.name = t[1].text;
    if (d.name != "-") Intern(d.name);
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i].text;
        // Attributes and template indices may be mixed on the line. A token that is not a known
        // word and does not start with x= or y= is read as an index, so a misspelt attribute is
        // refused as a bad integer. The indices keep their order.
        if (a == "neweston")
            d.drawOrder = 1;
        else if (a == "global")
            d.global = 1;
        else if (a.rfind("x=", 0) == 0)
            d.x = int32_t(RequireInteger(line, a.substr(2), INT32_MIN, INT32_MAX, "x origin"));
        else if (a.rfind("y=", 0) == 0)
            d.y = int32_t(RequireInteger(line, a.substr(2), INT32_MIN, INT32_MAX, "y origin"));
        else
            d.templates.push_back(int32_t(RequireInteger(line, a, INT32_MIN, INT32_MAX, "template index")));
    }
    m_particleSystems.push_back(d);
}

} // namespace qxgame::internal
