/*
 * Holds one pointer to the main bus object, which it never frees.
 */
#include "Files/Sound/Audio_Main.h"

namespace {
QxObjectBase* s_mainBus = nullptr;
} // namespace

QxObjectBase* Audio_GetMainBus() {
    return s_mainBus;
}

void Audio_SetMainBus(QxObjectBase* bus) {
    s_mainBus = bus;
}
