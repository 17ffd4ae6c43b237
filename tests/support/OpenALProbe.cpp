/*
 * Requests sources directly and reports that request's error.
 */
#include "support/OpenALProbe.h"

#include <AL/al.h>

#include <cstddef>
#include <vector>

int OpenALProbe_GenSources(int n) {
    std::vector<ALuint> names(static_cast<size_t>(n > 0 ? n : 0));
    // Clears any older error, which would otherwise be reported below.
    alGetError();
    alGenSources(n, names.data());
    return alGetError();
}
