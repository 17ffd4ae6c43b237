// The buffer builtins: scripts create, read, write, copy, transform, save and load binary buffers by
// their index in the buffer table (handles of type buffer; plain numbers are taken too). A handle that
// names no buffer raises "Illegal Buffer Index %d" unless a builtin says otherwise; a builtin that
// raises keeps the result it had preset and leaves "Buffer_Alloc" free.
#pragma once

#include <cstdint>

class CInstance;
class IBuffer;
struct RValue;

// The buffer a handle argument names (a buffer reference or a number), for the builtins of every
// family that take one. An index outside the table raises the accessor's message; a free slot inside
// it raises "Illegal Buffer Index %d". Null after either.
IBuffer* Function_BufferArg(const RValue* args, int32_t i);

// Registers the 45 buffer builtins in their fixed order (a builtin's index is its place).
void Function_Buffer_Register();

#define QX_BUFFER_BUILTIN(name) void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
QX_BUFFER_BUILTIN(F_BufferCreate);
QX_BUFFER_BUILTIN(F_BufferDelete);
QX_BUFFER_BUILTIN(F_BufferWrite);
QX_BUFFER_BUILTIN(F_BufferRead);
QX_BUFFER_BUILTIN(F_BufferPoke);
QX_BUFFER_BUILTIN(F_BufferPeek);
QX_BUFFER_BUILTIN(F_BufferSeek);
QX_BUFFER_BUILTIN(F_BufferSave);
QX_BUFFER_BUILTIN(F_BufferSaveExt);
QX_BUFFER_BUILTIN(F_BufferLoad);
QX_BUFFER_BUILTIN(F_BufferLoadExt);
QX_BUFFER_BUILTIN(F_BufferLoadPartial);
QX_BUFFER_BUILTIN(F_BufferSaveAsync);
QX_BUFFER_BUILTIN(F_BufferLoadAsync);
QX_BUFFER_BUILTIN(F_BufferAsyncGroupBegin);
QX_BUFFER_BUILTIN(F_BufferAsyncGroupEnd);
QX_BUFFER_BUILTIN(F_BufferAsyncGroupOption);
QX_BUFFER_BUILTIN(F_BufferCopy);
QX_BUFFER_BUILTIN(F_BufferCopyStride);
QX_BUFFER_BUILTIN(F_BufferExists);
QX_BUFFER_BUILTIN(F_BufferGetType);
QX_BUFFER_BUILTIN(F_BufferGetAlignment);
QX_BUFFER_BUILTIN(F_BufferFill);
QX_BUFFER_BUILTIN(F_BufferGetSize);
QX_BUFFER_BUILTIN(F_BufferTell);
QX_BUFFER_BUILTIN(F_BufferResize);
QX_BUFFER_BUILTIN(F_BufferMD5);
QX_BUFFER_BUILTIN(F_BufferSHA1);
QX_BUFFER_BUILTIN(F_BufferCRC32);
QX_BUFFER_BUILTIN(F_BufferBase64Encode);
QX_BUFFER_BUILTIN(F_BufferBase64Decode);
QX_BUFFER_BUILTIN(F_BufferBase64DecodeExt);
QX_BUFFER_BUILTIN(F_BufferSizeof);
QX_BUFFER_BUILTIN(F_BufferGetAddress);
QX_BUFFER_BUILTIN(F_BufferGetSurface);
QX_BUFFER_BUILTIN(F_BufferGetSurfaceDepth);
QX_BUFFER_BUILTIN(F_BufferSetSurface);
QX_BUFFER_BUILTIN(F_BufferSetSurfaceDepth);
QX_BUFFER_BUILTIN(F_BufferGetUsedSize);
QX_BUFFER_BUILTIN(F_BufferSetUsedSize);
QX_BUFFER_BUILTIN(F_BufferCreateFromVertexBuffer);
QX_BUFFER_BUILTIN(F_BufferCreateFromVertexBufferExt);
QX_BUFFER_BUILTIN(F_BufferCopyFromVertexBuffer);
QX_BUFFER_BUILTIN(F_BufferCompress);
QX_BUFFER_BUILTIN(F_BufferDecompress);
#undef QX_BUFFER_BUILTIN
