// place_meeting's worker (Command_PlaceMeeting): 100,000 queries of one mover against 5,000 solids
// of an object, searched in the collision tree against the walk of the object's instances that the
// same query makes for a managed object.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

constexpr int32_t kSolids = 5000;
constexpr int32_t kQueries = 100000;
// With 16-pixel boxes spread over 4000 x 4000, a queried place overlaps roughly 5000 * 32 * 32 /
// 4000^2 = 0.32 solids on average, so the queries mix hits and misses.
constexpr float kWorld = 4000.0f;
constexpr float kSize = 16.0f;

struct SolidWorld {
    explicit SolidWorld(bool walk) {
        m_wall = new CObject(0, "obj_wall");
        m_wall->m_flags |= COBJECT_FLAG_COLLISIONS_ENABLED;
        m_mover = new CObject(1, "obj_mover");
        m_mover->m_flags |= COBJECT_FLAG_COLLISIONS_ENABLED;
        Object_Add(m_wall);
        Object_Add(m_mover);
        // A managed object is walked; the flag must be read only where the walk is asked for.
        g_AnyObjectManaged = walk;
        if (walk) m_wall->m_flags |= COBJECT_FLAG_MANAGED;
        const int32_t sprite = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(sprite);
        s->m_width = s->m_height = int32_t(kSize);
        // The right and bottom edges name the last pixel inside the box, 15 for a size of 16.
        s->m_bboxRight = s->m_bboxBottom = kSize - 1;
        s->m_frameCount = 1;
        s->m_maskKind = SPRITE_MASK_RECTANGLE;
        CurrentRoom = &m_room;
        // The fixed seed gives the tree and the walk the same solids and the same places, so their
        // times and hit counts can be compared.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> at(0.0f, kWorld);
        // The bound is inclusive: i = 0 to 4999 make walls, and i = 5000 makes the mover, which
        // must stay last because m_self is taken from the back of the list.
        for (int32_t i = 0; i <= kSolids; ++i) {
            CObject* object = i == kSolids ? m_mover : m_wall;
            auto* instance = new CInstance(at(random), at(random), 100001 + i, object->m_index, false);
            instance->m_pObject = object;
            instance->m_instanceFlags = INSTANCE_FLAG_CREATED | INSTANCE_FLAG_SOLID;
            instance->m_spriteIndex = sprite;
            object->AddInstance(instance);
            m_room.AddInstance(instance);
            m_instances.push_back(instance);
        }
        m_self = m_instances.back();
        Collision_RebuildTrees(false);
        // The places are drawn here so that the timed loop spends nothing on random numbers.
        for (int32_t i = 0; i < kQueries; ++i) m_places.push_back({at(random), at(random)});
    }
    // Instances go before the objects their m_pObject points to, and the object table is emptied
    // before those objects are deleted.
    ~SolidWorld() {
        CurrentRoom = nullptr;
        g_AnyObjectManaged = false;
        for (CInstance* i : m_instances) delete i;
        Collision_ResetTrees();
        Object_Clear();
        delete m_wall;
        delete m_mover;
        Sprite_FreeAll();
    }

    CObject* m_wall = nullptr;
    CObject* m_mover = nullptr;
    CRoom m_room;
    std::vector<CInstance*> m_instances;
    // Borrowed from m_instances, which the destructor deletes, so it must not be deleted on its
    // own.
    CInstance* m_self = nullptr;
    std::vector<std::pair<float, float>> m_places;
};

void Run(benchmark::State& state, bool walk) {
    SolidWorld world(walk);
    int64_t hits = 0;
    for (auto _ : state) {
        // Object 0 is the wall, so the mover (object 1) is never a target of its own query.
        for (const auto& [x, y] : world.m_places) hits += Command_PlaceMeeting(world.m_self, 0, x, y) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    // Hits per pass over the places; the tree and the walk should report the same number.
    state.counters["hits"] = double(hits) / double(state.iterations());
}

void BM_PlaceMeeting_Tree(benchmark::State& state) {
    Run(state, false);
}
// One iteration is all 100,000 queries, so 1 ms reported means 10 ns a query.
BENCHMARK(BM_PlaceMeeting_Tree)->Unit(benchmark::kMillisecond);

void BM_PlaceMeeting_Walk(benchmark::State& state) {
    Run(state, true);
}
BENCHMARK(BM_PlaceMeeting_Walk)->Unit(benchmark::kMillisecond);

} // namespace
