#include "Files/Support/Support_Various.h"

#include <cstring>
#include <memory>

#include "Files/Base/UTF8.h"
#include "Files/Base/Console.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/RValue.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

// The last "/" or "\\" of path, or null.
const char* LastSeparator(const char* path) {
    return Utf8_FindLastOf(path, '/', '\\');
}

char* CopyRange(const char* begin, size_t len) {
    char* out = static_cast<char*>(QX_MALLOC(len + 1));
    std::memcpy(out, begin, len);
    out[len] = '\0';
    return out;
}

} // namespace

char* Path_GetDrive(const char* path) {
    return QxStrDup(path);
}

char* Path_GetFileName(const char* path) {
    if (path == nullptr) return nullptr;
    const char* sep = LastSeparator(path);
    return QxStrDup(sep != nullptr ? sep + 1 : path);
}

char* Path_GetExtension(const char* path) {
    if (path == nullptr) return nullptr;
    const char* dot = std::strrchr(path, '.');
    return QxStrDup(dot != nullptr ? dot : "");
}

char* Path_GetDirectory(const char* path, bool withSeparator) {
    const char* sep = path != nullptr ? LastSeparator(path) : nullptr;
    if (sep == nullptr) return CopyRange("", 0);
    size_t len = size_t(sep - path) + (withSeparator ? 1 : 0);
    return CopyRange(path, len);
}

void Path_GameNameComponent(const char* name, char* out) {
    if (name == nullptr || name[0] == '\0') {
        std::memcpy(out, kDefaultGameName, sizeof kDefaultGameName);
        return;
    }
    size_t len = std::strlen(name);
    if (len > kGameNameComponentMax) {
        len = kGameNameComponentMax;
        // Back off to the start of a UTF-8 sequence so that no character is split.
        while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
    }
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool bad =
            c < 0x20 || c == 0x7F || c == '/' || c == '\\' || (c == '.' && (i == 0 || out[i - 1] == '.'));
        out[i] = bad ? '_' : char(c);
    }
    out[len] = '\0';
    if (len == 0) std::memcpy(out, kDefaultGameName, sizeof kDefaultGameName);
}

namespace {

struct MemoryManagerFree {
    void operator()(void* p) const { MemoryManager::Free(p); }
};
template <class T> using ManagedBlock = std::unique_ptr<T, MemoryManagerFree>;

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// Walks the text once, ending each row at a run of line breaks outside double quotes. With rows
// given, every such line break becomes a terminator and each row start is stored. Returns the count.
int32_t SplitRows(char* text, char** rows) {
    int32_t count = 0;
    bool quoted = false;
    char* rowStart = nullptr;
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == '"') quoted = !quoted;
        if (!quoted && IsLineBreak(*p)) {
            if (rowStart != nullptr) {
                if (rows != nullptr) rows[count] = rowStart;
                ++count;
                rowStart = nullptr;
            }
            if (rows != nullptr) *p = '\0';
        } else if (rowStart == nullptr) {
            rowStart = p;
        }
    }
    if (rowStart != nullptr) {
        if (rows != nullptr) rows[count] = rowStart;
        ++count;
    }
    return count;
}

int32_t CountColumns(const char* row) {
    int32_t columns = 1;
    bool quoted = false;
    for (const char* p = row; *p != '\0'; ++p) {
        if (*p == '"') {
            quoted = !quoted;
        } else if (*p == ',' && !quoted) {
            ++columns;
        }
    }
    return columns;
}

// Splits one row into its fields in place (unquoting only ever shortens a field) and stores the
// first columns of them as strings in the grid's row y.
void FillRow(CDS_Grid* grid, int32_t y, char* row) {
    char* p = row;
    for (int32_t x = 0;; ++x) {
        char* field = p;
        char* out = p;
        bool quoted = false;
        while (*p != '\0') {
            if (quoted) {
                if (*p == '"') {
                    if (p[1] == '"') {
                        *out++ = '"';
                        p += 2;
                    } else {
                        quoted = false;
                        ++p;
                    }
                    continue;
                }
            } else if (*p == '"') {
                quoted = true;
                ++p;
                continue;
            } else if (*p == ',') {
                break;
            }
            *out++ = *p++;
        }
        bool last = *p == '\0';
        *out = '\0';
        if (x < grid->width) {
            RValue value;
            QxCreateString(&value, field);
            grid->Set(x, y, &value);
            RValue_Destroy(&value);
        }
        if (last) return;
        ++p; // past the comma
    }
}

} // namespace

int32_t LoadCSV_ReadGrid(const char* name) {
    int32_t length = 0;
    ManagedBlock<char> text(reinterpret_cast<char*>(LoadSave_ReadSaveFile(name, &length)));
    if (text == nullptr) text.reset(reinterpret_cast<char*>(LoadSave_ReadBundleFile(name, &length)));
    if (text == nullptr) return -1;

    int32_t rowCount = SplitRows(text.get(), nullptr);
    if (rowCount == 0) return -1;
    ManagedBlock<char*> rows(static_cast<char**>(QX_MALLOC(uint64_t(rowCount) * sizeof(char*))));
    SplitRows(text.get(), rows.get());

    int32_t columns = CountColumns(rows.get()[0]);
    if (int64_t(columns) * rowCount > kCsvMaxCells) {
        g_MainConsole->Output("load_csv: %s would need a grid of %d x %d cells\n", name, columns, rowCount);
        return -1;
    }
    RValue handle;
    int32_t index = DsGrid_Create(&handle, columns, rowCount);
    int32_t used;
    CDS_Grid** pool = DsGrid_GetPool(&used);
    if (index < 0 || index >= used || pool[index] == nullptr) return -1;
    CDS_Grid* grid = pool[index];
    for (int32_t y = 0; y < rowCount; ++y) FillRow(grid, y, rows.get()[y]);
    return index;
}
