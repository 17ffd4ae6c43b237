#!/usr/bin/env python3
"""Generates the runtime's built-in list of gamepad mappings from the system's game-controller library.

Usage: gen_gamepad_mappings.py <output .cpp>

Debian's libSDL2 (libsdl2-2.0-0) carries the community list of pad mappings inside itself. This script
loads the library, starts its game-controller part, reads every line through the library's documented
calls (SDL_GameControllerNumMappings, SDL_GameControllerMappingForIndex), stops it again, and writes the
lines as the text that Files/IO/Gamepad_Mapping.h declares (kGamepadLibraryDatabase). Reading them here,
at build time, keeps the library out of the runner: starting that part connects to the desktop's
message bus (and, on an X display without one, starts a bus launcher), which the runner must not do.

The part is started with hints that keep it from installing signal handlers, reading the environment's
or a file's mappings, opening HID devices or the event devices (the classic joystick nodes are probed
instead), and the build runs it with no display and no bus address. Without the library the list is
empty and one line says so; the runner then has only its own built-in line. The output is written only
when it changes, so the build does not recompile it needlessly.
"""
import ctypes
import os
import sys

LIBRARY = "libSDL2-2.0.so.0"
INIT_GAMECONTROLLER = 0x2000  # SDL_INIT_GAMECONTROLLER
HINT_OVERRIDE = 2  # SDL_HINT_OVERRIDE: above the environment's settings
HINTS = [
    ("SDL_NO_SIGNAL_HANDLERS", "1"),
    ("SDL_GAMECONTROLLERCONFIG", ""),
    ("SDL_GAMECONTROLLERCONFIG_FILE", ""),
    ("SDL_JOYSTICK_HIDAPI", "0"),
    ("SDL_LINUX_JOYSTICK_CLASSIC", "1"),
]


def read_lines():
    try:
        sdl = ctypes.CDLL(LIBRARY)
    except OSError as e:
        print(f"gen_gamepad_mappings: {LIBRARY} is not installed ({e}); only the runner's own mapping "
              "is built in", file=sys.stderr)
        return []
    sdl.SDL_SetHintWithPriority.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
    sdl.SDL_InitSubSystem.argtypes = [ctypes.c_uint32]
    sdl.SDL_QuitSubSystem.argtypes = [ctypes.c_uint32]
    sdl.SDL_GetError.restype = ctypes.c_char_p
    sdl.SDL_GameControllerMappingForIndex.argtypes = [ctypes.c_int]
    sdl.SDL_GameControllerMappingForIndex.restype = ctypes.c_void_p
    sdl.SDL_free.argtypes = [ctypes.c_void_p]
    for name, value in HINTS:
        sdl.SDL_SetHintWithPriority(name.encode(), value.encode(), HINT_OVERRIDE)
    if sdl.SDL_InitSubSystem(INIT_GAMECONTROLLER) != 0:
        print(f"gen_gamepad_mappings: {LIBRARY} did not start ({sdl.SDL_GetError().decode(errors='replace')}); "
              "only the runner's own mapping is built in", file=sys.stderr)
        sdl.SDL_Quit()
        return []
    lines = []
    for i in range(sdl.SDL_GameControllerNumMappings()):
        text = sdl.SDL_GameControllerMappingForIndex(i)
        if not text:
            continue
        lines.append(ctypes.string_at(text))
        sdl.SDL_free(text)
    sdl.SDL_QuitSubSystem(INIT_GAMECONTROLLER)
    sdl.SDL_Quit()
    return lines


def c_string(data):
    """The bytes as a C++ string literal: printable ASCII as it is, anything else as an octal escape."""
    out = []
    for b in data:
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append(f"\\{b:03o}")
    return '"' + "".join(out) + '"'


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    lines = read_lines()
    body = "\n".join("    " + c_string(line + b"\n") for line in lines) if lines else '    ""'
    text = (
        "// Generated at build time by tools/gen_gamepad_mappings.py from the game-controller library's\n"
        f"// list ({len(lines)} lines). Do not edit.\n"
        "#include <cstddef>\n\n"
        "extern const char kGamepadLibraryDatabase[];\n"
        "extern const size_t kGamepadLibraryDatabaseLength;\n\n"
        f"const char kGamepadLibraryDatabase[] =\n{body};\n\n"
        "const size_t kGamepadLibraryDatabaseLength = sizeof kGamepadLibraryDatabase - 1;\n"
    )
    out = sys.argv[1]
    try:
        with open(out) as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    with open(out, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
