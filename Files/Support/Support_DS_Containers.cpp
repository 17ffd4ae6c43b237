#include "Files/Support/Support_DS_Containers.h"

#include "Files/Support/DS_Pool.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Code/Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/cArray.h"

namespace {

DsPool<CDS_List> s_lists;
DsPool<CDS_Stack> s_stacks;
DsPool<CDS_Queue> s_queues;
DsPool<CDS_Priority> s_priorities;

template <class T> int32_t CreateIn(DsPool<T>& pool) {
    const int32_t index = pool.AllocSlot();
    pool.slots[index] = new T();
    return index;
}

template <class T> T** PoolOf(DsPool<T>& pool, int32_t* used) {
    *used = pool.used;
    return pool.slots;
}

} // namespace

DsValueArray::~DsValueArray() {
    Clear();
    QX_FREE(items);
}

void DsValueArray::Append(const RValue* value) {
    if (count == capacity && !cArray_Grow(items, capacity, 8)) return;
    RValue* slot = &items[count++];
    RValue_SetUndefined(slot);
    RValue_Assign(slot, value);
}

void DsValueArray::Clear() {
    for (int32_t i = 0; i < count; ++i) RValue_Destroy(&items[i]);
    count = 0;
}

int32_t DsList_Create() {
    return CreateIn(s_lists);
}
int32_t DsList_AllocSlot() {
    return s_lists.AllocSlot();
}
CDS_List* DsList_Get(int32_t index) {
    CDS_List* list = s_lists.Get(index);
    if (list == nullptr) QxError("Data structure with index does not exist.");
    return list;
}
CDS_List* DsList_Find(int32_t index) {
    return s_lists.Get(index);
}
CDS_List** DsList_GetPool(int32_t* used) {
    return PoolOf(s_lists, used);
}
void DsList_Destroy(int32_t index) {
    delete s_lists.Take(index);
}
int32_t DsList_Count(int32_t* maxIndex, int32_t* allocated) {
    DsMutexLock lock;
    return s_lists.CountLive(maxIndex, allocated);
}

int32_t DsStack_Create() {
    return CreateIn(s_stacks);
}
CDS_Stack* DsStack_Get(int32_t index) {
    return s_stacks.Get(index);
}
CDS_Stack** DsStack_GetPool(int32_t* used) {
    return PoolOf(s_stacks, used);
}
void DsStack_Destroy(int32_t index) {
    delete s_stacks.Take(index);
}
int32_t DsStack_Count(int32_t* maxIndex, int32_t* allocated) {
    return s_stacks.CountLive(maxIndex, allocated);
}

int32_t DsQueue_Create() {
    return CreateIn(s_queues);
}
CDS_Queue* DsQueue_Get(int32_t index) {
    return s_queues.Get(index);
}
CDS_Queue** DsQueue_GetPool(int32_t* used) {
    return PoolOf(s_queues, used);
}
void DsQueue_Destroy(int32_t index) {
    delete s_queues.Take(index);
}
int32_t DsQueue_Count(int32_t* maxIndex, int32_t* allocated) {
    return s_queues.CountLive(maxIndex, allocated);
}

int32_t DsPriority_Create() {
    return CreateIn(s_priorities);
}
CDS_Priority* DsPriority_Get(int32_t index) {
    return s_priorities.Get(index);
}
CDS_Priority** DsPriority_GetPool(int32_t* used) {
    return PoolOf(s_priorities, used);
}
void DsPriority_Destroy(int32_t index) {
    delete s_priorities.Take(index);
}
int32_t DsPriority_Count(int32_t* maxIndex, int32_t* allocated) {
    return s_priorities.CountLive(maxIndex, allocated);
}
