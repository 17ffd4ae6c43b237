// The event record that event keys carry and the listener receives.
#include "SkeletonRuntime/SkInternal.h"

SkEvent* SkeletonEvent_Create(const SkEventData* eventData, float time) {
    SkEvent* event = SK_NEW(SkEvent);
    event->data = eventData;
    event->time = time;
    return event;
}

void SkEvent_dispose(SkEvent* event) {
    if (event == nullptr) return;
    Sk_free(event->stringValue);
    QX_FREE(event);
}
