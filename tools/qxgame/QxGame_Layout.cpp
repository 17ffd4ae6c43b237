// The assembler's layout: the game image chunk by chunk in file order, the debug image, and the
// patches and cuts applied to both once every offset is known.
#include <algorithm>
#include <cstring>

#include "Files/Sprite/SkeletonText.h"
#include "qxgame/QxGame_Internal.h"

namespace qxgame::internal {

// Builds the two binary images in memory, starting each with a FORM header and appending chunks in
// file order to a little-endian byte buffer. A field whose value depends on later data is first
// written as zero, then overwritten once the target's offset is known. The writers share the
// offsets they record in member tables: string records are placed before anything is written, code
// offsets feed the reference chains, and texture-page fields are collected until those entries
// exist. Finish drives it all: it builds both images, applies the patches against the recorded
// offsets and cuts the images last.
class Bytes {
public:
    std::vector<uint8_t> data;
    uint32_t Size() const { return uint32_t(data.size()); }
    // Low byte first, whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) data.push_back(uint8_t(v >> (8 * i)));
    }
    // Overwrites four bytes that must already be in the buffer. It neither grows the data nor
    // checks the offset, so callers reserve the word with U32(0) first.
    void Put(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) data[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    // The float's bits are copied, not its value converted, so 1.0f is stored as 0x3F800000.
    void F32(float v) {
        uint32_t bits = 0;
        memcpy(&bits, &v, 4);
        U32(bits);
    }
    // Appends the bare characters, with neither a length nor a terminator. Callers that need those
    // add them themselves.
    void Text(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); }
    // Pads with zeros to a multiple of four counted from the start of the image, not from the
    // start of the chunk or record.
    void Align() {
        while (data.size() % 4 != 0) data.push_back(0);
    }
    // Starts a chunk; returns the offset of its size field.
    uint32_t BeginChunk(const std::string& tag) {
        // The size is unknown until the chunk's contents are written, so a zero holds its place
        // until EndChunk receives the returned offset.
        Text(tag);
        uint32_t at = Size();
        U32(0);
        return at;
    }
    // The size counts the payload alone, without the tag and the size word. With the size field at
    // 12 and the buffer ending at 80, the payload starts at 16 and 80 - 12 - 4 = 64 is stored.
    void EndChunk(uint32_t sizeField) { Put(sizeField, Size() - sizeField - 4); }
};

// ---------------------------------------------------------------------------------------------
// Helpers

bool Assembler::Omitted(const std::string& tag) const {
    // The tag must match exactly. PlaceStrings and BuildGame both ask this question, and their
    // answers have to agree for the string offsets to be right.
    for (const std::string& t : m_omitted)
        if (t == tag) return true;
    return false;
}

// One list is enough to bring in the chunk: keys without languages, or languages without keys,
// still produce LANG. PlaceStrings uses the same test to reserve its space.
bool Assembler::HasLanguages() const {
    return !m_langKeys.empty() || !m_languages.empty();
}

// The header word holding the room count, by header version.
uint32_t Assembler::RoomWord() const {
    // The index moves because newer headers hold more words before the room count. WriteGEN8 and
    // Gen8Words both take it from here, so the written header and the size reserved for it stay in
    // step.
    const int32_t V = m_headerVersion;
    return V <= 9 ? 25 : V == 10 ? 26 : V == 11 ? 28 : V == 12 ? 30 : V == 13 ? 31 : 32;
}

// The header's size in words: the room order, and from version 14 five u64 and the frame rate.
uint32_t Assembler::Gen8Words() const {
    // The 1 is the room count itself and the 11 is ten words of u64 values plus one for the frame
    // rate. Version 14 with three rooms gives 32 + 1 + 3 + 11 = 47 words, or 188 bytes.
    return RoomWord() + 1 + uint32_t(m_rooms.size()) + (m_headerVersion >= 14 ? 11 : 0);
}

// Skips the record's length word, so the result points at the first character. The text must have
// been interned before PlaceStrings ran, because the record offsets are fixed there.
uint32_t Assembler::TextOffset(const std::string& text) const {
    return m_stringRecords[m_stringIndex.at(text)] + 4;
}

// A lone dash means no text and becomes offset 0. An empty string is not treated that way: it is
// looked up and needs a string record like other texts.
uint32_t Assembler::OptionalText(const std::string& text) const {
    return text == "-" ? 0u : TextOffset(text);
}

// Unlike OptionalText, this maps the empty string to 0 as well. InternExtensionTexts leaves out
// the same two values, so looking them up here would find no record.
uint32_t Assembler::ExtensionText(const std::string& text) const {
    return text.empty() || text == "-" ? 0u : TextOffset(text);
}

// Meaningful once WriteCODE has placed the code's bytecode. Word 3 of a code whose bytecode starts
// at 1000 lies at 1012.
uint32_t Assembler::WordOffset(const Ref& ref) const {
    return m_codes[ref.code].bytecode + uint32_t(ref.word) * 4;
}

// Returns the position in declaration order, which is also the index the image stores. If two
// codes had the same name, the first would be found. An unknown name is reported against the given
// source line, and Fail must not return, as there is no index to give back.
size_t Assembler::CodeIndex(int line, const std::string& name) {
    for (size_t i = 0; i < m_codes.size(); ++i)
        if (m_codes[i].name == name) return i;
    Fail(line, "unknown code " + name);
}

// ---------------------------------------------------------------------------------------------
// The game image

std::vector<uint8_t> Assembler::BuildGame() {
    // The word after FORM holds the size of the whole image and stays zero until the last chunk is
    // written.
    Bytes out;
    out.Text("FORM");
    out.U32(0);
    // These texts must join the table before PlaceStrings, which fixes the number of strings and
    // the offset of each record. A text interned later would have no offset.
    InternExtensionTexts();
    PlaceStrings();
    // The order and the conditions of these three chunks must match the sums in PlaceStrings. A
    // chunk added before STRG without being counted there would shift every string and leave the
    // text offsets pointing at the wrong bytes.
    if (!Omitted("GEN8")) WriteGEN8(out);
    if (!Omitted("OPTN")) WriteOPTN(out);
    if (HasLanguages()) WriteLANG(out);
    // Written from the offsets already computed, and the chunks before it have used those offsets.
    // From here on chunks may take any size, since no string moves.
    WriteSTRG(out);
    // Scripts and the global-initialisation list come before the code, as in the files the runner
    // reads: function references bind to script names when the code is linked.
    if (!Omitted("SCPT")) WriteSCPT(out);
    if (!Omitted("GLOB")) WriteGLOB(out);
    // Start positions have to be settled before WriteCODE, which stores them in the code records.
    ResolveSharedCodes();
    if (!Omitted("CODE")) WriteCODE(out);
    // VARI and FUNC store the file offset of each item's first reference, so they follow CODE,
    // where the bytecode offsets are set.
    if (!Omitted("VARI")) WriteVARI(out);
    if (!Omitted("FUNC")) WriteFUNC(out);
    // The operands to link lie inside CODE, so without that chunk there is nothing to overwrite.
    // The pass changes existing words and adds no bytes.
    if (!Omitted("CODE")) WriteReferenceChains(out);
    if (!m_gameEnds.empty()) WriteMVEN(out);
    if (!m_features.empty()) WriteFEAT(out);
    if (!m_objects.empty()) WriteOBJT(out);
    if (!m_timeLines.empty()) WriteTMLN(out);
    if (!m_paths.empty()) WritePATH(out);
    if (!m_sounds.empty()) WriteSOND(out);
    if (!m_audioGroups.empty()) WriteAGRP(out);
    if (!m_backgrounds.empty()) WriteBGND(out);
    if (!m_emitterTemplates.empty()) WritePSEM(out);
    if (!m_particleSystems.empty()) WritePSYS(out);
    if (m_hasTags) WriteTAGS(out);
    if (!m_curves.empty()) WriteACRV(out);
    if (!m_sequences.empty()) WriteSEQN(out);
    if (!m_roomDefs.empty()) WriteROOM(out);
    if (!m_sprites.empty()) WriteSPRT(out);
    if (!m_fonts.empty()) WriteFONT(out);
    if (!m_shaders.empty()) WriteSHDR(out);
    // This chunk, like the backgrounds, sprites and fonts before it, refers to texture-page
    // entries that have no offset yet. The writers leave a zero and note the field's position with
    // the entry's index.
    if (m_hasEmbi) WriteEMBI(out);
    if (!m_pageEntries.empty()) WriteTPAG(out);
    // The texture-page entry fields of the records written before TPAG.
    for (const auto* fields : {&m_embiEntryFields, &m_spriteFrameFields, &m_fontEntryFields, &m_backgroundEntryFields}) {
        // Skipping empty lists also keeps the lookup below from adding a TPAG key with offset 0
        // when no such chunk was written. A list with fields implies the chunk exists, because
        // each index was checked against the entries.
        if (fields->empty()) continue;
        const uint32_t tpag = m_chunkOffsets["TPAG"];
        const uint32_t n = uint32_t(m_pageEntries.size());
        // Skips the count word, the offset list and the earlier 24-byte entries. With three
        // entries, a payload at 1000 and index 2, the field gets 1000 + 4 + 12 + 48 = 1064.
        // WriteTPAG must keep this layout.
        for (const auto& [field, entry] : *fields) out.Put(field, tpag + 4 + 4 * n + 24 * uint32_t(entry));
    }
    if (m_hasTgin) WriteTGIN(out);
    if (!m_pages.empty()) WriteTXTR(out);
    if (!m_extensions.empty()) WriteEXTN(out);
    if (!m_uiRoots.empty()) WriteUILR(out);
    // The sound data last, as in the files the runner reads: its sounds are registered before it.
    if (!m_audioEntries.empty()) WriteAUDO(out);
    // Raw chunks follow the generated ones in the order given, so they cannot move offsets that
    // are already stored.
    for (const RawChunk& chunk : m_rawChunks) WriteRawChunk(out, chunk);
    // The total leaves out the eight bytes of the FORM tag and this size word.
    out.Put(4, out.Size() - 8);
    return out.data;
}

// Extension texts join the string table ("-" is a null text).
void Assembler::InternExtensionTexts() {
    // Skips the two values that ExtensionText turns into offset 0, so they take up no room in the
    // table.
    auto internExt = [&](const std::string& text) {
        if (text != "-" && !text.empty()) Intern(text);
    };
    // Absent packages are not skipped here, so texts they hold still get string records although
    // WriteEXTN writes no package record for them.
    for (const ExtPackage& p : m_extensions) {
        for (const std::string* t : {&p.internal, &p.name, &p.version, &p.text}) internExt(*t);
        for (const ExtFile& f : p.files) {
            for (const std::string* t : {&f.file, &f.init, &f.final}) internExt(*t);
            for (const ExtFunction& fn : f.functions) {
                internExt(fn.name);
                internExt(fn.external);
            }
        }
        for (const ExtOption& o : p.options) {
            internExt(o.name);
            internExt(o.value);
        }
    }
}

// Where each string record will be: STRG follows GEN8 and OPTN, whose sizes are fixed.
void Assembler::PlaceStrings() {
    // 64 bytes are the sixteen fixed words of OPTN, and each constant adds two text offsets. A
    // change to WriteOPTN's layout has to be made here too.
    const uint32_t optnBytes = 64 + 8 * uint32_t(m_optionConstants.size());
    const uint32_t textCount = uint32_t(m_langKeys.size());
    // Three leading words and one offset per key, then for each language its name, its region and
    // one slot per key. WriteLANG fills every slot, even for a language with fewer texts, so this
    // sum holds.
    const uint32_t langBytes = 12 + 4 * textCount + uint32_t(m_languages.size()) * (8 + 4 * textCount);
    // Begins after the eight-byte FORM header. Each chunk then adds eight bytes for its tag and
    // size before its payload. Version 14 without rooms, no option constants and no languages
    // gives 8 + (8 + 176) + (8 + 64) + 8 = 272 as the start of the STRG payload.
    uint32_t strgData = 8;
    if (!Omitted("GEN8")) strgData += 8 + Gen8Words() * 4;
    if (!Omitted("OPTN")) strgData += 8 + optnBytes;
    if (HasLanguages()) strgData += 8 + langBytes;
    strgData += 8;
    m_stringRecords.clear();
    // The records start after the count and the offset list. With a payload at 272 and two
    // strings, the first record is at 272 + 4 + 8 = 284.
    uint32_t at = strgData + 4 + 4 * uint32_t(m_strings.size());
    for (const std::string& s : m_strings) {
        m_stringRecords.push_back(at);
        // A length word, the characters and a zero byte, rounded up to a word. "abc" takes 4 + 3 +
        // 1 = 8 bytes, while "abcd" needs 9 and takes 12. WriteSTRG pads the same way, and every
        // record starts on a word boundary, so both agree.
        at += (4 + uint32_t(s.size()) + 1 + 3) & ~3u;
    }
}

void Assembler::WriteGEN8(Bytes& out) {
    const int32_t V = m_headerVersion;
    const uint32_t roomWord = RoomWord();
    uint32_t field = out.BeginChunk("GEN8");
    m_chunkOffsets["GEN8"] = out.Size();
    // Words not assigned below are written as zero. The vector's length is the one PlaceStrings
    // counted, so fields are set by index and not appended.
    std::vector<uint32_t> w(Gen8Words(), 0);
    // The version sits above the low byte, which holds the debug value: version 17 with a debug
    // byte of 1 gives 0x1101.
    w[0] = (uint32_t(V) << 8) | m_debugByte;
    w[2] = m_hasConfig ? TextOffset(m_config) : 0;
    w[3] = m_lastInstanceId;
    w[5] = m_gameId;
    w[10] = m_hasProject ? TextOffset(m_project) : 0;
    w[15] = m_window[0];
    w[16] = m_window[1];
    w[17] = m_infoFlags;
    // Up to version 9 word 25 is the room count, so the display name has a place from version 10
    // on. Without one, the project's text offset is used again.
    if (V >= 10) w[25] = m_hasDisplay ? TextOffset(m_display) : w[10];
    // The room order; from version 14 five u64 follow, then the frame rate.
    w[roomWord] = uint32_t(m_rooms.size());
    // This list gives the order of the rooms and is separate from the room definitions that
    // WriteROOM writes.
    for (size_t i = 0; i < m_rooms.size(); ++i) w[roomWord + 1 + i] = m_rooms[i];
    // The frame rate is the last header word and its bits are copied unchanged. The ten words
    // before it, the five u64, stay zero.
    if (V >= 14) memcpy(&w.back(), &m_fps, 4);
    for (uint32_t v : w) out.U32(v);
    out.EndChunk(field);
}

void Assembler::WriteOPTN(Bytes& out) {
    uint32_t field = out.BeginChunk("OPTN");
    m_chunkOffsets["OPTN"] = out.Size();
    // Sixteen words, the 64 bytes PlaceStrings counts for this chunk.
    std::vector<uint32_t> w(16, 0);
    w[0] = 0xFFFFFFFFu; // negative marker: the current format
    w[1] = 2;
    // The 64-bit option set is split into two words, the low half first.
    w[2] = uint32_t(m_options);
    w[3] = uint32_t(m_options >> 32);
    w[15] = uint32_t(m_optionConstants.size());
    for (uint32_t v : w) out.U32(v);
    // Each constant is a pair of text offsets, so both its name and its value must be in the
    // string table, numbers included.
    for (const auto& [name, value] : m_optionConstants) {
        out.U32(TextOffset(name));
        out.U32(TextOffset(value));
    }
    out.EndChunk(field);
}

void Assembler::WriteLANG(Bytes& out) {
    const uint32_t textCount = uint32_t(m_langKeys.size());
    uint32_t field = out.BeginChunk("LANG");
    m_chunkOffsets["LANG"] = out.Size();
    out.U32(0);
    out.U32(uint32_t(m_languages.size()));
    out.U32(textCount);
    for (const std::string& k : m_langKeys) out.U32(TextOffset(k));
    for (const LanguageEntry& lang : m_languages) {
        out.U32(OptionalText(lang.name));
        out.U32(OptionalText(lang.region));
        // The slots line up with the keys by position. A missing text becomes 0 and texts beyond
        // the last key are dropped, so each language takes the size PlaceStrings counted.
        for (uint32_t i = 0; i < textCount; ++i)
            out.U32(i < lang.texts.size() ? OptionalText(lang.texts[i]) : 0u);
    }
    out.EndChunk(field);
}

void Assembler::WriteSTRG(Bytes& out) {
    uint32_t field = out.BeginChunk("STRG");
    m_chunkOffsets["STRG"] = out.Size();
    out.U32(uint32_t(m_strings.size()));
    // These offsets come from PlaceStrings and are not measured here. The records below must land
    // exactly on them, so string length, terminator and padding have to follow the same rule in
    // both methods.
    for (uint32_t at : m_stringRecords) out.U32(at);
    for (const std::string& s : m_strings) {
        // The length leaves out the zero byte that follows the characters.
        out.U32(uint32_t(s.size()));
        out.Text(s);
        out.data.push_back(0);
        out.Align();
    }
    out.EndChunk(field);
}

void Assembler::WriteSCPT(Bytes& out) {
    uint32_t field = out.BeginChunk("SCPT");
    // Offset of the payload, just after the chunk's size word. The record list starts four bytes
    // later, behind the count, so slot i is at data + 4 + 4 * i. Many of the writers below use
    // this pattern.
    const uint32_t data = out.Size();
    m_chunkOffsets["SCPT"] = data;
    out.U32(uint32_t(m_scripts.size()));
    for (size_t i = 0; i < m_scripts.size(); ++i) out.U32(0);
    for (size_t i = 0; i < m_scripts.size(); ++i) {
        const Script& s = m_scripts[i];
        const size_t code = CodeIndex(s.line, s.code);
        // Either the script or its code may carry the mark.
        const bool constructor = s.constructor || m_codes[code].constructor;
        // Kept in the order of m_scripts, so that a patch target naming a script finds its record
        // by the same index.
        m_scriptRecordOffsets.push_back(out.Size());
        out.Put(data + 4 + 4 * uint32_t(i), out.Size());
        out.U32(TextOffset(s.name));
        // The top bit marks a constructor and the rest is the code's index: code 5 becomes
        // 0x80000005 for a constructor and 5 otherwise.
        out.U32(uint32_t(code) | (constructor ? 0x80000000u : 0));
    }
    out.EndChunk(field);
}

void Assembler::WriteGLOB(Bytes& out) {
    uint32_t field = out.BeginChunk("GLOB");
    m_chunkOffsets["GLOB"] = out.Size();
    out.U32(uint32_t(m_globs.size()));
    // The list holds positions in the code table, not file offsets. The stored line is there for
    // the error message when a name is unknown.
    for (const auto& [name, line] : m_globs) out.U32(uint32_t(CodeIndex(line, name)));
    out.EndChunk(field);
}

// Shared codes resolve their parents and start offsets.
void Assembler::ResolveSharedCodes() {
    for (Code& c : m_codes) {
        if (!c.shares.empty()) {
            const Code& parent = m_codes[CodeIndex(c.line, c.shares)];
            // Sharing goes one level deep. WriteCODE copies the offset from the named parent in a
            // single pass, so a parent that is itself shared might not have its offset yet.
            if (!parent.shares.empty()) Fail(c.line, "a code shares a code that shares another");
            if (!c.startLabel.empty()) {
                // The bytecode that runs is the parent's, so the start label is looked up among
                // the parent's labels, not the sharing code's own.
                auto it = parent.labels.find(c.startLabel);
                if (it == parent.labels.end())
                    Fail(c.line, "unknown label " + c.startLabel + " of " + parent.name);
                c.start = it->second;
            }
        } else if (!c.startLabel.empty()) {
            // A code with its own bytecode looks in its own labels. A code without a start label
            // keeps the start value it already has.
            auto it = c.labels.find(c.startLabel);
            if (it == c.labels.end()) Fail(c.line, "unknown label " + c.startLabel);
            c.start = it->second;
        }
    }
}

// CODE: the record list, every code's bytecode, then the records (a shared code points at its
// parent's bytecode).
void Assembler::WriteCODE(Bytes& out) {
    uint32_t field = out.BeginChunk("CODE");
    const uint32_t data = out.Size();
    m_chunkOffsets["CODE"] = data;
    const uint32_t n = uint32_t(m_codes.size());
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) out.U32(0);
    // All bytecode goes out before the first record. The records can then take a parent's offset
    // even when the parent is declared after the code that shares it.
    for (Code& c : m_codes) {
        // A shared code adds no words of its own. Its offset and length are copied from the parent
        // in the loop below.
        if (!c.shares.empty()) continue;
        c.bytecode = out.Size();
        c.byteLength = int64_t(c.words.size()) * 4;
        for (uint32_t w : c.words) out.U32(w);
    }
    for (uint32_t i = 0; i < n; ++i) {
        Code& c = m_codes[i];
        if (!c.shares.empty()) {
            const Code& parent = m_codes[CodeIndex(c.line, c.shares)];
            c.bytecode = parent.bytecode;
            c.byteLength = parent.byteLength;
        }
        // The record's offset is remembered for patch targets and is also the base of the relative
        // bytecode offset below.
        c.entry = out.Size();
        out.Put(data + 4 + 4 * i, c.entry);
        out.U32(TextOffset(c.name));
        // A length given explicitly replaces the measured one in the record. The number of
        // bytecode words written does not change.
        out.U32(uint32_t(c.length ? *c.length : c.byteLength));
        // One word holds three values: locals in the low 16 bits, arguments from bit 16 and flags
        // from bit 29. Two locals and one argument give 0x00010002. Nothing is masked, so a value
        // too wide for its field would spill into the next.
        out.U32(c.locals | (c.args << 16) | (c.flags << 29));
        // The offset is relative to this word itself, 12 bytes into the record. Bytecode at 1000
        // and a record at 1200 give 1000 - 1212 = -212, stored in two's complement. It is negative
        // because the bytecode comes before the records.
        out.U32(uint32_t(int64_t(c.bytecode) - int64_t(c.entry + 12)));
        out.U32(uint32_t(c.start));
    }
    out.EndChunk(field);
}

void Assembler::WriteVARI(Bytes& out) {
    uint32_t field = out.BeginChunk("VARI");
    m_chunkOffsets["VARI"] = out.Size();
    uint32_t counts[3] = {0, 0, 0};
    if (m_varCountsGiven) {
        // Counts given in the source are written as they are, even if they differ from the records
        // that follow.
        memcpy(counts, m_varCounts, sizeof counts);
    } else {
        // Variables of instance type -5 are counted in the first word, all others in the second.
        // The third word stays zero here.
        for (const VarRecord& v : m_vars) ++counts[v.instanceType == -5 ? 0 : 1];
    }
    for (uint32_t c : counts) out.U32(c);
    for (const VarRecord& v : m_vars) {
        // Follows the order of m_vars, which ResolveTarget relies on to find a variable's record
        // by index.
        m_varRecordOffsets.push_back(out.Size());
        out.U32(TextOffset(v.name));
        out.U32(uint32_t(v.instanceType));
        out.U32(uint32_t(v.id));
        out.U32(uint32_t(v.refs.size()));
        // The head of the reference chain: the offset of the first instruction that uses the
        // variable. The count above tells how many links to follow, and an unused variable stores
        // 0.
        out.U32(v.refs.empty() ? 0 : WordOffset(v.refs[0]));
    }
    out.EndChunk(field);
}

void Assembler::WriteFUNC(Bytes& out) {
    uint32_t field = out.BeginChunk("FUNC");
    m_chunkOffsets["FUNC"] = out.Size();
    out.U32(uint32_t(m_funcs.size()));
    for (const FuncRecord& f : m_funcs) {
        m_funcRecordOffsets.push_back(out.Size());
        out.U32(TextOffset(f.name));
        out.U32(uint32_t(f.refs.size()));
        // For functions the stored offset is that of the operand word itself, whereas variables
        // store the instruction before the operand. WriteReferenceChains follows the same
        // difference.
        out.U32(f.refs.empty() ? 0 : WordOffset(f.refs[0]));
    }
    out.EndChunk(field);
}

// Reference chains: each variable operand holds the byte distance from its instruction to the next
// referencing instruction, each function operand the distance to the next operand.
void Assembler::WriteReferenceChains(Bytes& out) {
    for (const VarRecord& v : m_vars) {
        for (size_t i = 0; i < v.refs.size(); ++i) {
            const uint32_t here = WordOffset(v.refs[i]);
            // The last reference gets 0. Instructions at 1000, 1024 and 1060 hold 24, 36 and 0.
            const uint32_t distance = i + 1 < v.refs.size() ? WordOffset(v.refs[i + 1]) - here : 0;
            // The operand is the word after the referencing instruction. It is taken by reference,
            // so the code's own words are updated together with the image.
            uint32_t& operand = m_codes[v.refs[i].code].words[v.refs[i].word + 1];
            // The top four bits of the operand belong to the instruction and are kept. The
            // distance takes the low 28: 0xA0000000 with a distance of 24 becomes 0xA0000018.
            operand = (operand & 0xF0000000u) | (distance & 0x0FFFFFFF);
            out.Put(here + 4, operand);
        }
    }
    for (const FuncRecord& f : m_funcs) {
        for (size_t i = 0; i < f.refs.size(); ++i) {
            const uint32_t here = WordOffset(f.refs[i]);
            const uint32_t distance = i + 1 < f.refs.size() ? WordOffset(f.refs[i + 1]) - here : 0;
            // A function operand is replaced as a whole, with no bits kept. The change is made in
            // the image and not in the stored code words.
            out.Put(here, distance);
        }
    }
}

void Assembler::WriteMVEN(Bytes& out) {
    uint32_t field = out.BeginChunk("MVEN");
    m_chunkOffsets["MVEN"] = out.Size();
    out.U32(uint32_t(m_gameEnds.size()));
    // Code indexes again, as in the GLOB list, with the source line used to report an unknown
    // name.
    for (const auto& [name, line] : m_gameEnds) out.U32(uint32_t(CodeIndex(line, name)));
    out.EndChunk(field);
}

void Assembler::WriteFEAT(Bytes& out) {
    uint32_t field = out.BeginChunk("FEAT");
    m_chunkOffsets["FEAT"] = out.Size();
    out.U32(uint32_t(m_features.size()));
    // A dash takes a slot with offset 0, so the entries after it keep their positions.
    for (const std::string& f : m_features) out.U32(OptionalText(f));
    out.EndChunk(field);
}

// An action record of 36 bytes whose code index sits at +32.
void Assembler::WriteAction(Bytes& out, const EventCode& e) {
    // Eight zero words fill the first 32 bytes, which puts the code index at +32. Callers store
    // the record's offset themselves, just before calling.
    for (int k = 0; k < 8; ++k) out.U32(0);
    // The text "-1" means no code and is written as 0xFFFFFFFF, without a lookup.
    out.U32(e.code == "-1" ? uint32_t(-1) : uint32_t(CodeIndex(e.line, e.code)));
}

// OBJT: the record list, then per object its record in the header version's layout, its event table,
// the lists of each type and the event records {subtype, 0, action offset}, each followed by its
// action record.
void Assembler::WriteOBJT(Bytes& out) {
    const int32_t V = m_headerVersion;
    uint32_t field = out.BeginChunk("OBJT");
    const uint32_t data = out.Size();
    m_chunkOffsets["OBJT"] = data;
    out.U32(uint32_t(m_objects.size()));
    for (size_t i = 0; i < m_objects.size(); ++i) out.U32(0);
    for (size_t i = 0; i < m_objects.size(); ++i) {
        const ObjectRecord& o = m_objects[i];
        // Records vary in length with version, points and events, so each list slot is filled when
        // its record begins.
        out.Put(data + 4 + 4 * uint32_t(i), out.Size());
        const uint32_t fields[] = {
            OptionalText(o.name), uint32_t(o.sprite), o.visible, o.managed, o.solid, 0, o.persistent,
            uint32_t(o.parent),   uint32_t(-1)};
        for (uint32_t f : fields) out.U32(f);
        // Headers before version 6 have no physics block, and their event table follows the nine
        // common words directly.
        if (V >= 6) {
            out.U32(o.usesPhysics);
            out.U32(o.sensor);
            out.U32(uint32_t(o.shape));
            out.F32(o.density);
            out.F32(o.restitution);
            out.U32(uint32_t(o.group));
            out.F32(o.linearDamping);
            out.F32(o.angularDamping);
            // The points are stored as a flat run of coordinates, so the count is half the number
            // of floats: eight floats make four points.
            out.U32(uint32_t(o.points.size() / 2));
            // These three words go between the point count and the points. A reader must know the
            // header version to find where the points begin.
            if (V >= 9) {
                out.F32(o.friction);
                out.U32(o.awake);
                out.U32(o.kinematic);
            }
            for (float p : o.points) out.F32(p);
        }
        int32_t types = 0;
        // The table reaches up to the highest type in use. Events of types 0 and 3 make a table of
        // four, and an object without events writes a count of 0.
        for (const EventCode& e : o.events) types = std::max(types, e.type + 1);
        const uint32_t table = out.Size();
        out.U32(uint32_t(types));
        for (int32_t type = 0; type < types; ++type) out.U32(0);
        for (int32_t type = 0; type < types; ++type) {
            // A type without events still gets a real offset, which leads to a list with a count
            // of 0.
            out.Put(table + 4 + 4 * uint32_t(type), out.Size());
            uint32_t count = 0;
            for (const EventCode& e : o.events) count += e.type == type ? 1 : 0;
            const uint32_t list = out.Size();
            out.U32(count);
            for (uint32_t k = 0; k < count; ++k) out.U32(0);
            uint32_t k = 0;
            for (const EventCode& e : o.events) {
                // The events are scanned once per type, so they are grouped by type and keep their
                // given order within it.
                if (e.type != type) continue;
                out.Put(list + 4 + 4 * k++, out.Size());
                out.U32(uint32_t(e.subtype));
                out.U32(0);
                // The action record starts right after this word. When the word lies at 500, it
                // holds 504.
                out.U32(out.Size() + 4);
                WriteAction(out, e);
            }
        }
    }
    out.EndChunk(field);
}

// TMLN: the record list, then per time line {name, M, M x {step, event offset}} and the event records
// {0, action offset}, each followed by its action record.
void Assembler::WriteTMLN(Bytes& out) {
    uint32_t field = out.BeginChunk("TMLN");
    const uint32_t data = out.Size();
    m_chunkOffsets["TMLN"] = data;
    out.U32(uint32_t(m_timeLines.size()));
    for (size_t i = 0; i < m_timeLines.size(); ++i) out.U32(0);
    for (size_t i = 0; i < m_timeLines.size(); ++i) {
        const TimeLineRecord& tl = m_timeLines[i];
        out.Put(data + 4 + 4 * uint32_t(i), out.Size());
        out.U32(OptionalText(tl.name));
        out.U32(uint32_t(tl.moments.size()));
        // The pairs are written first with their event offsets at zero. Their size is fixed, so
        // the second word of pair k is later found at pairs + 8 * k + 4.
        const uint32_t pairs = out.Size();
        for (const EventCode& m : tl.moments) {
            // The event's subtype field carries the step of the moment.
            out.U32(uint32_t(m.subtype));
            out.U32(0);
        }
        for (size_t k = 0; k < tl.moments.size(); ++k) {
            out.Put(pairs + 8 * uint32_t(k) + 4, out.Size());
            out.U32(0);
            // Points just past itself, at the action record that WriteAction appends next.
            out.U32(out.Size() + 4);
            WriteAction(out, tl.moments[k]);
        }
    }
    out.EndChunk(field);
}

// PATH: the record list, then per path {name, kind, closed, precision, n, n x {x, y, speed}}.
void Assembler::WritePATH(Bytes& out) {
    uint32_t field = out.BeginChunk("PATH");
    const uint32_t data = out.Size();
    m_chunkOffsets["PATH"] = data;
    out.U32(uint32_t(m_paths.size()));
    for (size_t i = 0; i < m_paths.size(); ++i) out.U32(0);
    // Copies the float's bits into a word, as the point coordinates and speeds are stored
    // unconverted.
    auto f32 = [&](float v) {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        out.U32(bits);
    };
    for (size_t i = 0; i < m_paths.size(); ++i) {
        const PathRecord& p = m_paths[i];
        out.Put(data + 4 + 4 * uint32_t(i), out.Size());
        out.U32(TextOffset(p.name));
        out.U32(uint32_t(p.kind));
        out.U32(p.closed);
        out.U32(uint32_t(p.precision));
        out.U32(uint32_t(p.points.size()));
        for (const auto& point : p.points)
            for (float v : point) f32(v);
    }
    out.EndChunk(field);
}

// TAGS: version, the tag names (each once, in the order first given), the asset records
// {key = kind << 24 | index & 0xFFFFFF, k, k name offsets}; names point at the string table's texts.
void Assembler::WriteTAGS(Bytes& out) {
    uint32_t field = out.BeginChunk("TAGS");
    m_chunkOffsets["TAGS"] = out.Size();
    // The names are gathered first because their count and list come before the asset records. The
    // search is linear, and a name shared by several assets is listed once.
    std::vector<std::string> names;
    for (const TagRecord& tag : m_tags)
        for (const std::string& name : tag.names)
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    out.U32(m_tagsVersion);
    out.U32(uint32_t(names.size()));
    for (const std::string& name : names) out.U32(TextOffset(name));
    out.U32(uint32_t(m_tags.size()));
    const uint32_t list = out.Size();
    // The count was already written, so the list starts at the first slot and no extra word is
    // skipped below.
    for (size_t i = 0; i < m_tags.size(); ++i) out.U32(0);
    for (size_t i = 0; i < m_tags.size(); ++i) {
        const TagRecord& tag = m_tags[i];
        out.Put(list + 4 * uint32_t(i), out.Size());
        // Kind 2 with index 5 gives 0x02000005. The mask drops the index's upper byte so that it
        // cannot change the kind.
        out.U32((uint32_t(tag.kind) << 24) | (uint32_t(tag.index) & 0xFFFFFFu));
        out.U32(uint32_t(tag.names.size()));
        for (const std::string& name : tag.names) out.U32(TextOffset(name));
    }
    out.EndChunk(field);
}

// SOND: the record list (0 for an absent record), then per sound its 40-byte record {name, flags, 0,
// file name (flags 100 only), 0, gain, 0, group, index in group, duration}.
void Assembler::WriteSOND(Bytes& out) {
    uint32_t field = out.BeginChunk("SOND");
    const uint32_t data = out.Size();
    m_chunkOffsets["SOND"] = data;
    out.U32(uint32_t(m_sounds.size()));
    for (size_t i = 0; i < m_sounds.size(); ++i) out.U32(0);
    for (size_t i = 0; i < m_sounds.size(); ++i) {
        const SoundDef& d = m_sounds[i];
        // An absent sound keeps its zero slot. The later sounds therefore keep their indexes.
        if (d.name == "-") continue;
        out.Put(data + 4 + 4 * uint32_t(i), out.Size());
        out.U32(TextOffset(d.name));
        out.U32(d.flags);
        out.U32(0);
        // The file name is stored for a flags value of exactly 100. A file given with other flags
        // is ignored here.
        out.U32(d.flags == 100 && !d.file.empty() ? TextOffset(d.file) : 0);
        out.U32(0);
        out.F32(d.gain);
        out.U32(0);
        out.U32(uint32_t(d.group));
        out.U32(uint32_t(d.indexInGroup));
        out.F32(d.duration);
    }
    out.EndChunk(field);
}

// AGRP: the record list (0 for an absent record), then per group the offset of its name.
void Assembler::WriteAGRP(Bytes& out) {
    uint32_t field = out.BeginChunk("AGRP");
    const uint32_t data = out.Size();
    out.U32(uint32_t(m_audioGroups.size()));
    for (size_t i = 0; i < m_audioGroups.size(); ++i) out.U32(0);
    for (size_t i = 0; i < m_audioGroups.size(); ++i) {
        // A dash leaves the slot at zero but still uses up a group number, so later groups are not
        // renumbered.
        if (m_audioGroups[i] == "-") continue;
        out.Put(data + 4 + 4 * uint32_t(i), out.Size());
        out.U32(TextOffset(m_audioGroups[i]));
    }
    out.EndChunk(field);
}

// AUDO: the entry list (0 for an absent entry), then each entry {byte length, the bytes}, word aligned.
void Assembler::WriteAUDO(Bytes& out) {
    uint32_t field = out.BeginChunk("AUDO");
    const uint32_t data = out.Size();
    out.U32(uint32_t(m_audioEntries.size()));
    for (size_t i = 0; i < m_audioEntries.size(); ++i) out.U32(0);
    for (size_t i = 0; i < m_audioEntries.size(); ++i) {
        const AudioEntryDef& d = m_audioEntries[i];
        // An absent entry has no length or data, just its zero slot in the list.
        if (d.absent) continue;
        out.Put(data + 4 + 4 * uint32_t(i), out.Size());
        // The true byte length is stored and the padding comes afterwards. Five bytes of sound
        // store a length of 5 and are followed by three zero bytes.
        out.U32(uint32_t(d.bytes.size()));
        out.data.insert(out.data.end(), d.bytes.begin(), d.bytes.end());
        out.Align();
    }
    out.EndChunk(field);
}

// BGND: the record list, then per background {name, transparent, smooth, preload, page entry, version}
// and from version 2 {tile width, tile height, border x, border y, columns, frames per tile, tile
// count, unnamed, frame time (u64), frames x count tile words}.
void Assembler::WriteBGND(Bytes& out) {
    uint32_t field = out.BeginChunk("BGND");
    const uint32_t data = out.Size();
    m_chunkOffsets["BGND"] = data;
    out.U32(uint32_t(m_backgrounds.size()));
    for (size_t i = 0; i < m_backgrounds.size(); ++i) out.U32(0);
    for (size_t i = 0; i < m_backgrounds.size(); ++i) {
        const BackgroundDef& b = m_backgrounds[i];
        out.Put(data + 4 + 4 * uint32_t(i), out.Size());
        out.U32(b.name == "-" ? 0 : TextOffset(b.name));
        out.U32(uint32_t(b.transparent));
        out.U32(uint32_t(b.smooth));
        out.U32(uint32_t(b.preload));
        // A negative index means no texture-page entry, and the field stays 0. An index past the
        // end is refused here, because the later pass that fills the field does no check.
        if (b.entry >= 0) {
            if (size_t(b.entry) >= m_pageEntries.size()) Fail(b.line, "no texture-page entry " + std::to_string(b.entry));
            // Taken just before the zero is appended, so the current size is the offset of that
            // very word.
            m_backgroundEntryFields.emplace_back(out.Size(), size_t(b.entry));
        }
        out.U32(0);
        out.U32(uint32_t(b.version));
        if (b.version < 2) continue;
        for (int32_t v : b.tile) out.U32(uint32_t(v));
        // The 64-bit frame time is written as two words, the low half first.
        out.U32(uint32_t(b.frameTime & 0xFFFFFFFFu));
        out.U32(uint32_t(b.frameTime >> 32));
        // The number of tile words is frames per tile times tile count, with negative values taken
        // as 0. Two frames and ten tiles need 20 words. The product is 64-bit, so large counts do
        // not overflow it.
        const int64_t words = int64_t(b.tile[5] < 0 ? 0 : b.tile[5]) * int64_t(b.tile[6] < 0 ? 0 : b.tile[6]);
        // The count above decides how many words are written, not the list given. A short or
        // missing list is filled with zeros and surplus words are left out.
        for (int64_t k = 0; k < words; ++k)
            out.U32(b.tilesGiven && size_t(k) < b.tiles.size() ? uint32_t(b.tiles[size_t(k)]) : 0);
    }
    out.EndChunk(field);
}

// PSEM: version 1, the record list, then each 236-byte record with its name's text offset first.
void Assembler::WritePSEM(Bytes& out) {
    uint32_t field = out.BeginChunk("PSEM");
    const uint32_t data = out.Size();
    m_chunkOffsets["PSEM"] = data;
    out.U32(1);
    out.U32(uint32_t(m_emitterTemplates.size()));
    for (size_t i = 0; i < m_emitterTemplates.size(); ++i) out.U32(0);
    for (size_t i = 0; i < m_emitterTemplates.size(); ++i) {
        const EmitterTemplateDef& d = m_emitterTemplates[i];
        // Eight bytes are skipped here instead of four, because the version word comes before the
        // count.
        out.Put(data + 8 + 4 * uint32_t(i), out.Size());
        out.U32(TextOffset(d.name));
        // Starts at 1 because word 0 is the name. The name's offset was written just above in
        // place of the stored word.
        for (size_t k = 1; k < kEmitterRecordWords; ++k) out.U32(d.words[k]);
    }
    out.EndChunk(field);
}

// PSYS: version 1, the record list (0 for an empty entry), then per system {name, x, y, draw order,
// global space, template count, template indexes}.
void Assembler::WritePSYS(Bytes& out) {
    uint32_t field = out.BeginChunk("PSYS");
    const uint32_t data = out.Size();
    m_chunkOffsets["PSYS"] = data;
    out.U32(1);
    out.U32(uint32_t(m_particleSystems.size()));
    for (size_t i = 0; i < m_particleSystems.size(); ++i) out.U32(0);
    for (size_t i = 0; i < m_particleSystems.size(); ++i) {
        const ParticleSystemDef& d = m_particleSystems[i];
        // The slot stays zero, so the systems after it keep their indexes.
        if (d.empty) continue;
        out.Put(data + 8 + 4 * uint32_t(i), out.Size());
        out.U32(d.name == "-" ? 0 : TextOffset(d.name));
        out.U32(uint32_t(d.x));
        out.U32(uint32_t(d.y));
        out.U32(uint32_t(d.drawOrder));
        out.U32(d.global);
        out.U32(uint32_t(d.templates.size()));
        // Positions in the emitter template list, not file offsets.
        for (int32_t index : d.templates) out.U32(uint32_t(index));
    }
    out.EndChunk(field);
}

// ROOM: the record list, then per room its 100-byte record followed by its lists: no backgrounds, its
// view records (56 bytes), its instance records (48 bytes), no tiles, its creation order (record
// version 4 and later), its layers (when it has any) and its list of sequences (record version 3 and
// later, when given: the count and the sequence indices).
void Assembler::WriteROOM(Bytes& out) {
    uint32_t field = out.BeginChunk("ROOM");
    const uint32_t data = out.Size();
    m_chunkOffsets["ROOM"] = data;
    out.U32(uint32_t(m_roomDefs.size()));
    for (size_t i = 0; i < m_roomDefs.size(); ++i) out.U32(0);
    auto f32 = [&](float v) {
        uint32_t bits = 0;
        memcpy(&bits, &v, 4);
        out.U32(bits);
    };
    // Codes are stored by index, and "-1" stands for none. The line of the room or the instance is
    // passed on for the error message.
    auto code = [&](int line, const std::string& name) {
        return name == "-1" ? uint32_t(-1) : uint32_t(CodeIndex(line, name));
    };
    for (size_t i = 0; i < m_roomDefs.size(); ++i) {
        const RoomDef& r = m_roomDefs[i];
        if (r.empty) continue; // the entry stays 0
        out.Put(data + 4 + 4 * uint32_t(i), out.Size());
        // The offsets filled in below are counted from here. The ten words up to the flags take 40
        // bytes, so the five list offsets are at +40 to +56, the layers at +92 and the sequences
        // at +96.
        const uint32_t record = out.Size();
        out.U32(TextOffset(r.name)); // never "-": .room refuses a nameless room
        out.U32(OptionalText(r.caption));
        out.U32(uint32_t(r.width));
        out.U32(uint32_t(r.height));
        out.U32(uint32_t(r.speed));
        out.U32(uint32_t(r.persistent));
        out.U32(0);
        out.U32(0);
        out.U32(code(r.line, r.code));
        out.U32(r.flags);
        for (int k = 0; k < 5; ++k) out.U32(0); // the five list offsets, filled in below
        out.U32(uint32_t(r.physics));
        for (int k = 0; k < 4; ++k) out.U32(0);
        f32(r.gravityX);
        f32(r.gravityY);
        f32(r.pixelsToMetres);
        out.U32(0); // layers
        out.U32(0); // sequences
        // Backgrounds: none.
        out.Put(record + 40, out.Size());
        // The list is empty, but its offset is still set and leads to a count of 0.
        out.U32(0);
        // Views.
        out.Put(record + 44, out.Size());
        // Marks the count word of the current list. The same variable serves the views first and
        // then the instances.
        uint32_t list = out.Size();
        out.U32(uint32_t(r.views.size()));
        for (size_t k = 0; k < r.views.size(); ++k) out.U32(0);
        for (size_t k = 0; k < r.views.size(); ++k) {
            out.Put(list + 4 + 4 * uint32_t(k), out.Size());
            for (int32_t v : r.views[k]) out.U32(uint32_t(v));
        }
        // Instances.
        out.Put(record + 48, out.Size());
        // Taken afresh after the views, whose records moved the end of the buffer.
        list = out.Size();
        out.U32(uint32_t(r.instances.size()));
        for (size_t k = 0; k < r.instances.size(); ++k) out.U32(0);
        for (size_t k = 0; k < r.instances.size(); ++k) {
            const RoomInstanceDef& d = r.instances[k];
            out.Put(list + 4 + 4 * uint32_t(k), out.Size());
            out.U32(uint32_t(d.x));
            out.U32(uint32_t(d.y));
            out.U32(uint32_t(d.object));
            out.U32(uint32_t(d.id));
            out.U32(code(d.line, d.code));
            f32(d.xscale);
            f32(d.yscale);
            f32(d.speed);
            out.U32(uint32_t(d.index));
            out.U32(d.colour);
            f32(d.angle);
            out.U32(code(d.line, d.preCode));
        }
        // Tiles: none.
        out.Put(record + 52, out.Size());
        out.U32(0);
        // Without a creation order the offset at +56 stays 0, which differs from an order that is
        // given but empty: that one has an offset and a count of 0.
        if (r.hasCreation) {
            out.Put(record + 56, out.Size());
            out.U32(uint32_t(r.creation.size()));
            for (int32_t id : r.creation) out.U32(uint32_t(id));
        }
        if (!r.layers.empty()) WriteRoomLayers(out, r, record);
        // The record version is the upper half of the flags word: 0x00030000 gives 3. Below 3 a
        // given list is not written and its offset stays 0.
        if (r.hasSequences && (r.flags >> 16) >= 3) {
            out.Put(record + 96, out.Size());
            out.U32(uint32_t(r.sequences.size()));
            for (int32_t index : r.sequences) out.U32(uint32_t(index));
        }
    }
    out.EndChunk(field);
}

// A room's layer list at record + 92: the count and the offsets of the layer records, each followed
// by its contents (type 3: five list offsets, then the lists and their element records; type 4: the
// tile set, width, height and the encoded cells).
void Assembler::WriteRoomLayers(Bytes& out, const RoomDef& r, uint32_t record) {
    // A layer field is either a text, written as an offset into the string table, or a plain word.
    // The source marks which it is.
    auto field = [&](const LayerField& f) { out.U32(f.isText ? OptionalText(f.text) : f.word); };
    auto f32 = [&](float v) {
        uint32_t bits = 0;
        memcpy(&bits, &v, 4);
        out.U32(bits);
    };
    out.Put(record + 92, out.Size());
    // The list's offset is already in the room record, so the layers can follow here one after
    // another.
    const uint32_t list = out.Size();
    out.U32(uint32_t(r.layers.size()));
    for (size_t k = 0; k < r.layers.size(); ++k) out.U32(0);
    for (size_t k = 0; k < r.layers.size(); ++k) {
        const LayerDef& l = r.layers[k];
        out.Put(list + 4 + 4 * uint32_t(k), out.Size());
        out.U32(OptionalText(l.name));
        out.U32(uint32_t(l.id));
        out.U32(uint32_t(l.type));
        out.U32(uint32_t(l.depth));
        f32(l.x);
        f32(l.y);
        f32(l.hspeed);
        f32(l.vspeed);
        out.U32(l.visible);
        out.U32(l.effectEnabled);
        out.U32(OptionalText(l.effect));
        // The properties follow the count directly as three words each, with no offsets to them.
        out.U32(uint32_t(l.properties.size()));
        for (const LayerDef::Property& p : l.properties) {
            out.U32(p.type);
            out.U32(OptionalText(p.name));
            out.U32(OptionalText(p.value));
        }
        // A layer of type 1 with no contents given still needs its block, so ten zero words take
        // its place. If contents are given, they are written alone, just below.
        if (l.type == 1 && l.contents.empty()) {
            for (int w = 0; w < 10; ++w) out.U32(0);
        } else if (l.type == 2) {
            // Type 2 is the one that puts the number of content fields in front of them.
            out.U32(uint32_t(l.contents.size()));
        } else if (l.type == 4 && l.contents.empty()) {
            // The default for an empty type 4 layer is tile set -1 with a width and a height of 0.
            for (uint32_t w : {uint32_t(-1), 0u, 0u}) out.U32(w);
        }
        for (const LayerField& f : l.contents) field(f);
        if (l.type == 4) {
            // The cells are already encoded as bytes of any number, so padding brings the next
            // layer record back to a word boundary.
            out.data.insert(out.data.end(), l.cells.begin(), l.cells.end());
            out.Align();
        }
        if (l.type != 3) continue;
        const uint32_t lists = out.Size();
        for (int a = 0; a < 5; ++a) out.U32(0);
        for (int a = 0; a < 5; ++a) {
            // An empty list writes nothing and its offset remains 0, unlike the empty lists of a
            // room, which still write a count.
            if (l.assets[a].empty()) continue;
            out.Put(lists + 4 * uint32_t(a), out.Size());
            const uint32_t entries = out.Size();
            out.U32(uint32_t(l.assets[a].size()));
            for (size_t e = 0; e < l.assets[a].size(); ++e) out.U32(0);
            for (size_t e = 0; e < l.assets[a].size(); ++e) {
                out.Put(entries + 4 + 4 * uint32_t(e), out.Size());
                // An element's record is simply its fields in the order given. Its length depends
                // on the list it is in.
                for (const LayerField& f : l.assets[a][e]) field(f);
            }
        }
    }
}

// Embedded images: version, count, then {name, entry} offset pairs (0: none). The entries lie in
// TPAG, written next; their offsets are filled in once it is.
void Assembler::WriteEMBI(Bytes& out) {
    uint32_t field = out.BeginChunk("EMBI");
    m_chunkOffsets["EMBI"] = out.Size();
    out.U32(m_embiVersion);
    out.U32(uint32_t(m_embedded.size()));
    for (const EmbeddedRecord& e : m_embedded) {
        out.U32(e.name == "-" ? 0u : TextOffset(e.name));
        // A negative index means no image and leaves the field at 0. Otherwise the field's
        // position is noted, and BuildGame fills it after TPAG is written.
        if (e.entry >= 0) {
            if (size_t(e.entry) >= m_pageEntries.size())
                Fail(e.line, "no texture-page entry " + std::to_string(e.entry));
            m_embiEntryFields.emplace_back(out.Size(), size_t(e.entry));
        }
        out.U32(0);
    }
    out.EndChunk(field);
}

// Sprites: count, one record offset per sprite (0 for an empty entry); each record is followed by its
// sequence record and nine-slice block. Frame offsets are filled in once TPAG is laid out.
void Assembler::WriteSPRT(Bytes& out) {
    uint32_t field = out.BeginChunk("SPRT");
    const uint32_t data = out.Size();
    m_chunkOffsets["SPRT"] = data;
    const uint32_t n = uint32_t(m_sprites.size());
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) out.U32(0);
    auto f32 = [&](float v) {
        uint32_t bits = 0;
        memcpy(&bits, &v, 4);
        out.U32(bits);
    };
    auto frameList = [&](const SpriteDef& d, bool withCount) {
        if (withCount) out.U32(uint32_t(d.frames.size()));
        for (int32_t f : d.frames) {
            // A negative frame number keeps its place in the list as offset 0, so the frames after
            // it keep their numbers.
            if (f >= 0) {
                if (size_t(f) >= m_pageEntries.size())
                    Fail(d.line, "no texture-page entry " + std::to_string(f));
                m_spriteFrameFields.emplace_back(out.Size(), size_t(f));
            }
            out.U32(0);
        }
    };
    auto maskList = [&](const SpriteDef& d) {
        out.U32(uint32_t(d.masks));
        // Both edges belong to the box, hence the + 1. The stored order is left, top, right,
        // bottom, and the widths are computed in 64 bits.
        const int64_t w = int64_t(d.box[2]) - d.box[0] + 1, h = int64_t(d.box[3]) - d.box[1] + 1;
        // Each row is rounded up to whole bytes. A box 10 wide and 5 high needs 2 bytes a row, 10
        // a mask and 30 for three masks. An inverted box gives no mask bytes.
        const int64_t bytes = w > 0 && h > 0 ? (w + 7) / 8 * h * d.masks : 0;
        // Refuses more than 16777216 bytes for one sprite before anything is appended, so a
        // mistyped box cannot fill the memory.
        if (bytes > (int64_t(1) << 24)) Fail(d.line, "masks too large");
        for (int64_t b = 0; b < bytes; ++b) out.data.push_back(uint8_t(d.maskFill));
        out.Align();
    };
    // The skeleton block: version, a word, J, A, then (versions 2 and 3) P, both texts scrambled and P
    // page records, or (0 and 1) a word, the first page's size and both texts.
    auto skeletonBlock = [&](const SpriteDef& d) {
        // Scrambling works in place, so it is done on copies and the sprite definition keeps its
        // readable texts.
        std::string json = d.skeletonJson, atlas = d.skeletonAtlas;
        SkeletonText_Scramble(reinterpret_cast<uint8_t*>(json.data()), json.size());
        SkeletonText_Scramble(reinterpret_cast<uint8_t*>(atlas.data()), atlas.size());
        out.U32(uint32_t(d.skeletonVersion));
        out.U32(0);
        out.U32(uint32_t(json.size()));
        out.U32(uint32_t(atlas.size()));
        const bool records = d.skeletonVersion >= 2;
        if (records) {
            out.U32(uint32_t(d.skeletonPages.size()));
        } else {
            out.U32(0);
            out.U32(uint32_t(d.skeletonPages.empty() ? 0 : d.skeletonPages[0].first));
            out.U32(uint32_t(d.skeletonPages.empty() ? 0 : d.skeletonPages[0].second));
        }
        // The two texts follow each other without padding or terminators. The lengths written
        // above are what separates them.
        out.data.insert(out.data.end(), json.begin(), json.end());
        out.data.insert(out.data.end(), atlas.begin(), atlas.end());
        // For versions 0 and 1 the page image follows the texts. Later versions write page records
        // there instead.
        if (!records) out.data.insert(out.data.end(), d.skeletonImage.begin(), d.skeletonImage.end());
        if (records) {
            for (const auto& [w, h] : d.skeletonPages) {
                out.U32(uint32_t(w));
                out.U32(uint32_t(h));
                out.U32(0);
            }
        }
        // The texts can be of any length, so the page records above may start off a word boundary.
        // Padding comes once, at the end of the block.
        out.Align();
    };
    for (uint32_t i = 0; i < n; ++i) {
        const SpriteDef& d = m_sprites[i];
        if (d.empty) continue;
        const uint32_t record = out.Size();
        out.Put(data + 4 + 4 * i, record);
        out.U32(OptionalText(d.name));
        out.U32(uint32_t(d.width));
        out.U32(uint32_t(d.height));
        // The box in the order left, right, bottom, top.
        out.U32(uint32_t(d.box[0]));
        out.U32(uint32_t(d.box[2]));
        out.U32(uint32_t(d.box[3]));
        out.U32(uint32_t(d.box[1]));
        out.U32(uint32_t(d.transparent));
        out.U32(uint32_t(d.smooth));
        out.U32(uint32_t(d.preload));
        out.U32(uint32_t(d.bboxMode));
        out.U32(uint32_t(d.maskKind));
        out.U32(uint32_t(d.origin[0]));
        out.U32(uint32_t(d.origin[1]));
        // Zero means that this record has no such field. A real field can never lie at offset 0,
        // because the FORM header is there.
        uint32_t sequenceField = 0, nineField = 0;
        if (d.version == -1) {
            // Fourteen words come before this point, so this is the word at 56. A legacy list, or
            // a sprite without frames, puts a zero there and the count after it.
            if (d.legacyList || d.frames.empty()) {
                out.U32(0);
                frameList(d, true);
            } else {
                frameList(d, true); // word 56 is the count
            }
            maskList(d);
        } else {
            // The newer layouts put -1 in the word at 56, where the older ones have a zero or a
            // frame count. This is how a reader can tell them apart.
            out.U32(uint32_t(-1));
            out.U32(uint32_t(d.version));
            out.U32(uint32_t(d.kind));
            f32(d.speed);
            out.U32(uint32_t(d.speedType));
            // Version 2 adds the sequence offset and version 3 the nine-slice offset after it.
            // Both are zero until the blocks are written behind the sprite's data.
            if (d.version >= 2) {
                sequenceField = out.Size();
                out.U32(0);
            }
            if (d.version >= 3) {
                nineField = out.Size();
                out.U32(0);
            }
            if (d.kind == 0) {
                frameList(d, true);
                maskList(d);
            } else if (d.kind == 1 || d.kind == 3) {
                // Without an explicit word, kind 1 writes 8 and kind 3 writes 1, the lowest values
                // that bring in a frame list below.
                const uint32_t word = d.kindWordGiven ? d.kindWord : (d.kind == 1 ? 8u : 1u);
                out.U32(word);
                // With a smaller word the frame list is left out completely, its count included,
                // and the vector block follows at once.
                if ((d.kind == 1 && word >= 8) || (d.kind == 3 && word >= 1)) frameList(d, true);
                out.data.insert(out.data.end(), d.vectorBlock.begin(), d.vectorBlock.end());
                out.Align();
            } else if (d.kind == 2) {
                frameList(d, true);
                // Without skeleton= an empty block: the record stays whole, its skeleton invalid.
                skeletonBlock(d);
            }
        }
        if (d.hasSequence && d.sequenceRecord != nullptr) {
            // Version 1 and the old layout have no field to hold the offset, so the sequence could
            // not be reached. It is reported as an error instead.
            if (sequenceField == 0) Fail(d.line, "a sequence needs version 2 or above");
            out.Put(sequenceField, out.Size());
            out.U32(0); // the skipped word
            WriteSequenceRecord(out, *d.sequenceRecord);
        } else if (d.hasSequence) {
            if (sequenceField == 0) Fail(d.line, "a sequence needs version 2 or above");
            out.Put(sequenceField, out.Size());
            out.U32(0); // the skipped word
            // A minimal sequence made from the sprite's few settings. Its words must keep the same
            // order as WriteSequenceRecord, because both forms lie behind the same offset.
            out.U32(0); // name
            out.U32(0); // loop mode
            f32(d.sequenceSpeed);
            out.U32(uint32_t(d.sequenceSpeedType));
            f32(1.0f); // length
            out.U32(uint32_t(d.sequenceOrigin[0]));
            out.U32(uint32_t(d.sequenceOrigin[1]));
            f32(1.0f); // volume
            out.U32(0);
            out.U32(0);
            for (int k = 0; k < 4; ++k) out.U32(0); // messages, tracks, bindings, moments
        }
        if (d.hasNineSlice) {
            if (nineField == 0) Fail(d.line, "nine-slice settings need version 3 or above");
            // Set after the sequence, if any, has been written, so both blocks can have any
            // length.
            out.Put(nineField, out.Size());
            for (int32_t v : d.nineSlice) out.U32(uint32_t(v));
        }
    }
    out.EndChunk(field);
}

// Animation curves: a leading word, the count, one record offset per curve (0 for an empty entry);
// each record is its name, then the body an embedded curve has (a word, the channels with their
// points).
void Assembler::WriteACRV(Bytes& out) {
    const uint32_t field = out.BeginChunk("ACRV");
    m_chunkOffsets["ACRV"] = out.Size();
    out.U32(0);
    const auto n = uint32_t(m_curves.size());
    out.U32(n);
    // The list starts behind the leading word and the count, so slot i needs no further
    // adjustment.
    const uint32_t table = out.Size();
    for (uint32_t i = 0; i < n; ++i) out.U32(0);
    for (uint32_t i = 0; i < n; ++i) {
        const CurveDef& d = *m_curves[i];
        if (d.empty) continue;
        out.Put(table + 4 * i, out.Size());
        // The name belongs to the curve table alone. Curves embedded in tracks and keyframes use
        // the same body without a name.
        out.U32(OptionalText(d.name));
        WriteCurveBody(out, d);
    }
    out.EndChunk(field);
}

// Shared by the curve table, the track resources and the keyframe channels. It writes no offsets,
// so the body can stand at any place and is read from front to back.
void Assembler::WriteCurveBody(Bytes& out, const CurveDef& d) {
    out.U32(0);
    out.U32(uint32_t(d.channels.size()));
    for (const CurveChannelDef& c : d.channels) {
        out.U32(OptionalText(c.name));
        out.U32(uint32_t(c.type));
        out.U32(uint32_t(c.iterations));
        out.U32(uint32_t(c.points.size()));
        // The number of floats per point is fixed by the point type. The count above is in points,
        // not in floats.
        for (const auto& p : c.points)
            for (float v : p) out.F32(v);
    }
}

// Sequences: a leading word, the count, one record offset per sequence (0 for an empty entry), then
// the records, each with everything nested in it.
void Assembler::WriteSEQN(Bytes& out) {
    const uint32_t field = out.BeginChunk("SEQN");
    m_chunkOffsets["SEQN"] = out.Size();
    out.U32(0);
    const auto n = uint32_t(m_sequences.size());
    out.U32(n);
    const uint32_t table = out.Size();
    for (uint32_t i = 0; i < n; ++i) out.U32(0);
    for (uint32_t i = 0; i < n; ++i) {
        // An empty entry keeps its index and a zero offset.
        if (m_sequences[i]->empty) continue;
        out.Put(table + 4 * i, out.Size());
        WriteSequenceRecord(out, *m_sequences[i]);
    }
    out.EndChunk(field);
}

// Used both for the sequence chunk and for a sequence inside a sprite. Everything nested follows
// in line, each list after its own count and without offsets, so the order of the writes is the
// format.
void Assembler::WriteSequenceRecord(Bytes& out, const SequenceDef& d) {
    out.U32(OptionalText(d.name));
    out.U32(uint32_t(d.mode));
    out.F32(d.speed);
    out.U32(uint32_t(d.speedType));
    out.F32(d.length);
    out.U32(uint32_t(d.origin[0]));
    out.U32(uint32_t(d.origin[1]));
    out.F32(d.volume);
    out.F32(d.size[0]);
    out.F32(d.size[1]);
    WriteKeyframes(out, d.messages);
    out.U32(uint32_t(d.tracks.size()));
    for (const auto& track : d.tracks) WriteTrackRecord(out, *track);
    out.U32(uint32_t(d.bindings.size()));
    for (const auto& [id, function] : d.bindings) {
        out.U32(uint32_t(id));
        out.U32(OptionalText(function));
    }
    WriteKeyframes(out, d.moments);
}

// Writes a track and, by recursion, the tracks below it. The three counts all come before the
// first list, so a reader knows the sizes of the lists before it meets them.
void Assembler::WriteTrackRecord(Bytes& out, const TrackDef& d) {
    out.U32(OptionalText(d.model));
    out.U32(OptionalText(d.name));
    out.U32(uint32_t(d.subType));
    out.U32(uint32_t(d.traits));
    out.U32(uint32_t(d.recordFlag));
    out.U32(uint32_t(d.tags.size()));
    out.U32(uint32_t(d.resources.size()));
    out.U32(uint32_t(d.subTracks.size()));
    for (const auto& [kind, target] : d.tags) {
        out.U32(kind);
        // A tag of kind 0 has a target word and the others consist of the kind alone. A reader
        // needs the kind to know the tag's length.
        if (kind == 0) out.U32(uint32_t(target));
    }
    for (const TrackResourceDef& r : d.resources) {
        out.U32(OptionalText(r.type));
        // An embedded curve follows its type text directly. A resource without one is just that
        // text offset.
        if (r.curve != nullptr) WriteCurveBody(out, *r.curve);
    }
    // The subtracks, with all their own keyframes, come before this track's keyframes.
    for (const auto& sub : d.subTracks) WriteTrackRecord(out, *sub);
    // Block 2 has an interpolation word before the keyframes and other non-zero values just the
    // keyframes. With 0 nothing follows, not even a count.
    if (d.block == 2) out.U32(uint32_t(d.interpolation));
    if (d.block != 0) WriteKeyframes(out, d.keys);
}

// Serves a sequence's messages and moments as well as the keys of a track. An empty list is a
// single 0.
void Assembler::WriteKeyframes(Bytes& out, const std::vector<KeyframeDef>& keys) {
    out.U32(uint32_t(keys.size()));
    for (const KeyframeDef& k : keys) {
        out.F32(k.frame);
        out.F32(k.length);
        out.U32(uint32_t(k.stretch));
        out.U32(uint32_t(k.disabled));
        out.U32(uint32_t(k.channels.size()));
        for (const KeyChannelDef& c : k.channels) {
            // A channel's words are written without a count. Their number follows from the kind of
            // track, and a text among them becomes an offset.
            for (const SequenceWord& w : c.words) out.U32(w.isText ? OptionalText(w.text) : w.word);
            if (c.curve != nullptr) WriteCurveBody(out, *c.curve);
        }
    }
}

// Fonts: count, one record offset per font (0 for an empty entry); each record is followed by its
// glyph records (18 bytes of i16 fields and the kerning pairs, padded to a word). Header versions up
// to 16 write the shorter record (an integer size, no ascender, spread or line height). The glyph
// image's entry offset is filled in once TPAG is laid out.
void Assembler::WriteFONT(Bytes& out) {
    uint32_t field = out.BeginChunk("FONT");
    const uint32_t data = out.Size();
    m_chunkOffsets["FONT"] = data;
    const uint32_t n = uint32_t(m_fonts.size());
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) out.U32(0);
    // Appends the low 16 bits, low byte first, so -1 becomes FF FF. Two calls make up one word,
    // and an odd number leaves the buffer off its boundary until Align.
    auto i16 = [&](int32_t v) {
        out.data.push_back(uint8_t(v & 0xFF));
        out.data.push_back(uint8_t((v >> 8) & 0xFF));
    };
    const bool longRecord = m_headerVersion > 16;
    for (uint32_t i = 0; i < n; ++i) {
        const FontDef& d = m_fonts[i];
        if (d.empty) continue;
        out.Put(data + 4 + 4 * i, out.Size());
        out.U32(OptionalText(d.tableName));
        out.U32(OptionalText(d.family));
        // The shorter record cuts off the fraction: a size of 12.7 is stored as 12.
        if (longRecord)
            out.F32(d.size);
        else
            out.U32(uint32_t(int32_t(d.size)));
        out.U32(d.bold);
        out.U32(d.italic);
        // Packs the first character, the character set and the antialias level. The level is
        // stored one higher unless it is 0. First character 32, set 1 and level 3 give 0x04010020.
        out.U32(uint32_t(d.first) | uint32_t(d.charset) << 16 |
                uint32_t(d.antialias != 0 ? d.antialias + 1 : 0) << 24);
        out.U32(uint32_t(d.last));
        if (d.entry >= 0) {
            if (size_t(d.entry) >= m_pageEntries.size())
                Fail(d.line, "no texture-page entry " + std::to_string(d.entry));
            m_fontEntryFields.emplace_back(out.Size(), size_t(d.entry));
        }
        out.U32(0);
        out.F32(d.scale[0]);
        out.F32(d.scale[1]);
        // The shorter record leaves these four words out, so its glyph count comes sixteen bytes
        // earlier.
        if (longRecord) {
            out.U32(uint32_t(d.ascenderOffset));
            out.U32(uint32_t(d.ascender));
            out.U32(uint32_t(d.spread));
            out.U32(uint32_t(d.lineHeight));
        }
        out.U32(uint32_t(d.glyphs.size()));
        // Begins after the glyph count, which is why the slots below are not moved by another
        // word.
        const uint32_t list = out.Size();
        for (size_t g = 0; g < d.glyphs.size(); ++g) out.U32(0);
        for (size_t g = 0; g < d.glyphs.size(); ++g) {
            const GlyphDef& glyph = d.glyphs[g];
            out.Put(list + 4 * uint32_t(g), out.Size());
            // The ninth value is the number of kerning pairs that follow. A glyph without pairs
            // takes 18 bytes and is padded to 20, one with a single pair takes 22 and is padded to
            // 24.
            for (int32_t v : {glyph.code, glyph.x, glyph.y, glyph.w, glyph.h, glyph.shift, glyph.offset,
                              glyph.yoffset, int32_t(glyph.kerning.size())})
                i16(v);
            for (const auto& [other, amount] : glyph.kerning) {
                i16(other);
                i16(amount);
            }
            out.Align();
        }
    }
    out.EndChunk(field);
}

// Texture-page entries (eleven i16 fields, 22 bytes, padded to 24; the last names the page).
void Assembler::WriteTPAG(Bytes& out) {
    uint32_t field = out.BeginChunk("TPAG");
    const uint32_t data = out.Size();
    m_chunkOffsets["TPAG"] = data;
    const uint32_t n = uint32_t(m_pageEntries.size());
    out.U32(n);
    // The entries have a fixed size, so their offsets are computed and written before the entries
    // themselves. BuildGame uses the same formula for the fields that point here.
    for (uint32_t i = 0; i < n; ++i) out.U32(data + 4 + 4 * n + 24 * i);
    for (const PageEntry& e : m_pageEntries) {
        // Two 16-bit fields go into each word, the first in the low half. In the last round k is
        // 10 and there is no twelfth field, so the upper half is zero, which is the padding to 24
        // bytes.
        for (int k = 0; k < 12; k += 2) {
            const uint32_t low = uint16_t(e.fields[k]);
            const uint32_t high = k + 1 < 11 ? uint16_t(e.fields[k + 1]) : 0;
            out.U32(low | high << 16);
        }
    }
    out.EndChunk(field);
}

// Texture groups: version, count, one record offset per group; each record (eight words: name,
// directory, extension, load type and the offsets of its texture, sprite, font and tile-set lists) is
// followed by its four lists, each a count and its indices.
void Assembler::WriteTGIN(Bytes& out) {
    uint32_t field = out.BeginChunk("TGIN");
    const uint32_t data = out.Size();
    m_chunkOffsets["TGIN"] = data;
    const uint32_t n = uint32_t(m_textureGroups.size());
    out.U32(m_tginVersion);
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) out.U32(0);
    for (uint32_t i = 0; i < n; ++i) {
        const TextureGroupDef& g = m_textureGroups[i];
        const uint32_t record = out.Size();
        out.Put(data + 8 + 4 * i, record);
        out.U32(OptionalText(g.name));
        // A directory or extension that was not given is stored as 0. One that is given but empty
        // still points at a string record.
        out.U32(g.hasDirectory ? TextOffset(g.directory) : 0u);
        out.U32(g.hasExtension ? TextOffset(g.extension) : 0u);
        out.U32(g.loadType);
        for (int k = 0; k < 4; ++k) out.U32(0);
        // This order fixes the four offsets at +16 to +28. The loop below fills them by position.
        const std::vector<int32_t>* lists[4] = {&g.textures, &g.sprites, &g.fonts, &g.tilesets};
        for (int k = 0; k < 4; ++k) {
            // An empty list also gets an offset and writes a count of 0.
            out.Put(record + 16 + 4 * uint32_t(k), out.Size());
            out.U32(uint32_t(lists[k]->size()));
            for (int32_t index : *lists[k]) out.U32(uint32_t(index));
        }
    }
    out.EndChunk(field);
}

// Texture pages: the list, the 28-byte page records, then the images given inline.
void Assembler::WriteTXTR(Bytes& out) {
    uint32_t field = out.BeginChunk("TXTR");
    const uint32_t data = out.Size();
    m_chunkOffsets["TXTR"] = data;
    const uint32_t n = uint32_t(m_pages.size());
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) out.U32(data + 4 + 4 * n + 28 * i);
    // The count takes 4 bytes, and each page takes 4 in the list and 28 for its record. With two
    // pages the images start at data + 68.
    uint32_t image = data + 4 + 32 * n;
    for (const TexturePage& p : m_pages) {
        out.U32(p.flags);
        out.U32(p.mips);
        out.U32(uint32_t(p.data.size()));
        out.U32(p.width);
        out.U32(p.height);
        out.U32(p.inGroup);
        out.U32(p.inline_ ? image : 0);
        // Moves on by the padded size, exactly as the second loop writes it. This happens for
        // pages without an inline image too, since their data, if any, is also written there.
        image += (uint32_t(p.data.size()) + 3) & ~3u;
    }
    for (const TexturePage& p : m_pages) {
        // The pages are walked in the same order as above. The image offsets already stored depend
        // on that.
        out.Text(p.data);
        out.Align();
    }
    out.EndChunk(field);
}

// EXTN: the package list, then each package's record, file list, file and function records, option
// list and option records. A text never given is offset 0.
void Assembler::WriteEXTN(Bytes& out) {
    uint32_t field = out.BeginChunk("EXTN");
    const uint32_t data = out.Size();
    m_chunkOffsets["EXTN"] = data;
    out.U32(uint32_t(m_extensions.size()));
    for (size_t i = 0; i < m_extensions.size(); ++i) out.U32(0);
    for (size_t i = 0; i < m_extensions.size(); ++i) {
        const ExtPackage& p = m_extensions[i];
        // An absent package keeps its zero slot, so the others are not renumbered.
        if (p.absent) continue;
        const uint32_t record = out.Size();
        out.Put(data + 4 + 4 * uint32_t(i), record);
        for (const std::string* t : {&p.internal, &p.name, &p.version, &p.text}) out.U32(ExtensionText(*t));
        // Places for the offsets of the file list at +16 and the option list at +20, both filled
        // in below.
        out.U32(0);
        out.U32(0);
        const uint32_t files = out.Size();
        out.Put(record + 16, files);
        out.U32(uint32_t(p.files.size()));
        for (size_t j = 0; j < p.files.size(); ++j) out.U32(0);
        for (size_t j = 0; j < p.files.size(); ++j) {
            const ExtFile& f = p.files[j];
            const uint32_t fileRecord = out.Size();
            out.Put(files + 4 + 4 * uint32_t(j), fileRecord);
            out.U32(ExtensionText(f.file));
            // The closing function comes before the opening one here, the reverse of the order in
            // which the texts were interned.
            out.U32(ExtensionText(f.final));
            out.U32(ExtensionText(f.init));
            out.U32(f.kind);
            out.U32(uint32_t(f.functions.size()));
            for (size_t k = 0; k < f.functions.size(); ++k) out.U32(0);
            for (size_t k = 0; k < f.functions.size(); ++k) {
                const ExtFunction& fn = f.functions[k];
                // Five words come before the function list in a file's record, hence the 20.
                out.Put(fileRecord + 20 + 4 * uint32_t(k), out.Size());
                out.U32(ExtensionText(fn.name));
                out.U32(fn.id);
                out.U32(fn.kind);
                out.U32(fn.returnKind);
                out.U32(ExtensionText(fn.external));
                out.U32(uint32_t(fn.args.size()));
                // The argument kinds close the record. Their count just above gives the record's
                // length.
                for (uint32_t a : fn.args) out.U32(a);
            }
        }
        // The option list can start here because all the files with their functions have been
        // written.
        const uint32_t options = out.Size();
        out.Put(record + 20, options);
        out.U32(uint32_t(p.options.size()));
        for (size_t j = 0; j < p.options.size(); ++j) out.U32(0);
        for (size_t j = 0; j < p.options.size(); ++j) {
            out.Put(options + 4 + 4 * uint32_t(j), out.Size());
            out.U32(ExtensionText(p.options[j].name));
            out.U32(ExtensionText(p.options[j].value));
            out.U32(p.options[j].kind);
        }
    }
    out.EndChunk(field);
}

// UILR: the root count and offsets, then each layer's tree depth first: a container node
// {type, properties record, child count, child offsets} followed by its record and its children; an
// element node holds its words.
void Assembler::WriteUILR(Bytes& out) {
    uint32_t field = out.BeginChunk("UILR");
    const uint32_t data = out.Size();
    m_chunkOffsets["UILR"] = data;
    out.U32(uint32_t(m_uiRoots.size()));
    for (size_t i = 0; i < m_uiRoots.size(); ++i) out.U32(0);
    // WriteUINode appends the whole tree and then returns the root's offset, which goes into the
    // slot reserved above.
    for (size_t i = 0; i < m_uiRoots.size(); ++i)
        out.Put(data + 4 + 4 * uint32_t(i), WriteUINode(out, m_uiRoots[i]));
    out.EndChunk(field);
}

uint32_t Assembler::WriteUINode(Bytes& out, size_t index) {
    const UINodeDef& node = m_uiNodes[index];
    // Works on a copy, so that filling in offsets and code indexes does not change the parsed
    // node.
    std::vector<uint32_t> words = node.words;
    // Texts and code names replace the words at their given positions. Each position must lie
    // within the node's words, as the vector is not extended.
    for (const auto& [word, text] : node.texts) words[word] = OptionalText(text);
    for (const auto& [word, code] : node.codes) words[word] = uint32_t(CodeIndex(node.line, code));
    const uint32_t at = out.Size();
    // Types from 3 up are elements: their words are the whole record, and children are not looked
    // at.
    if (node.type >= 3) {
        for (uint32_t w : words) out.U32(w);
        return at;
    }
    out.U32(node.type);
    out.U32(0);
    out.U32(uint32_t(node.children.size()));
    for (size_t i = 0; i < node.children.size(); ++i) out.U32(0);
    // The property record comes right behind the child list, and its offset is placed in the
    // node's second word.
    out.Put(at + 4, out.Size());
    for (uint32_t w : words) out.U32(w);
    // Each child's subtree is complete before the next begins. The child's offset goes into slot
    // i, which starts 12 bytes into the node after the type, record offset and count.
    for (size_t i = 0; i < node.children.size(); ++i)
        out.Put(at + 12 + 4 * uint32_t(i), WriteUINode(out, node.children[i]));
    return at;
}

// A chunk given word by word; the first chunk of a tag is the one chunk.TAG names.
void Assembler::WriteRawChunk(Bytes& out, const RawChunk& chunk) {
    uint32_t field = out.BeginChunk(chunk.tag);
    // Keeps the offset recorded first, so a raw chunk with a tag already recorded does not
    // redirect patches that name it.
    if (m_chunkOffsets.count(chunk.tag) == 0) m_chunkOffsets[chunk.tag] = out.Size();
    for (uint32_t w : chunk.words) out.U32(w);
    out.EndChunk(field);
}

// ---------------------------------------------------------------------------------------------
// The debug image

std::vector<uint8_t> Assembler::BuildDebug() {
    bool any = false;
    // One code with source text or line pairs is enough to produce the image.
    for (const Code& c : m_codes) any = any || c.hasText || !c.lines.empty();
    // Sized for all codes before the early return, so that the table can be indexed by code even
    // when no image is made.
    m_debugRecordOffsets.assign(m_codes.size(), 0);
    // An empty vector means there is no debug image. Finish tests for this before it applies debug
    // patches.
    if (!any) return {};
    Bytes out;
    out.Text("FORM");
    out.U32(0);
    WriteDBGI(out);
    WriteDebugSCPT(out);
    out.Put(4, out.Size() - 8);
    return out.data;
}

// DBGI: a record number per code (-1: no line table), then the line tables.
void Assembler::WriteDBGI(Bytes& out) {
    uint32_t field = out.BeginChunk("DBGI");
    const uint32_t dbgi = out.Size();
    m_debugChunkOffsets["DBGI"] = dbgi;
    const uint32_t n = uint32_t(m_codes.size());
    uint32_t records = 0;
    out.U32(n);
    // Codes with lines are numbered in order and the others get -1. If the second of three codes
    // has no lines, the words are 0, -1, 1 and the number of records is 2.
    for (const Code& c : m_codes) out.U32(c.lines.empty() ? 0xFFFFFFFFu : records++);
    out.U32(records);
    const uint32_t offsets = out.Size();
    for (uint32_t i = 0; i < records; ++i) out.U32(0);
    uint32_t record = 0;
    for (size_t i = 0; i < m_codes.size(); ++i) {
        const Code& c = m_codes[i];
        if (c.lines.empty()) continue;
        // Stored by code index and not by record number, since patch targets name a code.
        m_debugRecordOffsets[i] = out.Size();
        out.Put(offsets + 4 * record++, out.Size());
        // Counts words, not pairs: five line pairs store 10.
        out.U32(uint32_t(c.lines.size()) * 2);
        for (const LinePair& p : c.lines) {
            out.U32(uint32_t(p.offset));
            out.U32(p.position);
        }
    }
    out.EndChunk(field);
}

// SCPT of the debug image: the source text of each code (offset 0: none).
void Assembler::WriteDebugSCPT(Bytes& out) {
    uint32_t field = out.BeginChunk("SCPT");
    const uint32_t scpt = out.Size();
    m_debugChunkOffsets["SCPT"] = scpt;
    const uint32_t n = uint32_t(m_codes.size());
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) out.U32(0);
    for (uint32_t i = 0; i < n; ++i) {
        const Code& c = m_codes[i];
        if (!c.hasText) continue;
        // The texts are packed one after another with just a zero byte between them, so these
        // offsets need not be multiples of four. The chunk is padded once at its end.
        out.Put(scpt + 4 + 4 * i, out.Size());
        out.Text(c.text);
        out.data.push_back(0);
    }
    out.Align();
    out.EndChunk(field);
}

// Shaders: count, one record offset per shader (0 for an empty entry); each record is its eleven
// words (name, kind, four source pairs with the compiled pair second, attribute count), the attribute
// names, and with a version the version word, then for a version above 0 four (offset, size) pairs
// whose zero-filled blocks follow the record.
void Assembler::WriteSHDR(Bytes& out) {
    uint32_t field = out.BeginChunk("SHDR");
    const uint32_t data = out.Size();
    m_chunkOffsets["SHDR"] = data;
    const uint32_t n = uint32_t(m_shaders.size());
    out.U32(n);
    for (uint32_t i = 0; i < n; ++i) out.U32(0);
    // Zero marks a shader with no record. ResolveTarget checks for it, so that a patch on an empty
    // shader is not aimed at the start of the file.
    m_shaderRecordOffsets.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const ShaderDef& d = m_shaders[i];
        if (d.empty) continue;
        const uint32_t record = out.Size();
        m_shaderRecordOffsets[i] = record;
        out.Put(data + 4 + 4 * i, record);
        out.U32(OptionalText(d.name));
        // The top bit tells a reader that a version word follows the attribute names.
        out.U32(d.kind | (d.versioned ? 0x80000000u : 0u));
        // The first source pair is left at zero. The vertex and fragment texts fill the second,
        // and the two pairs after them are zero again.
        out.U32(0);
        out.U32(0);
        out.U32(d.hasVertex ? TextOffset(d.vertex) : 0u);
        out.U32(d.hasFragment ? TextOffset(d.fragment) : 0u);
        for (int k = 0; k < 4; ++k) out.U32(0);
        out.U32(uint32_t(d.attributes.size()));
        for (const std::string& a : d.attributes) out.U32(TextOffset(a));
        if (!d.versioned) continue;
        out.U32(uint32_t(d.version));
        // A version of 0 or below ends the record right after its version word, without the four
        // pairs.
        if (d.version <= 0) continue;
        const uint32_t pairs = out.Size();
        for (int k = 0; k < 8; ++k) out.U32(0);
        for (int k = 0; k < 4; ++k) {
            // A block of size 0 keeps both its offset and its size at zero.
            if (d.blocks[k] == 0) continue;
            out.Put(pairs + 8 * uint32_t(k), out.Size());
            out.Put(pairs + 8 * uint32_t(k) + 4, d.blocks[k]);
            // The pair keeps the exact size while the space is rounded up to words: 10 bytes are
            // recorded as 10 and take up 12.
            out.data.insert(out.data.end(), (d.blocks[k] + 3) / 4 * 4, uint8_t(0));
        }
    }
    out.EndChunk(field);
}

// ---------------------------------------------------------------------------------------------
// Patches

uint32_t Assembler::ResolveTarget(int line, const std::string& target, bool debug) {
    // The search starts at the second character, so that the sign of a number like "-1" is not
    // taken for an adjustment. "entry.main+8" splits into "entry.main" and "+8".
    size_t split = target.find_first_of("+-", 1);
    std::string symbol = target.substr(0, split);
    int64_t adjust = 0;
    if (split != std::string::npos)
        adjust = RequireInteger(line, target.substr(split), INT32_MIN, UINT32_MAX, "adjustment");
    // A bare number is tried before the named forms and is used as an offset from the start of the
    // image.
    std::optional<int64_t> plain = ParseInteger(symbol);
    int64_t base = 0;
    size_t dot = symbol.find('.');
    // Cut at the first dot, so a name may contain further dots. Without a dot the name stays
    // empty.
    std::string kind = symbol.substr(0, dot), name = dot == std::string::npos ? "" : symbol.substr(dot + 1);
    // Gives the position of the first item with the wanted name. The writers recorded their
    // offsets in the same order, so the position fits the offset table.
    auto index = [&](const auto& list, auto nameOf) -> size_t {
        for (size_t i = 0; i < list.size(); ++i)
            if (nameOf(list[i]) == name) return i;
        Fail(line, "unknown patch target " + symbol);
    };
    if (plain) {
        base = *plain;
    } else if (kind == "chunk") {
        // The two images have separate tables, since both contain an SCPT chunk. The offset is
        // that of the payload, after the tag and the size.
        const auto& chunks = debug ? m_debugChunkOffsets : m_chunkOffsets;
        auto it = chunks.find(name);
        if (it == chunks.end()) Fail(line, "no chunk " + name);
        base = it->second;
    } else if (debug && kind == "record") {
        base = m_debugRecordOffsets[CodeIndex(line, name)];
    } else if (!debug && kind == "entry") {
        base = m_codes[CodeIndex(line, name)].entry;
    } else if (!debug && kind == "bytecode") {
        base = m_codes[CodeIndex(line, name)].bytecode;
    } else if (!debug && kind == "var") {
        // The offsets exist once VARI has been written. If that chunk was omitted, the table is
        // empty and at() throws instead of reading outside it.
        base = m_varRecordOffsets.at(index(m_vars, [](const VarRecord& v) { return v.name; }));
    } else if (!debug && kind == "func") {
        base = m_funcRecordOffsets.at(index(m_funcs, [](const FuncRecord& f) { return f.name; }));
    } else if (!debug && kind == "shader") {
        base = m_shaderRecordOffsets.at(index(m_shaders, [](const ShaderDef& d) { return d.name; }));
        // An empty shader has a name slot but no record, so its 0 is reported as an unknown
        // target.
        if (base == 0) Fail(line, "unknown patch target " + symbol);
    } else if (!debug && kind == "script") {
        base = m_scriptRecordOffsets.at(index(m_scripts, [](const Script& s) { return s.name; }));
    } else if (!debug && kind == "string") {
        // Strings are chosen by number, not by text. The result is the record's length word, so
        // the characters are reached with "+4".
        int64_t i = RequireInteger(line, name, 0, int64_t(m_stringRecords.size()) - 1, "string index");
        base = m_stringRecords[size_t(i)];
    } else {
        Fail(line, "unknown patch target " + symbol);
    }
    // The sum is made in 64 bits and then cut to 32. A result below zero therefore becomes a very
    // large offset, which ApplyPatches refuses as a target.
    return uint32_t(base + adjust);
}

void Assembler::ApplyPatches(std::vector<uint8_t>& bytes, const std::vector<Patch>& patches, bool debug) {
    // Patches are applied in the order given, so the later one wins where two overlap.
    for (const Patch& p : patches) {
        uint32_t at = ResolveTarget(p.line, p.target, debug);
        // The addition is done in 64 bits, as an offset near the top of the 32-bit range would
        // otherwise wrap round and pass the test.
        if (uint64_t(at) + 4 > bytes.size()) Fail(p.line, "patch target beyond the image: " + p.target);
        // The range covers signed and unsigned words alike: -1 and 4294967295 both store FF FF FF
        // FF.
        std::optional<int64_t> number = ParseInteger(p.value);
        if (number && (*number < INT32_MIN || *number > int64_t(UINT32_MAX)))
            Fail(p.line, "value out of range: " + p.value);
        // A value that is not a number is resolved like a target, and the offset it names is
        // stored. This lets a patch redirect one field to another record.
        const uint32_t value = number ? uint32_t(*number) : ResolveTarget(p.line, p.value, debug);
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
    }
}

void Assembler::Finish(Image* out) {
    EndCode();
    CloseUILayers();
    // The results are not used. The lookups report unknown names even when the chunk that would
    // contain them is omitted and its writer never runs.
    for (const auto& [name, line] : m_globs) CodeIndex(line, name);
    for (const auto& [name, line] : m_gameEnds) CodeIndex(line, name);
    for (const Script& s : m_scripts) CodeIndex(s.line, s.code);
    // Both images must be complete before the patches, since resolving a target needs the offsets
    // recorded while writing.
    out->game = BuildGame();
    out->debug = BuildDebug();
    ApplyPatches(out->game, m_patches, false);
    // Checked here so the message says that there is no image, instead of complaining about an
    // offset beyond an empty one.
    if (!m_debugPatches.empty() && out->debug.empty())
        Fail(m_debugPatches[0].line, "no debug image to patch");
    ApplyPatches(out->debug, m_debugPatches, true);
    // The cuts come after the patches, so a patch may still aim at bytes that are then removed. A
    // cut only shortens, a negative value means none, and the sizes stored in the image keep their
    // full values.
    if (m_truncate >= 0 && size_t(m_truncate) < out->game.size()) out->game.resize(size_t(m_truncate));
    if (m_truncateDebug >= 0 && size_t(m_truncateDebug) < out->debug.size())
        out->debug.resize(size_t(m_truncateDebug));
}

} // namespace qxgame::internal
