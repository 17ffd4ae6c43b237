// The questions a game asks about the machine it runs on: the os_* and browser_* builtin variables.
#pragma once

// Registers os_type, os_device, os_version, os_browser, browser_width and browser_height (read-only)
// after the global builtin variables.
void OS_Variables_Register();
