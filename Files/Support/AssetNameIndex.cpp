/*
 * Finds an asset's slot by name through a hash map filled from the table's callbacks. Find
 * rebuilds the map when it is marked invalid or the count or stamp differs, and Answers then
 * checks the hit against the live table. The map's keys point into one block of copied names, so
 * map and block are replaced together.
 */
#include "Files/Support/AssetNameIndex.h"

#include "Platform/MemoryManager.h"

AssetNameIndex::~AssetNameIndex() {
    Release();
}

void AssetNameIndex::Release() {
    delete m_map;
    m_map = nullptr;
    QX_FREE(m_text);
    m_text = nullptr;
    m_textUsed = m_textCapacity = 0;
    m_valid = false;
    NoteChange();
}

bool AssetNameIndex::Answers(int32_t index, const char* name) const {
    if (index < 0 || index >= m_count()) return false;
    const char* own = m_name(index);
    if (own != nullptr && std::strcmp(own, name) == 0) return true;
    const char* alias = m_alias != nullptr ? m_alias(index) : nullptr;
    return alias != nullptr && std::strcmp(alias, name) == 0;
}

void AssetNameIndex::Add(const char* name, int32_t index) {
    if (name == nullptr) return;
    const size_t n = std::strlen(name) + 1;
    char* copy = m_text + m_textUsed;
    // No capacity check: Rebuild has sized the block for these same names.
    std::memcpy(copy, name, n);
    m_textUsed += n;
    const Key key{copy, HashCString(copy)};
    if (m_order == kLastWins) {
        m_map->Insert(key, index);
        return;
    }
    bool added = false;
    m_map->FindOrAdd(key, index, &added);
}

void AssetNameIndex::Rebuild() {
    NoteChange();
    const int32_t count = m_count();
    // The copies are sized first and stored in one block, so no stored key moves while the map fills.
    size_t bytes = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (const char* name = m_name(i)) bytes += std::strlen(name) + 1;
        if (const char* alias = m_alias != nullptr ? m_alias(i) : nullptr) bytes += std::strlen(alias) + 1;
    }
    if (bytes > m_textCapacity || m_text == nullptr) {
        QX_FREE(m_text);
        // At least one byte, so a table without names still gets a block.
        m_textCapacity = bytes > 0 ? bytes : 1;
        m_text = static_cast<char*>(QX_MALLOC(m_textCapacity));
    }
    m_textUsed = 0;
    delete m_map;
    // Room for two names per slot, its own and its alias.
    m_map = new Map(count * 2);
    for (int32_t i = 0; i < count; ++i) {
        Add(m_name(i), i);
        if (m_alias != nullptr) Add(m_alias(i), i);
    }
    m_builtCount = count;
    m_builtStamp = m_stamp != nullptr ? m_stamp() : 0;
    m_valid = true;
}

int32_t AssetNameIndex::Find(const char* name, uint32_t hash) {
    if (name == nullptr) return -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_valid || m_count() != m_builtCount || (m_stamp != nullptr && m_stamp() != m_builtStamp))
            Rebuild();
        const int32_t* found = m_map->Find(Key{name, hash});
        // A miss is not checked against the table, so a renamed slot stays unfound until
        // Invalidate is called.
        if (found == nullptr) return -1;
        if (Answers(*found, name)) return *found;
        // The table changed without saying so: look again over what it holds now.
        m_valid = false;
    }
    // Two tries at most, so a table that keeps changing cannot hold the loop.
    return -1;
}

void AssetNameIndex::ForEachName(NameVisit visit, void* context) const {
    const int32_t count = m_count();
    // Reads the table directly, so it needs no rebuild first.
    for (int32_t i = 0; i < count; ++i) {
        if (const char* name = m_name(i)) visit(context, name);
        if (const char* alias = m_alias != nullptr ? m_alias(i) : nullptr) visit(context, alias);
    }
}
