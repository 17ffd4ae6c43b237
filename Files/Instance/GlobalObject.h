// The global object: the object that holds the global variables in its variable map, and the one
// object a global target (-5) stands for when a target becomes instances. The game loader makes it;
// null before that and once the collector has forgotten it at shutdown. Main thread only.
#pragma once

class QxObjectBase;

extern QxObjectBase* g_GlobalObject;
