// The Sound family: the 117 audio builtins, each reading its arguments with the typed accessors and
// calling one wrapper of the audio interface (Files/Sound/Audio_Interface.h), whose guard gives the
// refused result while audio is disabled or not running.
#pragma once

// Registers the family in its fixed order (compiled code calls builtins by index): listeners, emitters,
// the play builtins, control and queries, retired music builtins, properties, groups, buffer sounds,
// queues, recording, listener masks, sync groups, streams, buses and effects, then the options.
void Function_Sound_Register();
