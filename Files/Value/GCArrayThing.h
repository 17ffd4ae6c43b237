// The collector's object for an array: every RValueArray record is owned by one, which the collector
// traces and which frees the record with its elements when the array is unreachable.
#pragma once

#include <cstddef>

#include "Files/Value/Array.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

class GCArrayThing : public QxObjectBase {
public:
    // A zero-filled record (its owner set to this holder), registered in the object table with the
    // allocation generation.
    GCArrayThing();
    // Releases every element and frees the element array; the record goes with the holder.
    ~GCArrayThing() override;
    // Holders come from the memory manager unfilled: the constructors set every member, so the zero
    // fill the global operator new gives every object (over the whole pool element, larger than a
    // holder) would only be written over.
    static void* operator new(size_t size);
    static void operator delete(void* p) noexcept;
    // The base traversal, then every element.
    bool Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) override;
    // Variables, then the holder itself (holders are never pooled).
    void Free(bool flag) override;
    // The collector thread's variant. With a release list: strings and arrays among the elements are
    // left on the list for the main thread, the rest released, and the holder itself is put on the
    // list to be deleted once those values are released. Without one: everything released, deleted.
    void Clear(bool flag, GCReleaseList* releaseList) override;

    // The record, which lives in the holder's own block (an array is made with one allocation less,
    // and its record dies with its holder as it always did); null once taken apart.
    RValueArray* m_pArray = nullptr;
    // The state read (its serial, from 1) that last made this array or refilled it in place, 0 for
    // none: a read refills only an array that it has neither made nor refilled, so that a value it
    // has already read as this array stays as read.
    uint32_t m_stateReadSerial = 0;

private:
    RValueArray m_record;
};
