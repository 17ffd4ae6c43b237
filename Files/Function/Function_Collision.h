// The collision builtins: which instances or tile maps meet a point, rectangle, circle, ellipse or
// line, answering with the first hit or with the number of hits written into a ds_list.
#pragma once

#include <cstdint>

class CDS_List;

// Appends the hits a query gathered (instances as ptr values, tile maps as their handles) to the
// ds_list: instances as instance handles (a null instance as the id -1), tile-map handles as they
// are. With ordered, nearest first by the squared distance from (refX, refY) to the instance's
// position or the tile map's position (0 for a null instance or a handle that no longer names a
// tile map of the target room); equal distances keep no particular order.
void Collision_ListToDsList(const CDS_List* hits, CDS_List* dsList, bool ordered, float refX, float refY);
