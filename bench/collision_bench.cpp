// The collision trees and the collision pass against the brute-force walk they replace.
//  - Moving: 5,000 instances move every step; the trees' refresh and a search with every box, against
//    testing every pair of boxes and against the physics library's dynamic AABB tree.
//  - Queries: 100,000 box queries against 5,000 solids, against a scan of all of them and the
//    physics library's dynamic tree.
//  - Pass: a whole collision pass (refresh, search, precise tests of the pairs, Collision events with
//    an empty body) over 5,000 moving instances of an object that collides with itself.
#include <benchmark/benchmark.h>
#include <box2d/b2_dynamic_tree.h>

#include <random>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// Measures three kinds of collision work on boxes drawn from fixed seeds, so the competitors in a
// group start from the same data. The Moving group shifts all boxes in an iteration and then looks
// for overlaps from each of them, while the Queries group fills its index before timing and then
// just searches it. Both use Boxes and a running hit count that keeps the work from being
// optimized away. The Pass group needs real runtime state, which PassWorld sets up in its
// constructor and takes down in its destructor.
constexpr int32_t kInstances = 5000;
constexpr float kWorld = 4000.0f; // 5,000 boxes of 16 x 16: about 8 neighbours each
constexpr float kSize = 16.0f;

// Parallel arrays: index i names one box, its speed on both axes and, through Fake(i), its entry
// in a tree, so the three vectors must keep equal length and order.
struct Boxes {
    std::vector<CollisionTree::Rect> rects;
    std::vector<float> dx, dy;
};

// Equal count and seed give equal boxes, which is how the peers of a group get the same input. The
// range applies to the top left corner, so a box at x = 3990 reaches 4006, beyond kWorld.
Boxes MakeBoxes(int32_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> at(0.0f, kWorld), speed(-2.0f, 2.0f);
    Boxes b;
    for (int32_t i = 0; i < count; ++i) {
        const float x = at(random), y = at(random);
        b.rects.push_back(CollisionTree::Rect{{x, y}, {x + kSize, y + kSize}});
        b.dx.push_back(speed(random));
        b.dy.push_back(speed(random));
    }
    return b;
}

// Moves both corners by the same amount, which keeps the size: a span from 10 to 26 with speed
// -1.5 becomes 8.5 to 24.5. There is no clamp or wrap at the edge of the world.
void Step(Boxes* b, size_t i) {
    CollisionTree::Rect& r = b->rects[i];
    for (int k = 0; k < 2; ++k) {
        const float d = k == 0 ? b->dx[i] : b->dy[i];
        r.min[k] += d;
        r.max[k] += d;
    }
}

// Turns an index into a distinct, non-null pointer value: 0 gives 16, 4999 gives 80000. No
// instance lies behind it, so it must not be dereferenced; CountHit ignores it.
CInstance* Fake(size_t i) {
    return reinterpret_cast<CInstance*>(uintptr_t(i + 1) * 16);
}

// The context pointer must point to an int64_t, as &hits does in both tree benchmarks.
bool CountHit(CInstance*, void* n) {
    ++*static_cast<int64_t*>(n);
    return true;
}

void BM_Moving_Tree(benchmark::State& state) {
    Boxes b = MakeBoxes(kInstances, 1);
    CollisionTree tree(COLLISION_TREE_CHUNK_NODES);
    for (size_t i = 0; i < b.rects.size(); ++i) tree.Insert(b.rects[i], Fake(i));
    int64_t hits = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < b.rects.size(); ++i) {
            // Remove is given the box under which the entry was inserted, so that box is copied
            // before Step overwrites it.
            const CollisionTree::Rect old = b.rects[i];
            Step(&b, i);
            tree.Remove(old, Fake(i));
            tree.Insert(b.rects[i], Fake(i));
        }
        // The searches start after all moves are done, so they see every box at its new place, as
        // the peers do.
        for (const CollisionTree::Rect& r : b.rects) {
            int32_t count = 0;
            tree.Search(tree.Root(), r, count, &CountHit, &hits);
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_Moving_Tree)->Unit(benchmark::kMillisecond);

// Peer: every pair of boxes tested each step.
void BM_Moving_BruteForce(benchmark::State& state) {
    Boxes b = MakeBoxes(kInstances, 1);
    int64_t hits = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < b.rects.size(); ++i) Step(&b, i);
        // All ordered pairs, including a box with itself, make 25,000,000 tests per step. This
        // mirrors the tree benchmark, where both boxes of a pair do their own search.
        for (size_t i = 0; i < b.rects.size(); ++i)
            for (size_t j = 0; j < b.rects.size(); ++j) hits += CollisionTree::Overlap(b.rects[i], b.rects[j]);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_Moving_BruteForce)->Unit(benchmark::kMillisecond);

// Peer: the physics library's dynamic AABB tree, moved and searched the same way (its boxes are not
// fattened, so every move updates the tree as ours does).
b2AABB ToAABB(const CollisionTree::Rect& r) {
    b2AABB box;
    box.lowerBound.Set(r.min[0], r.min[1]);
    box.upperBound.Set(r.max[0], r.max[1]);
    return box;
}

// b2DynamicTree::Query is a template that calls QueryCallback with the proxy id of a hit.
// Returning false would end that query early, so the counter returns true.
struct DynamicTreeCounter {
    int64_t hits = 0;
    bool QueryCallback(int32) {
        ++hits;
        return true;
    }
};

void BM_Moving_DynamicTree(benchmark::State& state) {
    Boxes b = MakeBoxes(kInstances, 1);
    b2DynamicTree tree;
    std::vector<int32> proxies;
    for (size_t i = 0; i < b.rects.size(); ++i) proxies.push_back(tree.CreateProxy(ToAABB(b.rects[i]), Fake(i)));
    DynamicTreeCounter counter;
    for (auto _ : state) {
        for (size_t i = 0; i < b.rects.size(); ++i) {
            Step(&b, i);
            // MoveProxy can leave the tree as it is after a small move, so the proxy is destroyed
            // and created again to force an update. The old id is invalid after DestroyProxy,
            // hence the new one goes into its slot.
            tree.DestroyProxy(proxies[i]);
            proxies[i] = tree.CreateProxy(ToAABB(b.rects[i]), Fake(i));
        }
        for (const CollisionTree::Rect& r : b.rects) tree.Query(&counter, ToAABB(r));
    }
    benchmark::DoNotOptimize(counter.hits);
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_Moving_DynamicTree)->Unit(benchmark::kMillisecond);

// Against kInstances solids this makes 500,000,000 overlap tests per iteration for the brute-force
// scan.
constexpr int32_t kQueries = 100000;

void BM_Queries_Tree(benchmark::State& state) {
    // Different seeds keep the query boxes from being copies of the solids; both peers below use
    // the same two seeds.
    const Boxes solids = MakeBoxes(kInstances, 2), queries = MakeBoxes(kQueries, 3);
    CollisionTree tree(COLLISION_TREE_CHUNK_NODES);
    for (size_t i = 0; i < solids.rects.size(); ++i) tree.Insert(solids.rects[i], Fake(i));
    int64_t hits = 0;
    for (auto _ : state) {
        for (const CollisionTree::Rect& q : queries.rects) {
            int32_t count = 0;
            tree.Search(tree.Root(), q, count, &CountHit, &hits);
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_Queries_Tree)->Unit(benchmark::kMillisecond);

// Peer: each query scans every solid.
void BM_Queries_BruteForce(benchmark::State& state) {
    const Boxes solids = MakeBoxes(kInstances, 2), queries = MakeBoxes(kQueries, 3);
    int64_t hits = 0;
    for (auto _ : state) {
        for (const CollisionTree::Rect& q : queries.rects)
            for (const CollisionTree::Rect& s : solids.rects) hits += CollisionTree::Overlap(q, s);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_Queries_BruteForce)->Unit(benchmark::kMillisecond);

void BM_Queries_DynamicTree(benchmark::State& state) {
    const Boxes solids = MakeBoxes(kInstances, 2), queries = MakeBoxes(kQueries, 3);
    b2DynamicTree tree;
    // The proxy ids are dropped because no solid is moved or removed later.
    for (size_t i = 0; i < solids.rects.size(); ++i) tree.CreateProxy(ToAABB(solids.rects[i]), Fake(i));
    DynamicTreeCounter counter;
    for (auto _ : state) {
        for (const CollisionTree::Rect& q : queries.rects) tree.Query(&counter, ToAABB(q));
    }
    benchmark::DoNotOptimize(counter.hits);
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_Queries_DynamicTree)->Unit(benchmark::kMillisecond);

// ---- The whole pass with real instances ----

void NoBody(CInstance*, CInstance*) {}

// Holds one object, one room and kInstances instances ready for a collision pass. It writes
// process-wide state such as CurrentRoom and the compiled function table, so two worlds must not
// exist at once.
struct PassWorld {
    PassWorld() {
        Code_SetCompiledFunctions(m_table, 1);
        m_code = new CCode(0, 0);
        m_object = new CObject(0, "obj_mover");
        m_object->m_flags |= COBJECT_FLAG_COLLISIONS_ENABLED | COBJECT_FLAG_COLLISION_EVENTS;
        // The event subtype 0 is the index the object was created with, which makes it collide
        // with its own kind.
        m_object->SetEventCode(EVENT_TYPE_COLLISION, 0, m_code);
        Object_Add(m_object);
        const int32_t sprite = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(sprite);
        s->m_width = s->m_height = int32_t(kSize);
        // Sixteen pixels run from 0 to 15, so right and bottom are 15, one less than the width.
        s->m_bboxRight = s->m_bboxBottom = kSize - 1;
        s->m_frameCount = 1;
        s->m_maskKind = SPRITE_MASK_RECTANGLE;
        CurrentRoom = &m_room;
        m_boxes = MakeBoxes(kInstances, 4);
        for (int32_t i = 0; i < kInstances; ++i) {
            auto* instance = new CInstance(m_boxes.rects[size_t(i)].min[0], m_boxes.rects[size_t(i)].min[1],
                                           100001 + i, 0, false);
            instance->m_pObject = m_object;
            instance->m_instanceFlags = INSTANCE_FLAG_CREATED;
            instance->m_spriteIndex = sprite;
            m_object->AddInstance(instance);
            m_room.AddInstance(instance);
            m_instances.push_back(instance);
        }
        // Runs after the loop, when all instances have their object and sprite and are in the
        // room.
        Collision_RebuildTrees(false);
    }
    ~PassWorld() {
        CurrentRoom = nullptr;
        for (CInstance* i : m_instances) delete i;
        Collision_ResetTrees();
        // Comes before the delete below, so the object table is cleared while m_object is still
        // alive.
        Object_Clear();
        delete m_object;
        delete m_code;
        Code_SetCompiledFunctions(nullptr, 0);
        Sprite_FreeAll();
    }
    // Takes just the speeds from m_boxes; its rectangles gave the starting positions and are not
    // updated. The previous position is saved before SetPosition changes m_x and m_y.
    void Move() {
        for (size_t i = 0; i < m_instances.size(); ++i) {
            CInstance* instance = m_instances[i];
            instance->m_xprevious = instance->m_x;
            instance->m_yprevious = instance->m_y;
            instance->SetPosition(instance->m_x + m_boxes.dx[i], instance->m_y + m_boxes.dy[i]);
        }
    }

    // The default initializer runs before the constructor body, so the table is filled by the time
    // it is registered there.
    const CompiledFunctionRecord m_table[1] = {
        {"mvl_Object_obj_mover_Collision_obj_mover",
         reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(&NoBody)), nullptr}};
    CCode* m_code = nullptr;
    CObject* m_object = nullptr;
    CRoom m_room;
    Boxes m_boxes;
    std::vector<CInstance*> m_instances;
};

void BM_Pass_Trees(benchmark::State& state) {
    PassWorld world;
    int64_t pairs = 0;
    for (auto _ : state) {
        world.Move();
        Collision_ProcessEvents();
        pairs += Collision_PairCount();
    }
    // kAvgIterations divides the sum by the iteration count: 80,000 pairs over 100 steps are shown
    // as 800.
    state.counters["pairs/step"] = benchmark::Counter(double(pairs), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_Pass_Trees)->Unit(benchmark::kMillisecond);

// Peer: the same moves and the same precise test on every pair of instances.
void BM_Pass_BruteForce(benchmark::State& state) {
    PassWorld world;
    int64_t pairs = 0;
    for (auto _ : state) {
        world.Move();
        const size_t n = world.m_instances.size();
        // Brings the boxes up to date after the move and before the first pair is tested.
        for (CInstance* instance : world.m_instances) instance->ComputeBoundingBox(false);
        // Here j starts after i, so a pair is tested once and no instance meets itself: 5000 x
        // 4999 / 2 = 12,497,500 tests per step.
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j)
                pairs += CInstance::CollisionInstance(world.m_instances[i], world.m_instances[j], false);
        // Collision_ProcessEvents does not run here, so these global lists are emptied by hand to
        // keep entries from piling up from step to step.
        CollisionList_Clear(&g_CollisionDirtyList);
        CollisionList_Clear(&g_CollisionEventList);
    }
    state.counters["pairs/step"] = benchmark::Counter(double(pairs), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_Pass_BruteForce)->Unit(benchmark::kMillisecond);

} // namespace
