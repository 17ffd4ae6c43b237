/*
 * Tries the lock on a short-lived thread and joins it before reading taken, so the flag needs no
 * synchronisation.
 */
#include "support/BufferMutexProbe.h"

#include <pthread.h>

#include <thread>

#include "Files/Run/Run_FramePacing.h"
#include "Platform/Thread.h"

bool BufferMutexFreeOnAnotherThread() {
    bool taken = false;
    std::thread other([&] {
        if (pthread_mutex_trylock(&g_pBufferMutex->m) == 0) {
            taken = true;
            pthread_mutex_unlock(&g_pBufferMutex->m);
        }
    });
    other.join();
    return taken;
}
