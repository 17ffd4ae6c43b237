// load_csv: the CSV reader behind the builtin. It reads its file from the save area or the bundle and
// fills a ds_grid with script strings, so it sits with the subsystems, above the path helpers of
// Support_Various.cpp.
#include <cstring>
#include <memory>

#include "Files/Base/Console.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Various.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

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
