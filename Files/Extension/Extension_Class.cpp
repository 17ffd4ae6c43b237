/*
 * Builds and tears down the ownership tree of packages, files, functions and options. All texts go
 * through SetText and all child arrays through ResizeOwning, so these two hold the ownership rules
 * for every class here. Loading code resizes an array first and then fills in the empty objects it
 * gets from GetFile, GetFunction or GetOption. Destroying a package resizes its arrays to 0, which
 * deletes its files and, through their destructors, the functions.
 */
#include "Files/Extension/Extension_Class.h"

#include <cstdio>

#include "Files/Base/Random.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"

namespace {

// The old text is freed before the new one is copied, so text must not point into the field's
// present value.
void SetText(char** field, const char* text) {
    QxFree(*field);
    *field = QxStrDup(text);
}

// The one way entries of an owning array are made: entries from n on are destroyed, new indices get
// an empty object, capacity and count become n.
template <class T> void ResizeOwning(T*** items, int32_t* capacity, int32_t* count, int32_t n) {
    if (n < 0) n = 0;
    // Must run before the array shrinks, while the dropped pointers can still be reached. Going
    // from 5 entries to 2 deletes 2, 3 and 4; going from 2 to 5 creates those three below.
    for (int32_t i = n; i < *count; ++i) {
        delete (*items)[i];
        (*items)[i] = nullptr;
    }
    // Zero frees the array outright, so an empty array is a null pointer and no reallocation to
    // size 0 takes place.
    if (n == 0) {
        QX_FREE(*items);
        *items = nullptr;
    } else {
        *items = static_cast<T**>(QX_REALLOC(*items, uint64_t(n) * sizeof(T*)));
        for (int32_t i = *count; i < n; ++i) (*items)[i] = new T();
    }
    *capacity = n;
    *count = n;
}

// The shared bounds check behind the getters; the entry stays owned by its array.
template <class T> T* Entry(T* const* items, int32_t count, int32_t i) {
    return i >= 0 && i < count ? items[i] : nullptr;
}

} // namespace

CExtensionFunction::CExtensionFunction() {
    for (int32_t& kind : m_argKinds) kind = EXTENSION_KIND_REAL;
}

CExtensionFunction::~CExtensionFunction() {
    QxFree(m_pName);
    QxFree(m_pExternalName);
    QxFree(m_pSpareText);
}

CExtensionFunction& CExtensionFunction::operator=(const CExtensionFunction& other) {
    // Without this check SetName would free the very text it is about to copy.
    if (this == &other) return *this;
    SetName(other.m_pName);
    SetExternalName(other.m_pExternalName);
    SetSpareText(other.m_pSpareText);
    m_kind = other.m_kind;
    m_id = other.m_id;
    m_argCount = other.m_argCount;
    for (int32_t i = 0; i < EXTENSION_MAX_ARGS; ++i) m_argKinds[i] = other.m_argKinds[i];
    m_returnKind = other.m_returnKind;
    return *this;
}

void CExtensionFunction::SetName(const char* text) {
    SetText(&m_pName, text);
}
void CExtensionFunction::SetExternalName(const char* text) {
    SetText(&m_pExternalName, text);
}
void CExtensionFunction::SetSpareText(const char* text) {
    SetText(&m_pSpareText, text);
}

int32_t ExtensionFunction_GetArgType(const CExtensionFunction* function, int32_t n) {
    // As unsigned, a negative n becomes a huge number, so one comparison rejects both ends: -1
    // turns into 4294967295.
    return uint32_t(n) < uint32_t(EXTENSION_MAX_ARGS) ? function->m_argKinds[n] : EXTENSION_KIND_REAL;
}

void ExtensionFunction_SetArgType(CExtensionFunction* function, int32_t n, int32_t kind) {
    if (uint32_t(n) < uint32_t(EXTENSION_MAX_ARGS)) function->m_argKinds[n] = kind;
}

CExtensionFile::~CExtensionFile() {
    ResizeFunctions(0);
    QxFree(m_pFileName);
    QxFree(m_pInitFunction);
    QxFree(m_pFinalFunction);
}

void CExtensionFile::SetFileName(const char* text) {
    SetText(&m_pFileName, text);
}
void CExtensionFile::SetInitFunction(const char* text) {
    SetText(&m_pInitFunction, text);
}
void CExtensionFile::SetFinalFunction(const char* text) {
    SetText(&m_pFinalFunction, text);
}

void CExtensionFile::ResizeFunctions(int32_t n) {
    ResizeOwning(&m_ppFunctions, &m_functionCapacity, &m_functionCount, n);
}

CExtensionFunction* CExtensionFile::GetFunction(int32_t i) const {
    return Entry(m_ppFunctions, m_functionCount, i);
}

CExtensionOption::~CExtensionOption() {
    QxFree(m_pName);
    QxFree(m_pValue);
}

void CExtensionOption::SetName(const char* text) {
    SetText(&m_pName, text);
}
void CExtensionOption::SetValue(const char* text) {
    SetText(&m_pValue, text);
}

CExtensionPackage::CExtensionPackage() {
    char name[32];
    // At most three digits follow "temp", so the name fits the buffer easily.
    snprintf(name, sizeof name, "temp%d", int32_t(Random_Int(999)));
    SetInternalName(name);
}

CExtensionPackage::~CExtensionPackage() {
    // Deletes the files, and each file's destructor deletes its functions.
    ResizeFiles(0);
    ResizeOptions(0);
    QxFree(m_pName);
    QxFree(m_pVersion);
    QxFree(m_pInternalName);
    QxFree(m_pAdditionalText);
}

void CExtensionPackage::SetName(const char* text) {
    SetText(&m_pName, text);
}
void CExtensionPackage::SetVersion(const char* text) {
    SetText(&m_pVersion, text);
}
void CExtensionPackage::SetInternalName(const char* text) {
    SetText(&m_pInternalName, text);
}
void CExtensionPackage::SetAdditionalText(const char* text) {
    SetText(&m_pAdditionalText, text);
}

void CExtensionPackage::ResizeFiles(int32_t n) {
    ResizeOwning(&m_ppFiles, &m_fileCapacity, &m_fileCount, n);
}

void CExtensionPackage::ResizeOptions(int32_t n) {
    ResizeOwning(&m_ppOptions, &m_optionCapacity, &m_optionCount, n);
}

CExtensionFile* CExtensionPackage::GetFile(int32_t i) const {
    return Entry(m_ppFiles, m_fileCount, i);
}

CExtensionOption* CExtensionPackage::GetOption(int32_t i) const {
    return Entry(m_ppOptions, m_optionCount, i);
}
