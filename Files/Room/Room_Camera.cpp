#include "Files/Room/Room_Camera.h"

#include <cstdlib>
#include <vector>

#include "Files/Room/Room_Class.h"

namespace {

std::vector<CCamera*>& Cameras() {
    static std::vector<CCamera*>* cameras = [] {
        // Freed before the memory manager's own teardown.
        std::atexit([] {
            CCameraManager::Clear();
            delete &Cameras();
        });
        return new std::vector<CCamera*>();
    }();
    return *cameras;
}

int32_t s_nextId = 0;

CCamera* Register(CCamera* camera) {
    camera->m_id = s_nextId++;
    Cameras().push_back(camera);
    return camera;
}

} // namespace

CCamera* CCameraManager::GetCamera(int32_t id) {
    if (id < 0) return nullptr;
    for (CCamera* c : Cameras())
        if (c->m_id == id) return c;
    return nullptr;
}

CCamera* CCameraManager::CreateFromView(const RoomView* view) {
    if (view == nullptr) return nullptr;
    auto* camera = new CCamera();
    camera->m_viewX = view->areaX;
    camera->m_viewY = view->areaY;
    camera->m_viewWidth = view->areaWidth;
    camera->m_viewHeight = view->areaHeight;
    camera->m_borderX = view->horizontalBorder;
    camera->m_borderY = view->verticalBorder;
    camera->m_speedX = view->horizontalSpeed;
    camera->m_speedY = view->verticalSpeed;
    camera->m_targetObject = view->followedObject;
    return Register(camera);
}

CCamera* CCameraManager::CloneCamera(int32_t id) {
    const CCamera* source = GetCamera(id);
    if (source == nullptr) return nullptr;
    return Register(new CCamera(*source));
}

int32_t CCameraManager::Count() {
    return int32_t(Cameras().size());
}

void CCameraManager::Clear() {
    for (CCamera* c : Cameras()) delete c;
    Cameras().clear();
}
