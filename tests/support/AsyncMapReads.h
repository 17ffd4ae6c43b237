// Reads what an asynchronous event's map (async_load) holds, for tests that record events.
#pragma once

#include <cstdint>
#include <string>

class CDS_Map;

// The real stored under name; NaN when the key is missing or holds another kind.
double AsyncMapNumber(CDS_Map* map, const char* name);
// The text stored under name; "<missing>" when the key is missing or holds another kind.
std::string AsyncMapText(CDS_Map* map, const char* name);
// How many keys the map holds.
int32_t AsyncMapKeyCount(CDS_Map* map);
