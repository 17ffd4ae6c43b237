// Stand-in for the text conversions' shared state (g_ToTextDepth and the set of containers being
// converted) until the conversions are part of the runtime.
#include <algorithm>
#include <cstdint>
#include <vector>

int32_t g_ToTextDepth = 0;

namespace {
std::vector<const void*>& Visited() {
    static auto* visited = new std::vector<const void*>();
    return *visited;
}
} // namespace

bool ToTextGuard_Contains(const void* address) {
    return std::find(Visited().begin(), Visited().end(), address) != Visited().end();
}

int32_t Json_PushVisited(const void* address) {
    Visited().push_back(address);
    return int32_t(Visited().size()) - 1;
}

void Json_PopVisited(const void* address) {
    auto it = std::find(Visited().begin(), Visited().end(), address);
    if (it != Visited().end()) Visited().erase(it);
}
