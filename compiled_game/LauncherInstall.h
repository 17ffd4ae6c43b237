// Installing a downloaded update of the launcher's program. The update server's program version file
// carries, in section "Version", the archive's SHA-256 digest ("sha256", hex) and an Ed25519
// signature of that digest's 32 bytes ("signature", base64). An archive is unpacked only when its
// digest matches and the signature verifies with the launcher's public key, so nothing downloaded is
// written or started unless the update's publisher signed it.
//
// The public key is the build setting QX_LAUNCHER_PUBLIC_KEY (the 32-byte raw key in base64). Only the
// test executable and the test programs replace it (Launcher_UseTestPublicKey), with the public half
// of the test key pair kept under tests/.
//
// Names are save-area names as the launcher's scripts give them (mapped as the file builtins map
// them). Main thread only.
#pragma once

// Checks the archive against the version file's keys and unpacks it below target (zip_unzip's entry
// checks apply: refused entries are printed and skipped). True only when the check passed, the archive
// opened, held at least one entry and no entry failed to be written; every refusal is printed on the main
// console as "Launcher: update refused: <why>". Nothing is unpacked when the check fails. The archive
// is read once, into memory, and those bytes are both checked and unpacked: replacing or rewriting the
// file after it was read changes nothing that is installed.
bool Launcher_InstallArchive(const char* archive, const char* versionFile, const char* target);

// For tests: a function called with the archive's real path after the check passed and before the
// unpacking (null: none).
void Launcher_SetInstallCheckedHook(void (*hook)(const char* archivePath));

// Moves the save area's latest onto record (rename, replacing it). False, with a console line, when
// that failed.
bool Launcher_ReplaceRecord(const char* latest, const char* record);

// The public key in use (base64).
const char* Launcher_PublicKey();
// The test executable's replacement key (null: the built-in one again). A text that is not a base64
// 32-byte key is refused: false, and the key stays.
bool Launcher_UseTestPublicKey(const char* base64);
