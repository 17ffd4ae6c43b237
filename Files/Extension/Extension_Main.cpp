// The package table, the extension chunk reader and the queries on packages, functions and options.
#include "Files/Extension/Extension_Main.h"

#include <cstdlib>
#include <cstring>

#include "Files/Base/Base64.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/GameImage.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

// The count and the pointer table change together: Extension_Free clears both and EXTN_Load fills
// them again. A slot below the count can still be null, so walks over the table test each entry
// before using it.
int32_t g_ExtensionPackageCount = 0;
bool g_ExtensionHeaderFlag = false;
CExtensionPackage** g_ppExtensionPackages = nullptr;
// While this is -1, every id fails the range test of the per-id queries, which is what keeps them
// from indexing the three tables while those are still null.
int32_t g_ExtensionHighestId = -1;
CExtensionFunction** g_ppExtensionFunctionById = nullptr;
int32_t* g_pExtensionNativeIndex = nullptr;
int32_t* g_pExtensionCallStyle = nullptr;

namespace {

// Reads the chunk's records. Offsets are from the start of the image; records and texts must lie in
// the image, and counts are bounded by the chunk's words before anything is made from them.
struct ChunkReader {
    GameDataReader image;
    // The chunk's size in 4-byte words. Each list entry takes one word, so no list inside the
    // chunk can have more entries than this.
    uint32_t chunkWords;

    // The u32 at offset, 0 when it does not lie in the image (an absent offset).
    uint32_t Word(uint64_t offset) const {
        // An unreadable word and a stored 0 give the same result, so callers need one test for
        // both: 0 means absent.
        uint32_t v = 0;
        return image.U32(offset, &v) ? v : 0;
    }
    // Offset 0 has to be caught here, since it would otherwise read the image's first bytes as a
    // text.
    const char* Text(uint32_t offset) const { return offset == 0 ? nullptr : image.String(offset); }
    // A count at offset whose count entries follow it; 0 when the count exceeds the chunk's words or
    // the entries do not lie in the image.
    uint32_t Count(uint64_t offset) const {
        uint32_t n = 0;
        if (!image.U32(offset, &n)) return 0;
        // With a 40-byte chunk chunkWords is 10, so a count of 11 is refused before any
        // allocation. The count is widened before the multiplication because 0x40000000 * 4 would
        // wrap to 0 in 32 bits and pass the range check.
        if (n > chunkWords || !image.Contains(offset + 4, uint64_t(n) * 4)) return 0;
        return n;
    }
};

// A function record is six words (name, id, kind, return kind, external name, argument count)
// followed by one word per argument type. When the fixed 24 bytes do not fit, the slot stays as
// ResizeFunctions made it.
void LoadFunction(const ChunkReader& r, uint32_t offset, CExtensionFunction* function) {
    if (offset == 0 || !r.image.Contains(offset, 24)) return;
    function->SetName(r.Text(r.Word(offset)));
    function->m_id = int32_t(r.Word(offset + 4));
    function->m_kind = int32_t(r.Word(offset + 8));
    function->m_returnKind = int32_t(r.Word(offset + 12));
    function->SetExternalName(r.Text(r.Word(offset + 16)));
    const uint32_t argCount = r.Word(offset + 20);
    // The stored count is kept unclamped, while the loop below stops at EXTENSION_MAX_ARGS, so
    // m_argCount can exceed the number of types read. A stored 0xFFFFFFFF becomes -1 here, a case
    // Extension_GetFunctionArgCount handles.
    function->m_argCount = int32_t(argCount);
    for (uint32_t l = 0; l < argCount && l < uint32_t(EXTENSION_MAX_ARGS); ++l) {
        // For a record at 100, the type of argument 2 lies at 100 + 24 + 8 = 132. Each type is
        // checked separately because the 24-byte check above covers only the fixed part.
        const uint64_t at = offset + 24 + uint64_t(l) * 4;
        if (!r.image.Contains(at, 4)) break;
        ExtensionFunction_SetArgType(function, int32_t(l), int32_t(r.Word(at)));
    }
}

void LoadFile(const ChunkReader& r, uint32_t offset, CExtensionFile* file) {
    if (offset == 0 || !r.image.Contains(offset, 20)) return;
    file->SetFileName(r.Text(r.Word(offset)));
    file->SetFinalFunction(r.Text(r.Word(offset + 4)));
    file->SetInitFunction(r.Text(r.Word(offset + 8)));
    file->m_kind = int32_t(r.Word(offset + 12));
    // The function list is embedded in the file record: its count is the word at 16 and its
    // entries start at 20. A package instead stores offsets to its lists.
    const uint32_t count = r.Count(offset + 16);
    file->ResizeFunctions(int32_t(count));
    // The slots exist before the loop runs, so a function whose offset is absent still occupies
    // its index and later ones do not shift.
    for (uint32_t k = 0; k < count; ++k)
        LoadFunction(r, r.Word(offset + 20 + uint64_t(k) * 4), file->GetFunction(int32_t(k)));
}

void LoadOption(const ChunkReader& r, uint32_t offset, CExtensionOption* option) {
    if (offset == 0 || !r.image.Contains(offset, 12)) return;
    option->SetName(r.Text(r.Word(offset)));
    option->SetValue(r.Text(r.Word(offset + 4)));
    option->m_kind = int32_t(r.Word(offset + 8));
}

void LoadPackage(const ChunkReader& r, uint32_t offset, CExtensionPackage* package) {
    // Offset 0 is not tested here because EXTN_Load skips such entries before calling.
    if (!r.image.Contains(offset, 24)) return;
    package->SetInternalName(r.Text(r.Word(offset)));
    package->SetName(r.Text(r.Word(offset + 4)));
    package->SetVersion(r.Text(r.Word(offset + 8)));
    package->SetAdditionalText(r.Text(r.Word(offset + 12)));
    const uint32_t files = r.Word(offset + 16);
    // An absent list must not reach Count, which would take the word at the start of the image for
    // a count.
    const uint32_t fileCount = files == 0 ? 0 : r.Count(files);
    package->ResizeFiles(int32_t(fileCount));
    for (uint32_t j = 0; j < fileCount; ++j)
        LoadFile(r, r.Word(files + 4 + uint64_t(j) * 4), package->GetFile(int32_t(j)));
    const uint32_t options = r.Word(offset + 20);
    const uint32_t optionCount = options == 0 ? 0 : r.Count(options);
    package->ResizeOptions(int32_t(optionCount));
    for (uint32_t j = 0; j < optionCount; ++j)
        LoadOption(r, r.Word(options + 4 + uint64_t(j) * 4), package->GetOption(int32_t(j)));
}

// Null covers both an index outside the table and an empty slot inside it. Callers that answer
// differently for the two ask ValidPackage first.
CExtensionPackage* Package(int32_t index) {
    return index >= 0 && index < g_ExtensionPackageCount ? g_ppExtensionPackages[index] : nullptr;
}

bool ValidPackage(int32_t index) {
    return index >= 0 && index < g_ExtensionPackageCount;
}

// The old value is released before it is overwritten, so out must already hold a valid value; an
// uninitialised one would be destroyed as garbage.
void MakeUndefined(RValue* out) {
    RValue_Destroy(out);
    RValue_SetUndefined(out);
}

CExtensionOption* FindOption(const CExtensionPackage* package, const char* name) {
    if (package == nullptr || name == nullptr) return nullptr;
    // With duplicate names the first option in chunk order wins; options without a name never
    // match.
    for (int32_t i = 0; i < package->m_optionCount; ++i) {
        CExtensionOption* option = package->m_ppOptions[i];
        if (option->m_pName != nullptr && strcmp(option->m_pName, name) == 0) return option;
    }
    return nullptr;
}

// out must hold a valid value (released here).
void OptionValue(const CExtensionOption* option, RValue* out) {
    MakeUndefined(out);
    if (option == nullptr) return;
    const char* stored = option->m_pValue != nullptr ? option->m_pValue : "";
    const uint64_t length = strlen(stored);
    // Base64 turns 4 characters into 3 bytes. A stored text of 8 characters gives 8 * 3 / 4 + 4 =
    // 10 bytes; the decoder is given 9, so the last zeroed byte remains as the terminator the
    // string functions below rely on.
    const uint64_t bufferSize = length * 3 / 4 + 4;
    // The size is narrowed to int32_t for the decoder, so a larger one leaves out undefined
    // instead of wrapping.
    if (bufferSize > uint64_t(INT32_MAX)) return;
    // Frees the decoded text on every way out of the function, including an exception raised while
    // the result is made.
    struct Buffer {
        char* p;
        ~Buffer() { QX_FREE(p); }
    } decoded{static_cast<char*>(QX_CALLOC(bufferSize))};
    Base64_Decode(stored, int32_t(bufferSize) - 1, decoded.p, false);
    switch (option->m_kind) {
    case EXTENSION_OPTION_STRING:
        QxCreateString(out, decoded.p);
        break;
    case EXTENSION_OPTION_REAL:
        // Going through float rounds the value: "0.1" comes out as about 0.10000000149. A text
        // that does not begin with a number gives 0.
        RValue_SetReal(out, double(strtof(decoded.p, nullptr)));
        break;
    case EXTENSION_OPTION_BOOL:
        // The comparison is exact, so "true" and "1" both give false.
        RValue_SetBool(out, strcmp(decoded.p, "True") == 0);
        break;
    default:
        break;
    }
}

// Visits functions file by file and stops as soon as visit returns true; the result tells whether
// that happened. The package must not be null.
template <class Visit> bool ForEachFunction(const CExtensionPackage* package, Visit visit) {
    for (int32_t f = 0; f < package->m_fileCount; ++f) {
        const CExtensionFile* file = package->m_ppFiles[f];
        for (int32_t k = 0; k < file->m_functionCount; ++k) {
            if (visit(file->m_ppFunctions[k])) return true;
        }
    }
    return false;
}

} // namespace

// Packages are deleted while the count still describes the table, and then everything is reset, so
// a second call finds nothing to free. The by-id table is released only as an array; the function
// records it points to are not deleted through it.
void Extension_Free() {
    for (int32_t i = 0; i < g_ExtensionPackageCount; ++i) delete g_ppExtensionPackages[i];
    QX_FREE(g_ppExtensionPackages);
    g_ppExtensionPackages = nullptr;
    g_ExtensionPackageCount = 0;
    QX_FREE(g_ppExtensionFunctionById);
    QX_FREE(g_pExtensionNativeIndex);
    QX_FREE(g_pExtensionCallStyle);
    g_ppExtensionFunctionById = nullptr;
    g_pExtensionNativeIndex = nullptr;
    g_pExtensionCallStyle = nullptr;
    g_ExtensionHighestId = -1;
}

bool EXTN_Load(const uint8_t* chunk, uint32_t size) {
    // Freeing comes before validation, so a failed load leaves an empty table and not the previous
    // game's packages.
    Extension_Free();
    const GameDataReader image = GameData_Reader();
    // The lower bound is tested before the subtraction, whose result would otherwise turn into a
    // huge unsigned offset.
    if (chunk == nullptr || image.base == nullptr || chunk < image.base ||
        !image.Contains(uint64_t(chunk - image.base), size)) {
        GameData_SetError("Error on load\nEXTN chunk lies outside the game data\n");
        return false;
    }
    const uint64_t start = uint64_t(chunk - image.base);
    const ChunkReader r{image, size / 4};
    uint32_t count = 0;
    // Only this outermost list fails the load when it does not fit. The nested lists go through
    // ChunkReader::Count and simply become empty.
    if (!image.List(start, size, &count)) {
        GameData_SetError(
            "Error on load\nEXTN package list of %u entries does not fit its chunk of %u bytes\n", count,
            size);
        return false;
    }
    if (count > 0) {
        g_ppExtensionPackages = static_cast<CExtensionPackage**>(QX_CALLOC(uint64_t(count) * sizeof(void*)));
    }
    // The count is set while all slots are still null from the zeroed allocation, and each package
    // enters its slot before it is filled. Extension_Free can therefore clean up a table that is
    // only partly loaded.
    g_ExtensionPackageCount = int32_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The package list starts with its count, so for a chunk at 1000 the offset of package 2
        // is read from 1000 + 4 + 8 = 1012.
        const uint32_t offset = r.Word(start + 4 + uint64_t(i) * 4);
        // The slot stays null instead of being closed up, which keeps package indices equal to
        // chunk positions.
        if (offset == 0) continue;
        CExtensionPackage* package = new CExtensionPackage();
        g_ppExtensionPackages[i] = package;
        LoadPackage(r, offset, package);
    }
    return true;
}

int32_t Extension_Find(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < g_ExtensionPackageCount; ++i) {
        const CExtensionPackage* package = g_ppExtensionPackages[i];
        if (package != nullptr && package->m_pName != nullptr && strcmp(package->m_pName, name) == 0)
            return i;
    }
    return -1;
}

void Extension_GetVersion(int32_t index, RValue* out) {
    MakeUndefined(out);
    if (!ValidPackage(index)) return;
    const CExtensionPackage* package = Package(index);
    // An empty slot inside the table takes this path with a null text, whereas an index outside
    // the table has already returned undefined.
    QxCreateString(out, package != nullptr ? package->m_pVersion : nullptr);
}

void Extension_GetOptionCount(int32_t index, RValue* out) {
    MakeUndefined(out);
    if (!ValidPackage(index)) return;
    const CExtensionPackage* package = Package(index);
    // An empty slot counts as a package with 0 options; only an index outside the table gives
    // undefined.
    RValue_SetReal(out, package != nullptr ? double(package->m_optionCount) : 0.0);
}

void Extension_GetOptionValue(int32_t index, const char* option, RValue* out) {
    MakeUndefined(out);
    // A bad index, an empty slot and an unknown name all arrive as a null option, so no separate
    // range check is needed for them to give undefined.
    OptionValue(FindOption(Package(index), option), out);
}

void Extension_GetOptions(int32_t index, RValue* out) {
    MakeUndefined(out);
    if (!ValidPackage(index)) return;
    RValue_NewObject(out);
    QxStruct_Init(out);
    const CExtensionPackage* package = Package(index);
    if (package == nullptr) return;
    for (int32_t i = 0; i < package->m_optionCount; ++i) {
        const CExtensionOption* option = package->m_ppOptions[i];
        // A nameless option cannot become a member, so the struct can have fewer members than the
        // option count, while Extension_GetOptionNames still writes an element for it.
        if (option->m_pName == nullptr) continue;
        RValue value;
        // OptionValue releases its target first, so the local needs a valid value before the call.
        RValue_SetUndefined(&value);
        OptionValue(option, &value);
        out->pObj->AddRValue(option->m_pName, &value, PROPERTY_DEFAULT);
        RValue_Destroy(&value);
    }
}

void Extension_GetOptionNames(int32_t index, RValue* out) {
    MakeUndefined(out);
    if (!ValidPackage(index)) return;
    RValueArray* array = Array_Create();
    if (ArrayCopyOnWrite) array->m_copyOwner = CurrentArrayOwner;
    out->pArray = array;
    out->flags = 0;
    out->kind = VALUE_ARRAY;
    const CExtensionPackage* package = Package(index);
    const int32_t n = package != nullptr ? package->m_optionCount : 0;
    // Filled from the last index down: the first write makes the array its full length.
    for (int32_t i = n - 1; i >= 0; --i) {
        RValue name;
        QxCreateString(&name, package->m_ppOptions[i]->m_pName);
        RValue_SetIndexed(out, &name, nullptr, i);
        RValue_Destroy(&name);
    }
}

// A match with a negative id ends the walk of its own package but not the search: the next
// packages are still tried, and -1 is returned if none gives a usable id.
int32_t Extension_FindFunctionId(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < g_ExtensionPackageCount; ++i) {
        const CExtensionPackage* package = g_ppExtensionPackages[i];
        if (package == nullptr) continue;
        int32_t id = -1;
        ForEachFunction(package, [&](const CExtensionFunction* f) {
            if (f->m_pName == nullptr || strcmp(f->m_pName, name) != 0) return false;
            id = f->m_id;
            return true;
        });
        if (id >= 0) return id;
    }
    return -1;
}

int32_t Extension_GetFunctionArgCount(int32_t id) {
    // Stays -100 only if no function has the id. A negative stored count is remembered while later
    // packages are searched: -1 in one package and 2 in a later one give 2, while -1 alone gives
    // -1.
    int32_t count = -100;
    for (int32_t i = 0; i < g_ExtensionPackageCount; ++i) {
        const CExtensionPackage* package = g_ppExtensionPackages[i];
        if (package == nullptr) continue;
        const bool found = ForEachFunction(package, [&](const CExtensionFunction* f) {
            if (f->m_id != id) return false;
            count = f->m_argCount;
            return true;
        });
        if (found && count >= 0) return count;
    }
    return count;
}

const char* Extension_GetFunctionName(int32_t id) {
    const char* name = nullptr;
    for (int32_t i = 0; i < g_ExtensionPackageCount && name == nullptr; ++i) {
        const CExtensionPackage* package = g_ppExtensionPackages[i];
        if (package == nullptr) continue;
        ForEachFunction(package, [&](const CExtensionFunction* f) {
            // A function with the right id but no usable name is passed over, so another record
            // sharing that id can still supply the name.
            if (f->m_id != id || f->m_pName == nullptr || f->m_pName[0] == '\0') return false;
            name = f->m_pName;
            return true;
        });
    }
    return name;
}

int32_t Extension_GetHighestId() {
    return g_ExtensionHighestId;
}

int32_t Extension_GetCallStyle(int32_t id) {
    // Before the tables exist the highest id is -1, so even id 0 is rejected here and the null
    // table is not read.
    if (id < 0 || id > g_ExtensionHighestId) return EXTENSION_CALL_NONE;
    return g_pExtensionCallStyle[id];
}

// Both outputs are written in either case. True says only that the id is in range; callers must
// still look at kind, which can be EXTENSION_CALL_NONE for an id without a function.
bool Extension_GetFunctionCallInfo(int32_t id, int32_t* kind, int32_t* nativeIndex) {
    if (id < 0 || id > g_ExtensionHighestId) {
        *kind = EXTENSION_CALL_NONE;
        *nativeIndex = -1;
        return false;
    }
    *kind = g_pExtensionCallStyle[id];
    *nativeIndex = g_pExtensionNativeIndex[id];
    return true;
}

void Extension_GetOption(RValue* out, const char* extension, const char* option) {
    // An unknown extension becomes index -1, which ends as undefined in out.
    Extension_GetOptionValue(Extension_Find(extension), option, out);
}

const char* Extension_GetOptionString(const char* extension, const char* option) {
    RValue value;
    RValue_SetUndefined(&value);
    Extension_GetOption(&value, extension, option);
    // Only string values pass their text on. An option of real kind gives "" here, as its number
    // is not formatted.
    const char* text = RValue_Kind(&value) == VALUE_STRING ? RValue_StringText(&value) : nullptr;
    if (text == nullptr) text = "";
    const size_t n = strlen(text) + 1;
    // The text belongs to value, so it is copied, terminator included, before value is destroyed.
    char* copy = static_cast<char*>(QxNurseryAlloc(int32_t(n)));
    memcpy(copy, text, n);
    RValue_Destroy(&value);
    return copy;
}

double Extension_GetOptionReal(const char* extension, const char* option) {
    RValue value;
    RValue_SetUndefined(&value);
    Extension_GetOption(&value, extension, option);
    // Strings are not converted: an option of string kind holding "5" gives 0.0.
    const double real = RValue_Kind(&value) == VALUE_REAL ? value.val : 0.0;
    RValue_Destroy(&value);
    return real;
}

const char* Extension_GetVersionString(const char* extension) {
    const CExtensionPackage* package = Package(Extension_Find(extension));
    // Unlike Extension_GetOptionString this returns the package's own text and not a copy, so the
    // pointer must not be kept across EXTN_Load or Extension_Free.
    return package != nullptr && package->m_pVersion != nullptr ? package->m_pVersion : "";
}
