/*
 * Registers the file, ini, http, json and zip builtins and implements the json ones. Registration
 * walks a fixed table of names, looks up the function for each, and puts an error-raising stub
 * where there is none. The json writers collect text in a JsonWriter and hand its buffer to the
 * result; json_decode goes through json-c to a ds_map, while json_parse fills the result directly.
 * Replacer, reviver and string handling are global settings, set inside a JsonSettingsScope around
 * each use.
 */
#include "Files/Function/Function_File.h"

#include <json-c/json.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Function/Function_FileSystem.h"
#include "Files/Function/Function_Http.h"
#include "Files/Function/Function_Ini.h"
#include "Files/Function/Function_Zip.h"
#include "Files/IO/File_Handles.h"
#include "Files/Instance/Instance.h"
#include "Files/Support/Json.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// One registered builtin. An argCount of -1 is used for those that take a varying number of
// arguments, such as json_encode with its optional second one.
struct FileRow {
    const char* name;
    int32_t argCount;
};

// The family's order is fixed: code calls a builtin by its place.
constexpr FileRow kFileRows[] = {
    {"file_bin_open", 2},
    {"file_bin_rewrite", 1},
    {"file_bin_close", 1},
    {"file_bin_position", 1},
    {"file_bin_size", 1},
    {"file_bin_seek", 2},
    {"file_bin_read_byte", 1},
    {"file_bin_write_byte", 2},
    {"file_text_open_from_string", 1},
    {"file_text_open_read", 1},
    {"file_text_open_write", 1},
    {"file_text_open_append", 1},
    {"file_text_close", 1},
    {"file_text_read_string", 1},
    {"file_text_read_real", 1},
    {"file_text_readln", 1},
    {"file_text_eof", 1},
    {"file_text_eoln", 1},
    {"file_text_write_string", 2},
    {"file_text_write_real", 2},
    {"file_text_writeln", 1},
    {"file_exists", 1},
    {"file_delete", 1},
    {"file_rename", 2},
    {"file_copy", 2},
    {"directory_exists", 1},
    {"directory_create", 1},
    {"directory_destroy", 1},
    {"file_find_first", 2},
    {"file_find_next", 0},
    {"file_find_close", 0},
    {"file_attributes", 2},
    {"filename_name", 1},
    {"filename_path", 1},
    {"filename_dir", 1},
    {"filename_drive", 1},
    {"filename_ext", 1},
    {"filename_change_ext", 2},
    {"parameter_count", 0},
    {"parameter_string", 1},
    {"environment_get_variable", 1},
    {"ini_open_from_string", 1},
    {"ini_open", 1},
    {"ini_close", 0},
    {"ini_read_string", 3},
    {"ini_read_real", 3},
    {"ini_write_string", 3},
    {"ini_write_real", 3},
    {"ini_key_exists", 2},
    {"ini_section_exists", 1},
    {"ini_key_delete", 2},
    {"ini_section_delete", 1},
    {"http_post_string", 2},
    {"http_get", 1},
    {"http_get_file", 2},
    {"http_request", 4},
    {"http_get_request_crossorigin", 0},
    {"http_set_request_crossorigin", 1},
    {"http_get_connect_timeout", 0},
    {"http_set_connect_timeout", 1},
    {"json_encode", -1},
    {"json_decode", 1},
    {"json_stringify", -1},
    {"json_parse", 1},
    {"zip_unzip", 2},
    {"zip_unzip_async", 2},
    {"zip_create", -1},
    {"zip_add_file", 3},
    {"zip_save", 2},
    {"load_csv", 1},
};
constexpr int32_t kFileRowCount = int32_t(sizeof kFileRows / sizeof kFileRows[0]);
// Stops the build when a row is added or lost by accident, since that would shift the place of the
// rows after it.
static_assert(kFileRowCount == 70);

// A builtin whose subsystem is not built: a clear error naming it, never a silent success.
template <int32_t Row> void NotAvailable(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetUndefined(&result);
    // Row is a template argument because a plain function pointer carries no data of its own: each
    // row gets its own function, which can then name itself.
    QxError("%s :: not available yet", kFileRows[Row].name);
}

// Builds the array at compile time, with element i pointing to NotAvailable<i>, so a stub's index
// equals its row in kFileRows.
template <int32_t... Rows> constexpr auto MakeStubs(std::integer_sequence<int32_t, Rows...>) {
    return std::array<BuiltinFunction, sizeof...(Rows)>{&NotAvailable<Rows>...};
}

// Finds the working function for a name, or null. Names must match kFileRows exactly: a misspelt
// one is never found, and its row is registered with the stub, which shows only when a script
// calls it.
BuiltinFunction LiveBuiltin(const char* name) {
    // A string_view makes the comparisons below compare characters, not pointers.
    const std::string_view n(name);
    static constexpr std::pair<std::string_view, BuiltinFunction> kLive[] = {
        {"file_bin_open", F_FileBinOpen},
        {"file_bin_rewrite", F_FileBinRewrite},
        {"file_bin_close", F_FileBinClose},
        {"file_bin_position", F_FileBinPosition},
        {"file_bin_size", F_FileBinSize},
        {"file_bin_seek", F_FileBinSeek},
        {"file_bin_read_byte", F_FileBinReadByte},
        {"file_bin_write_byte", F_FileBinWriteByte},
        {"file_text_open_from_string", F_FileTextOpenFromString},
        {"file_text_open_read", F_FileTextOpenRead},
        {"file_text_open_write", F_FileTextOpenWrite},
        {"file_text_open_append", F_FileTextOpenAppend},
        {"file_text_close", F_FileTextClose},
        {"file_text_read_string", F_FileTextReadString},
        {"file_text_read_real", F_FileTextReadReal},
        {"file_text_readln", F_FileTextReadln},
        {"file_text_eof", F_FileTextEof},
        {"file_text_eoln", F_FileTextEoln},
        {"file_text_write_string", F_FileTextWriteString},
        {"file_text_write_real", F_FileTextWriteReal},
        {"file_text_writeln", F_FileTextWriteln},
        {"file_exists", F_FileExists},
        {"file_delete", F_FileDelete},
        {"file_rename", F_FileRename},
        {"file_copy", F_FileCopy},
        {"directory_exists", F_DirectoryExists},
        {"directory_create", F_DirectoryCreate},
        {"directory_destroy", F_DirectoryDestroy},
        {"file_find_first", F_FileFindFirst},
        {"file_find_next", F_FileFindNext},
        {"file_find_close", F_FileFindClose},
        {"file_attributes", F_FileAttributes},
        {"filename_name", F_FilenameName},
        {"filename_path", F_FilenamePath},
        {"filename_dir", F_FilenameDir},
        {"filename_drive", F_FilenameDrive},
        {"filename_ext", F_FilenameExt},
        {"filename_change_ext", F_FilenameChangeExt},
        {"parameter_count", F_ParameterCount},
        {"parameter_string", F_ParameterString},
        {"environment_get_variable", F_EnvironmentGetVariable},
        {"ini_open_from_string", F_IniOpenFromString},
        {"ini_open", F_IniOpen},
        {"ini_close", F_IniClose},
        {"ini_read_string", F_IniReadString},
        {"ini_read_real", F_IniReadReal},
        {"ini_write_string", F_IniWriteString},
        {"ini_write_real", F_IniWriteReal},
        {"ini_key_exists", F_IniKeyExists},
        {"ini_section_exists", F_IniSectionExists},
        {"ini_key_delete", F_IniKeyDelete},
        {"ini_section_delete", F_IniSectionDelete},
        {"load_csv", F_LoadCsv},
    };
    // A linear search is enough, as the lookup runs once per row during registration.
    for (const auto& [liveName, function] : kLive)
        if (n == liveName) return function;
    if (n == "json_encode") return F_JsonEncode;
    if (n == "json_decode") return F_JsonDecode;
    if (n == "json_stringify") return F_JsonStringify;
    if (n == "json_parse") return F_JsonParse;
    if (n == "http_post_string") return F_HttpPostString;
    if (n == "http_get") return F_HttpGet;
    if (n == "http_get_file") return F_HttpGetFile;
    if (n == "http_request") return F_HttpRequest;
    if (n == "http_get_request_crossorigin") return F_HttpGetRequestCrossOrigin;
    if (n == "http_set_request_crossorigin") return F_HttpSetRequestCrossOrigin;
    if (n == "http_get_connect_timeout") return F_HttpGetConnectTimeout;
    if (n == "http_set_connect_timeout") return F_HttpSetConnectTimeout;
    if (n == "zip_unzip") return F_ZipUnzip;
    if (n == "zip_unzip_async") return F_ZipUnzipAsync;
    if (n == "zip_create") return F_ZipCreate;
    if (n == "zip_add_file") return F_ZipAddFile;
    if (n == "zip_save") return F_ZipSave;
    return nullptr;
}

// Frees a json-c value when the builtin ends, also by a script error.
struct JsonHold {
    json_object* json;
    // json_object_put gives up one reference and accepts null, so a holder may start empty and be
    // filled later.
    ~JsonHold() { json_object_put(json); }
};

void FileSetText(RValue& result, const char* text) {
    RValue_SetUndefined(&result);
    QxCreateString(&result, text);
}

// The second argument asks for indented output; when it is absent the text is compact.
int32_t FlagsOf(int32_t argc, const RValue* args) {
    const bool pretty = argc >= 2 && QxGetBool(args, 1);
    return pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN;
}

// The result (released first) takes over the writer's text, which becomes the string without a copy.
void SetWritten(RValue& result, JsonWriter& writer) {
    // The size is read before Take, which gives the buffer away.
    const uint64_t length = writer.Size();
    char* text = writer.Take();
    // The string length is an int32, so the buffer is handed over only below 2147483647 bytes.
    if (length < uint64_t(INT32_MAX)) {
        QxSetStringOwned(&result, text, int32_t(length));
        return;
    }
    QxSetString(&result, text);
    // On this path the buffer was not handed over, so it is freed here. Freeing it on the path
    // above would release text the string now owns.
    QxFree(text);
}

// Scripts get a typed map reference, not a bare number; json_encode accepts both.
void MapHandle(RValue& result, int32_t index) {
    RValue_SetRef(&result, REFTYPE_DS_MAP, index);
}

} // namespace

void Function_File_Register() {
    static constexpr auto kStubs = MakeStubs(std::make_integer_sequence<int32_t, kFileRowCount>{});
    // Handles left open by an earlier use are closed before the builtins are registered.
    File_CloseAllHandles();
    for (int32_t i = 0; i < kFileRowCount; ++i) {
        BuiltinFunction live = LiveBuiltin(kFileRows[i].name);
        // Rows are added strictly in table order, live or not, so a missing function never moves
        // the places after it.
        Function_Add(kFileRows[i].name, live != nullptr ? live : kStubs[size_t(i)], kFileRows[i].argCount, true);
    }
}

void F_JsonEncode(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) {
        FileSetText(result, nullptr);
        return;
    }
    // Takes the index from a reference or from a plain number. Both this and the flags are read
    // before the lock below is taken, so a conversion that raises does not do so while holding it.
    const int32_t index = RValue_Kind(&args[0]) == VALUE_REF ? RValue_RefIndex(&args[0]) : QxGetInt32(args, 0);
    const int32_t flags = FlagsOf(argc, args);
    // Sets the answer for a handle that names no map; the early return below leaves it standing.
    FileSetText(result, nullptr);
    // Held to the end of the function, so it covers both the lookup in the pool and the whole walk
    // through the map.
    DsMutexLock lock;
    int32_t used = 0;
    CDS_Map** pool = DsMap_GetPool(&used);
    // The range is tested before the slot is read. With 4 slots in use, 4 is refused without
    // touching the pool, and 3 is refused if its slot is null.
    if (index < 0 || index >= used || pool[index] == nullptr) return;
    JsonWriter writer(flags);
    {
        CDS_Map* map = pool[index];
        // Marks the map as visited for exactly as long as it is being written. The destructor
        // takes the mark back, also when the writer leaves by an error, so a later call does not
        // find it.
        struct Visit {
            const void* map;
            explicit Visit(const void* m) : map(m) { Json_PushVisited(m); }
            ~Visit() { Json_PopVisited(map); }
        } visit(map);
        writer.Map(map, 0);
    }
    SetWritten(result, writer);
}

void F_JsonStringify(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (argc < 1) {
        QxError("json_stringify expects a parameter");
        return;
    }
    const int32_t flags = FlagsOf(argc, args);
    JsonWriter writer(flags);
    {
        // The inner block limits the settings to the writing itself; they are gone before the
        // result is set.
        JsonSettingsScope settings;
        // The global points into this call's arguments, so it must not outlive the call. It is set
        // to null when no third argument is given.
        Json_CurrentReplacer = argc >= 3 ? &args[2] : nullptr;
        writer.Value(nullptr, &args[0], 0);
    }
    SetWritten(result, writer);
}

void F_JsonParse(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(&result);
    if (RValue_Kind(&args[0]) != VALUE_STRING) {
        QxError("json_parse : expects a string argument");
        return;
    }
    // Declared at function level so the settings stay in force through the parse and the error
    // report.
    JsonSettingsScope settings;
    Json_KeepStrings = argc >= 3 && QxGetBool(args, 2);
    // An undefined second argument counts as no reviver, which lets a script reach the third:
    // (text, undefined, true) turns Json_KeepStrings on with no reviver.
    Json_CurrentReviver = argc >= 2 && RValue_Kind(&args[1]) != VALUE_UNDEFINED ? &args[1] : nullptr;
    // The parser writes straight into the result, and its own message is passed on when it fails.
    if (!Json_Parse(&result, RValue_StringText(&args[0]))) QxError("JSON parse error : %s", Json_LastError());
}

// Answers with a map whatever the input. A json object becomes the map itself; anything else is
// stored under the key "default". So [1,2] gives a map with that array under "default", the text
// hello gives the string hello, and a non-string 5 gives the number 5.
void F_JsonDecode(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetUndefined(&result);
    const char* text = RValue_Kind(&args[0]) == VALUE_STRING ? RValue_StringText(&args[0]) : nullptr;
    JsonHold object{nullptr};
    if (text != nullptr && text[0] != '\0') {
        json_object* parsed = nullptr;
        {
            json_tokener* tok = json_tokener_new();
            // With this flag, text that is not valid UTF-8 fails the parse and is then kept as a
            // plain string.
            json_tokener_set_flags(tok, JSON_TOKENER_VALIDATE_UTF8);
            // A length of -1 tells json-c that the text ends at its zero byte.
            parsed = json_tokener_parse_ex(tok, text, -1);
            if (json_tokener_get_error(tok) != json_tokener_success) {
                json_object_put(parsed);
                parsed = nullptr;
            }
            json_tokener_free(tok);
        }
        // For a null pointer json-c reports the null type, so a failed parse needs no test of its
        // own here.
        if (json_object_get_type(parsed) == json_type_object) {
            // The holder takes ownership before the conversion, so the tree is freed even if
            // building the map ends in an error.
            object.json = parsed;
            MapHandle(result, Json_ObjectToDsMap(object.json));
            return;
        }
        object.json = json_object_new_object();
        // The wrapper takes over the added value's reference, so releasing the wrapper frees both.
        // json-c represents a json null as a null pointer, so the text null takes the same branch
        // as a failed parse and is stored as the string "null".
        json_object_object_add(object.json, "default", parsed != nullptr ? parsed : json_object_new_string(text));
    } else {
        // json_decode never raises: what does not read as a number is 0.
        double number = 0.0;
        {
            // The error flag is saved, and errors are silenced, while the argument is converted.
            // Putting the flag back keeps a failed conversion from showing afterwards, without
            // clearing an error raised earlier.
            const bool raised = g_ErrorRaised;
            ErrorsSuppressedScope quiet;
            number = QxGetReal(args, 0);
            g_ErrorRaised = raised;
        }
        object.json = json_object_new_object();
        json_object_object_add(object.json, "default", json_object_new_double(number));
    }
    MapHandle(result, Json_ObjectToDsMap(object.json));
}

// Tells whether a reference of this type and index names something that exists now. Unknown types
// answer false.
bool JsonHandle_IsValid(int32_t refType, int32_t index) {
    // The pool cases below test only the upper bound and depend on this for the lower one.
    if (index < 0) return false;
    switch (refType) {
    case REFTYPE_DS_MAP:
        return DsMap_Get(index) != nullptr;
    case REFTYPE_DS_LIST:
        return DsList_Find(index) != nullptr;
    case REFTYPE_DS_GRID: {
        int32_t used = 0;
        // GetPool also fills in used, so it has to run before the comparison; the comparison in
        // turn guards the slot read.
        CDS_Grid** pool = DsGrid_GetPool(&used);
        return index < used && pool[index] != nullptr;
    }
    case REFTYPE_DS_QUEUE: {
        int32_t used = 0;
        CDS_Queue** pool = DsQueue_GetPool(&used);
        return index < used && pool[index] != nullptr;
    }
    case REFTYPE_DS_STACK: {
        int32_t used = 0;
        CDS_Stack** pool = DsStack_GetPool(&used);
        return index < used && pool[index] != nullptr;
    }
    case REFTYPE_DS_PRIORITY: {
        int32_t used = 0;
        CDS_Priority** pool = DsPriority_GetPool(&used);
        return index < used && pool[index] != nullptr;
    }
    case REFTYPE_INSTANCE:
        return InstanceIdMap_Find(index) != nullptr;
    default:
        // A top byte of 0x01 marks an asset reference, and the low 24 bits are the asset type:
        // 0x01000005 asks for the name of an asset of type 5, while 0x02000005 falls through to
        // false. An asset counts as existing when it has a name.
        if ((refType & int32_t(0xFF000000u)) == 0x01000000) return Asset_GetName(index, refType & 0xFFFFFF) != nullptr;
        return false;
    }
}
