/*
 * Each lookup builds a temporary string key and destroys it right after the search, then checks
 * the kind of the value found before reading it, so an absent key and a value of the wrong kind
 * give the same fallback.
 */
#include "support/AsyncMapReads.h"

#include <cmath>

#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/RValue.h"
#include "support/ValueMakers.h"

double AsyncMapNumber(CDS_Map* map, const char* name) {
    RValue key = Str(name);
    DsMapElement* e = map->Find(&key);
    RValue_Destroy(&key);
    return e != nullptr && RValue_Kind(&e->value) == VALUE_REAL ? e->value.val : NAN;
}

int32_t AsyncMapKeyCount(CDS_Map* map) {
    int32_t keys = 0;
    for (RValue* k = map->FindFirst(); k != nullptr; k = map->FindNext(k)) ++keys;
    return keys;
}

std::string AsyncMapText(CDS_Map* map, const char* name) {
    RValue key = Str(name);
    DsMapElement* e = map->Find(&key);
    RValue_Destroy(&key);
    if (e == nullptr || RValue_Kind(&e->value) != VALUE_STRING) return "<missing>";
    const char* text = RValue_StringText(&e->value);
    // A string value with a null text pointer reads as empty, which keeps it apart from a missing
    // key.
    return text != nullptr ? text : "";
}
