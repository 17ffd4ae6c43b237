// Whether an address lies in the program's own read-only image: the string constants compiled into
// the program live there, and their bytes can neither change nor be freed while it runs. A cache
// keyed by a text's address may then trust the address alone for such a text, where a text on the
// heap has to be compared again (its memory may have been freed and come to hold another text).
//
// The read-only loaded segments of the main program are found once, on the first call (thread-safe);
// shared libraries and anything mapped later are never counted, nor is a segment that is writable at
// any time (relocated read-only data included). Any thread.
#pragma once

// True only for an address inside a read-only segment of the main program's image.
bool Platform_InReadOnlyImage(const void* address);
