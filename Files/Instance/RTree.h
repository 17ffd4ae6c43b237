// An R-tree of boxes with the quadratic split: the spatial index behind the collision queries and the
// collision pass. Boxes are closed (edges that touch overlap); nodes hold between MINNODES and
// MAXNODES branches (the root may hold fewer) and come from a pool carved out of chunks, so inserting
// and removing seldom allocate. Released nodes are reused before the newest chunk grows; chunks are
// freed with the tree.
//
// `m_searching` is for the owner: while set, it keeps its own writes away from the tree (a search
// visits the nodes in place). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <class DATATYPE, class ELEMTYPE, class ELEMTYPEREAL, int MAXNODES, int MINNODES>
class RTree {
    static_assert(MAXNODES > MINNODES && MINNODES > 0, "a node must be able to split into two valid halves");

public:
    struct Rect {
        ELEMTYPE min[2];
        ELEMTYPE max[2];
    };
    struct Node;
    struct Branch {
        Rect rect;
        Node* child;   // in an inner node
        DATATYPE data; // in a leaf
    };
    struct Node {
        int32_t count;
        int32_t level; // 0 for a leaf; -1 while the node is not linked into the tree
        Branch branch[MAXNODES];
    };
    // The segment from (x0, y0) to (x0 + dx, y0 + dy), dx >= 0.
    struct Line {
        ELEMTYPE x0, y0, dx, dy;
    };
    using Callback = bool (*)(DATATYPE data, void* context);

    explicit RTree(int32_t nodesPerChunk) : m_nodesPerChunk(nodesPerChunk > 0 ? nodesPerChunk : 1) {
        m_root = AllocNode();
        m_root->level = 0;
    }
    virtual ~RTree() {
        for (Node* chunk : m_chunks) delete[] chunk;
    }
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    Node* Root() const { return m_root; }

    // Enters the data under the box, which must be normalised (min <= max).
    void Insert(const Rect& rect, DATATYPE data) {
        Branch branch{};
        branch.rect = rect;
        branch.data = data;
        InsertBranch(branch, 0);
    }

    // Takes the data out: its entry is looked for under every branch that overlaps the box. True when
    // it was not found there (nothing changed).
    bool Remove(const Rect& rect, DATATYPE data) {
        std::vector<Node*> reinsert;
        if (RemoveRect(rect, data, m_root, &reinsert)) return true;
        // The entries of underfull nodes go back in at their own level.
        for (Node* node : reinsert) {
            for (int32_t i = 0; i < node->count; ++i) InsertBranch(node->branch[i], node->level);
            FreeNode(node);
        }
        if (m_root->count == 1 && m_root->level > 0) {
            Node* child = m_root->branch[0].child;
            FreeNode(m_root);
            m_root = child;
        }
        return false;
    }

    // The cover of every entry; a box at the origin for an empty tree.
    Rect Extent() const { return m_root->count > 0 ? NodeCover(m_root) : Rect{{0, 0}, {0, 0}}; }

    // Visits every entry under node whose box overlaps rect: the count grows by one and the callback
    // (when there is one) is called; a false result stops the search, which then returns false.
    bool Search(const Node* node, const Rect& rect, int32_t& count, Callback callback, void* context) const {
        if (node->level > 0) {
            for (int32_t i = 0; i < node->count; ++i)
                if (Overlap(rect, node->branch[i].rect) &&
                    !Search(node->branch[i].child, rect, count, callback, context))
                    return false;
            return true;
        }
        for (int32_t i = 0; i < node->count; ++i) {
            if (!Overlap(rect, node->branch[i].rect)) continue;
            ++count;
            if (callback != nullptr && !callback(node->branch[i].data, context)) return false;
        }
        return true;
    }

    // The same for the entries whose box the segment crosses. A box covers the pixels from its min up
    // to its max plus one, so a segment that ends inside that last pixel still meets it.
    bool SearchLine(const Node* node, const Line& line, int32_t& count, Callback callback, void* context) const {
        for (int32_t i = 0; i < node->count; ++i) {
            if (!LineMeets(line, node->branch[i].rect)) continue;
            if (node->level > 0) {
                if (!SearchLine(node->branch[i].child, line, count, callback, context)) return false;
                continue;
            }
            ++count;
            if (callback != nullptr && !callback(node->branch[i].data, context)) return false;
        }
        return true;
    }

    // The pool's figures: chunks allocated and nodes handed out now.
    int32_t ChunkCount() const { return int32_t(m_chunks.size()); }
    int32_t NodesInUse() const { return m_nodesInUse; }

    static bool Overlap(const Rect& a, const Rect& b) {
        return !(a.min[0] > b.max[0] || b.min[0] > a.max[0] || a.min[1] > b.max[1] || b.min[1] > a.max[1]);
    }

    static bool LineMeets(const Line& line, const Rect& r) {
        const ELEMTYPE x0 = line.x0, y0 = line.y0, x1 = line.x0 + line.dx, y1 = line.y0 + line.dy;
        if (x0 >= r.max[0] + 1 || r.min[0] > x1) return false;
        if ((y0 < y1 ? y0 : y1) >= r.max[1] + 1 || r.min[1] > (y0 > y1 ? y0 : y1)) return false;
        const ELEMTYPE ya = x0 >= r.min[0] ? y0 : y0 + (y1 - y0) * (r.min[0] - x0) / (x1 - x0);
        ELEMTYPE yb = y1;
        if (r.max[0] < x1) {
            const ELEMTYPE from = x0 > r.min[0] ? x0 : r.min[0];
            yb = y1 + (y1 - ya) * (r.max[0] - x1) / (x1 - from);
        }
        if (ya < r.min[1] && yb < r.min[1]) return false;
        if (ya >= r.max[1] + 1 && yb >= r.max[1] + 1) return false;
        return true;
    }

private:
    static ELEMTYPEREAL Area(const Rect& r) {
        return ELEMTYPEREAL(r.max[0] - r.min[0]) * ELEMTYPEREAL(r.max[1] - r.min[1]);
    }
    static Rect Combine(const Rect& a, const Rect& b) {
        Rect r;
        for (int k = 0; k < 2; ++k) {
            r.min[k] = a.min[k] < b.min[k] ? a.min[k] : b.min[k];
            r.max[k] = a.max[k] > b.max[k] ? a.max[k] : b.max[k];
        }
        return r;
    }
    static Rect NodeCover(const Node* node) {
        Rect r = node->branch[0].rect;
        for (int32_t i = 1; i < node->count; ++i) r = Combine(r, node->branch[i].rect);
        return r;
    }

    Node* AllocNode() {
        Node* node;
        if (m_free != nullptr) {
            node = m_free;
            m_free = node->branch[0].child;
        } else {
            if (m_chunks.empty() || m_usedInChunk == m_nodesPerChunk) {
                m_chunks.push_back(new Node[size_t(m_nodesPerChunk)]);
                m_usedInChunk = 0;
            }
            node = &m_chunks.back()[m_usedInChunk++];
        }
        node->count = 0;
        node->level = -1;
        ++m_nodesInUse;
        return node;
    }
    void FreeNode(Node* node) {
        node->count = 0;
        node->level = -1;
        node->branch[0].child = m_free;
        m_free = node;
        --m_nodesInUse;
    }

    void InsertBranch(const Branch& branch, int32_t level) {
        Node* split = nullptr;
        if (!InsertRect(branch, m_root, &split, level)) return;
        // The root split: a new root one level up holds both halves.
        Node* root = AllocNode();
        root->level = m_root->level + 1;
        Branch a{}, b{};
        a.rect = NodeCover(m_root);
        a.child = m_root;
        b.rect = NodeCover(split);
        b.child = split;
        AddBranch(a, root, nullptr);
        AddBranch(b, root, nullptr);
        m_root = root;
    }

    // True when node split; *split is then the new sibling.
    bool InsertRect(const Branch& branch, Node* node, Node** split, int32_t level) {
        if (node->level > level) {
            const int32_t index = PickBranch(branch.rect, node);
            Node* other = nullptr;
            if (!InsertRect(branch, node->branch[index].child, &other, level)) {
                node->branch[index].rect = Combine(branch.rect, node->branch[index].rect);
                return false;
            }
            node->branch[index].rect = NodeCover(node->branch[index].child);
            Branch added{};
            added.rect = NodeCover(other);
            added.child = other;
            return AddBranch(added, node, split);
        }
        return AddBranch(branch, node, split);
    }

    bool AddBranch(const Branch& branch, Node* node, Node** split) {
        if (node->count < MAXNODES) {
            node->branch[node->count++] = branch;
            return false;
        }
        SplitNode(node, branch, split);
        return true;
    }

    // The branch needing the least area growth; ties to the smaller area, then the earlier branch.
    static int32_t PickBranch(const Rect& rect, const Node* node) {
        int32_t best = 0;
        ELEMTYPEREAL bestGrowth = 0, bestArea = 0;
        for (int32_t i = 0; i < node->count; ++i) {
            const ELEMTYPEREAL area = Area(node->branch[i].rect);
            const ELEMTYPEREAL growth = Area(Combine(rect, node->branch[i].rect)) - area;
            if (i == 0 || growth < bestGrowth || (growth == bestGrowth && area < bestArea)) {
                best = i;
                bestGrowth = growth;
                bestArea = area;
            }
        }
        return best;
    }

    void SplitNode(Node* node, const Branch& extra, Node** split) {
        constexpr int32_t kTotal = MAXNODES + 1;
        constexpr int32_t kMaxGroup = kTotal - MINNODES;
        Branch all[kTotal];
        for (int32_t i = 0; i < MAXNODES; ++i) all[i] = node->branch[i];
        all[MAXNODES] = extra;
        Rect cover = all[0].rect;
        for (int32_t i = 1; i < kTotal; ++i) cover = Combine(cover, all[i].rect);

        int32_t group[kTotal];
        for (int32_t& g : group) g = -1;
        int32_t counts[2] = {0, 0};
        Rect covers[2];
        ELEMTYPEREAL areas[2];
        auto classify = [&](int32_t i, int32_t g) {
            covers[g] = counts[g] == 0 ? all[i].rect : Combine(all[i].rect, covers[g]);
            areas[g] = Area(covers[g]);
            group[i] = g;
            ++counts[g];
        };

        // Seeds: the pair that wastes the most area together.
        int32_t seed0 = 0, seed1 = 1;
        ELEMTYPEREAL worst = ELEMTYPEREAL(-1) - Area(cover);
        for (int32_t i = 0; i < kTotal - 1; ++i) {
            for (int32_t j = i + 1; j < kTotal; ++j) {
                const ELEMTYPEREAL waste = Area(Combine(all[i].rect, all[j].rect)) - Area(all[i].rect) - Area(all[j].rect);
                if (waste > worst) {
                    worst = waste;
                    seed0 = i;
                    seed1 = j;
                }
            }
        }
        classify(seed0, 0);
        classify(seed1, 1);

        while (counts[0] + counts[1] < kTotal && counts[0] < kMaxGroup && counts[1] < kMaxGroup) {
            ELEMTYPEREAL biggest = -1;
            int32_t chosen = -1, chosenGroup = 0;
            for (int32_t i = 0; i < kTotal; ++i) {
                if (group[i] >= 0) continue;
                const ELEMTYPEREAL growth0 = Area(Combine(all[i].rect, covers[0])) - areas[0];
                const ELEMTYPEREAL growth1 = Area(Combine(all[i].rect, covers[1])) - areas[1];
                ELEMTYPEREAL diff = growth1 - growth0;
                const int32_t g = diff >= 0 ? 0 : 1;
                if (diff < 0) diff = -diff;
                if (diff > biggest || (diff == biggest && counts[g] < counts[chosenGroup])) {
                    biggest = diff;
                    chosen = i;
                    chosenGroup = g;
                }
            }
            classify(chosen, chosenGroup);
        }
        if (counts[0] + counts[1] < kTotal) {
            const int32_t rest = counts[0] >= kMaxGroup ? 1 : 0;
            for (int32_t i = 0; i < kTotal; ++i)
                if (group[i] < 0) classify(i, rest);
        }

        Node* other = AllocNode();
        other->level = node->level;
        node->count = 0;
        for (int32_t i = 0; i < kTotal; ++i) {
            Node* into = group[i] == 0 ? node : other;
            into->branch[into->count++] = all[i];
        }
        *split = other;
    }

    // True when the data was not found under node.
    bool RemoveRect(const Rect& rect, DATATYPE data, Node* node, std::vector<Node*>* reinsert) {
        if (node->level > 0) {
            for (int32_t i = 0; i < node->count; ++i) {
                if (!Overlap(rect, node->branch[i].rect)) continue;
                Node* child = node->branch[i].child;
                if (RemoveRect(rect, data, child, reinsert)) continue;
                if (child->count >= MINNODES) {
                    node->branch[i].rect = NodeCover(child);
                } else {
                    reinsert->push_back(child);
                    node->branch[i] = node->branch[--node->count];
                }
                return false;
            }
            return true;
        }
        for (int32_t i = 0; i < node->count; ++i) {
            if (node->branch[i].data != data) continue;
            node->branch[i] = node->branch[--node->count];
            return false;
        }
        return true;
    }

    int32_t m_nodesPerChunk;
    std::vector<Node*> m_chunks;
    int32_t m_usedInChunk = 0;
    Node* m_free = nullptr;
    int32_t m_nodesInUse = 0;
    Node* m_root = nullptr;

public:
    bool m_searching = false;
};
