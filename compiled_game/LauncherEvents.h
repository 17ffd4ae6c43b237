// The launcher object's compiled events: Create, Draw and Alarm 0 (start-up state, the status lines
// and the retry question), user events 0 to 3 (the online check, the update page, the change log and
// starting the installed program), the Step event that fetches and compares the version files and
// requests the program archive (one action per step), the Async HTTP event that reacts to each result
// (retry questions, the change log, download progress and the verified install, LauncherInstall.h),
// and the Async dialog event that turns answers into those user events. Each is a compiled event function
// (self, other) that runs on the main thread.
//
// The update address (`source`) is compiled in from the build setting QX_LAUNCHER_SOURCE, which must
// be an https:// address ending in "/". Only the test executable replaces it, and only with a
// loopback http:// address (Launcher_UseTestSource); the shipped launcher never reads a replacement
// from its environment, so nobody can redirect what it downloads and starts.
#pragma once

class CInstance;

void mvl_Object_obj_launcher_Create_0(CInstance* self, CInstance* other);
void mvl_Object_obj_launcher_Draw_0(CInstance* self, CInstance* other);
void mvl_Object_obj_launcher_Alarm_0(CInstance* self, CInstance* other);
void mvl_Object_obj_launcher_Step_0(CInstance* self, CInstance* other);
void mvl_Object_obj_launcher_Other_62(CInstance* self, CInstance* other);
void mvl_Object_obj_launcher_Other_10(CInstance* self, CInstance* other);
void mvl_Object_obj_launcher_Other_11(CInstance* self, CInstance* other);
void mvl_Object_obj_launcher_Other_12(CInstance* self, CInstance* other);
void mvl_Object_obj_launcher_Other_13(CInstance* self, CInstance* other);
void mvl_Object_obj_launcher_Other_63(CInstance* self, CInstance* other);

// The update address the Create event stores: the compiled-in setting, or the test executable's
// replacement.
const char* Launcher_Source();
// Whether url may replace the update address in the test executable: "http://127.0.0.1:" followed by
// a port and a path ending in "/", with no blank, quote or control character.
bool Launcher_IsLoopbackSource(const char* url);
// The test executable's replacement (null: the compiled-in setting again). A url that is not a
// loopback address is refused: false, and the setting stays.
bool Launcher_UseTestSource(const char* url);

// Makes the installed program at path ready to start: it must be a regular file (not a link) owned by
// this user; it is opened without following links and set to mode 0700 (owner read, write and
// execute, so that the next update can replace it). True when that worked; otherwise the console says
// why and nothing is changed.
bool Launcher_PrepareProgram(const char* path);
