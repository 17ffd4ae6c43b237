// Shared between the source files of the platform services.
#pragma once

#include "Platform/PlatformServices.h"

// The paths in force, every member set (defaults where no override was given).
const PlatformServicePaths& PlatformServices_Paths();
