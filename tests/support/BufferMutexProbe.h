// Whether the frame's buffer mutex is free: asked from another thread, since the main thread may
// hold it recursively.
#pragma once

// True when another thread could take g_pBufferMutex now (it is given back at once).
bool BufferMutexFreeOnAnotherThread();
