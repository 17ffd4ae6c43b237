// Files read and written through memory: a file is read whole into a grow buffer when it is opened,
// every read, write and seek works on that buffer, and a writable file is written back whole (through
// the save-area mapping) when it is closed. No operating-system file stays open in between.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class IBuffer;

class LoadSaveFile {
public:
    LoadSaveFile();
    ~LoadSaveFile();
    LoadSaveFile(const LoadSaveFile&) = delete;
    LoadSaveFile& operator=(const LoadSaveFile&) = delete;

    // The file's bytes: the buffer's position is the file position, its used size the file size.
    std::unique_ptr<IBuffer> buffer;
    bool text = false;      // opened with 't'
    std::string path;       // where closing writes back (empty: nowhere)
    bool writeBack = false; // the mode allowed writing
};

// Opens path (a mapped path or a plain name) for the mode; only the letters 't', 'r', 'w', 'a' and '+'
// of the mode count. With 'r' or 'a' the file is read whole (bundle mapping first, then the save
// area); with 't' a leading UTF-8 byte-order mark is passed over; with 'a' the position starts at the
// end. With 'w', 'a' or '+' the object is writable (empty when nothing was read) and remembers path.
// Null when nothing was read and the mode does not write. The caller closes it with LoadSave_fclose.
LoadSaveFile* LoadSave_fopen(const char* path, const char* mode);
// Writes a writable object back (its used bytes, through the save-area mapping) and deletes it. True
// when a write-back succeeded; false for read-only objects and for null.
bool LoadSave_fclose(LoadSaveFile* file);
// Deletes the objects LoadSave_fclose as its deleter.
struct LoadSaveFileCloser {
    void operator()(LoadSaveFile* file) const { LoadSave_fclose(file); }
};
using LoadSaveFilePtr = std::unique_ptr<LoadSaveFile, LoadSaveFileCloser>;

int32_t LoadSave_ftell(const LoadSaveFile* file);
// origin 0 from the start, 1 from the position, 2 back from the end (the file size); any other origin
// only returns the position. A position never goes below 0. Returns the new position.
int32_t LoadSave_fseek(LoadSaveFile* file, int32_t offset, int32_t origin);
// The file size (the used bytes).
int32_t LoadSave_fsize(const LoadSaveFile* file);
// The position is at or beyond the end.
bool LoadSave_feof(const LoadSaveFile* file);
// At the end, or the byte at the position is CR or LF.
bool LoadSave_feoln(const LoadSaveFile* file);
// The next byte read as a signed char (so 0xFF gives -1) and the position advanced; at or beyond the
// end -1, the position still moving one further.
int32_t LoadSave_fgetc(LoadSaveFile* file);
// Skips white space, then reads a number as strtod does (never past the end); *value receives it (0
// when no number stands there, nothing consumed). Returns the characters consumed.
int32_t LoadSave_freadreal(LoadSaveFile* file, double* value);
// Raw bytes: size * count at most; the bytes moved. Reads stop at the end of the file.
int32_t LoadSave_fread(LoadSaveFile* file, void* data, int32_t size, int32_t count);
int32_t LoadSave_fwrite(LoadSaveFile* file, const void* data, int32_t size, int32_t count);
// Writes text, each LF that no CR precedes becoming CR LF; the bytes written.
int32_t LoadSave_fputs(LoadSaveFile* file, const char* text);
