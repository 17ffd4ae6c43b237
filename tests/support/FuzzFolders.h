// Where the fuzz targets' inputs live in the source tree, for the tests that replay them: the seeds
// under tools/fuzz/seeds/, and each target's kept findings (crashes found once, now mended) under
// tests/fuzz_regressions/<target>/, <target> being the target's name without "_fuzz" (gamedata,
// gamerun, json, ini, network, wsclient, zip, image_<format>).
#pragma once

#include <string>
#include <vector>

// tools/fuzz/seeds/<sub> ("" the folder itself).
std::string FuzzSeedFolder(const std::string& sub);
// tests/fuzz_regressions/<target> ("" the folder of all targets).
std::string FuzzRegressionFolder(const std::string& target);
// The regular files directly in a folder whose names end in suffix ("" any), by path, skipping
// dot files and READMEs; empty when the folder does not exist.
std::vector<std::string> FuzzInputFiles(const std::string& folder, const std::string& suffix = "");
