// Random layout trees built from every style key a node description can set, laid out by our engine
// and by the reference engine (run by node, oracle/yoga_oracle.mjs), which must agree on every
// node's place and size. A disagreement is shrunk to the smallest tree that still disagrees and
// printed as JSON with both answers.
//
// The run takes a seed derived from the commit (printed); QX_FLEX_ORACLE_SEED and
// QX_FLEX_ORACLE_TREES pick the seed and the number of trees for a longer run by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "FlexOracleTrees.h"

namespace flexlayoutoracle_test {

using namespace flexoracle;

// Makes random trees: depth up to 4, up to 6 children a node, any style key with any of its value
// forms, measured text leaves.
class TreeMaker {
public:
    explicit TreeMaker(uint32_t seed) : m_random(seed) {}

    OracleTree Make() {
        OracleTree tree;
        tree.ownerWidth = Chance(0.8) ? static_cast<double>(Int(50, 500)) : NAN;
        tree.ownerHeight = Chance(0.7) ? static_cast<double>(Int(50, 500)) : NAN;
        tree.rtl = Chance(0.25);
        tree.root = MakeNode(0);
        return tree;
    }

private:
    bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < p; }
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    template <size_t N> const char* Pick(const char* const (&words)[N]) {
        return words[static_cast<size_t>(Int(0, static_cast<int>(N) - 1))];
    }
    StyleValue Text(std::string text) { return StyleValue{true, std::move(text), 0.0}; }
    StyleValue Number(double value) { return StyleValue{false, "", value}; }
    // A number with one decimal between low and high.
    double Decimal(int low, int high) { return static_cast<double>(Int(low * 10, high * 10)) / 10.0; }
    StyleValue Points(int low, int high) { return Number(Decimal(low, high)); }
    StyleValue Percent(int low, int high) { return Text(NumberText(Decimal(low, high)) + "%"); }
    StyleValue LengthValue(int low, int high, bool withAuto) {
        const int form = Int(0, withAuto ? 3 : 2);
        if (form == 3) return Text("auto");
        if (form == 2) return Percent(0, 100);
        return Points(low, high);
    }

    using KeyList = std::vector<std::pair<std::string, StyleValue>>;

    void AddKey(OracleNode& node) {
        static const char* const kAlign[] = {"auto",     "stretch",       "center",       "flex-start",
                                             "flex-end", "space-between", "space-around", "space-evenly",
                                             "initial",  "baseline"};
        static const char* const kJustify[] = {"flex-start",    "flex-end",     "center",
                                               "space-between", "space-around", "space-evenly"};
        static const char* const kDirection[] = {"row", "row-reverse", "column", "column-reverse"};
        static const char* const kWrap[] = {"initial", "no-wrap", "wrap", "wrap-reverse"};
        static const char* const kTextDirection[] = {"ltr", "rtl", "inherit"};
        static const char* const kPosition[] = {"static", "relative", "absolute"};
        static const char* const kEdges[] = {"Left", "Top", "Right",      "Bottom",  "Start",
                                             "End",  "",    "Horizontal", "Vertical"};
        static const char* const kInsets[] = {"left",  "top", "right",      "bottom",
                                              "start", "end", "horizontal", "vertical"};
        KeyList s;
        switch (Int(0, 27)) {
        case 0:
            s.emplace_back(Pick({"alignContent", "alignItems", "alignSelf"}), Text(Pick(kAlign)));
            break;
        case 1:
            s.emplace_back("justifyContent", Text(Pick(kJustify)));
            break;
        case 2:
        case 3:
            s.emplace_back("flexDirection", Text(Pick(kDirection)));
            break;
        case 4:
            s.emplace_back("flexWrap", Text(Pick(kWrap)));
            break;
        case 5:
            s.emplace_back("display", Text(Chance(0.3) ? "none" : "flex"));
            break;
        case 6:
            s.emplace_back("direction", Text(Pick(kTextDirection)));
            break;
        case 7:
            s.emplace_back(Pick({"position", "positionType"}), Text(Pick(kPosition)));
            break;
        case 8:
            s.emplace_back("aspectRatio", Number(Decimal(1, 30) / 10.0));
            break;
        case 9:
            s.emplace_back("flex", Number(Decimal(-2, 3)));
            break;
        case 10:
        case 11:
            s.emplace_back(Pick({"flexGrow", "flexShrink"}), Number(Chance(0.5) ? Int(0, 3) : Decimal(0, 2)));
            break;
        case 12:
            s.emplace_back("flexBasis", LengthValue(0, 200, true));
            break;
        case 13:
        case 14:
        case 15:
            s.emplace_back(Pick({"width", "height"}), LengthValue(0, 300, true));
            break;
        case 16:
        case 17:
            s.emplace_back(Pick({"minWidth", "maxWidth", "minHeight", "maxHeight"}),
                           LengthValue(0, 300, false));
            break;
        case 18:
            s.emplace_back(Pick({"gapColumn", "gapRow", "rowGap", "gap"}), Points(0, 30));
            break;
        case 19:
        case 20:
            s.emplace_back(std::string("margin") + Pick(kEdges),
                           Chance(0.8) ? Points(-20, 40) : Percent(-10, 30));
            break;
        case 21:
            s.emplace_back("marginInline", Points(-10, 30));
            break;
        case 22:
            s.emplace_back("marginAuto", Text(Pick(kEdges)));
            break;
        case 23:
            s.emplace_back(std::string("padding") + Pick(kEdges),
                           Chance(0.8) ? Points(0, 30) : Percent(0, 20));
            break;
        case 24:
            if (Chance(0.2)) {
                s.emplace_back("borderWidth", Points(0, 10));
            } else {
                s.emplace_back(std::string("border") + Pick(kEdges), Points(0, 15));
            }
            break;
        default:
            s.emplace_back(Pick(kInsets), Chance(0.8) ? Points(-50, 80) : Percent(-20, 60));
            break;
        }
        // A key given twice keeps its last value (in the place of the first, as a JSON object does).
        for (auto& [key, value] : s) {
            bool replaced = false;
            for (auto& [oldKey, oldValue] : node.style) {
                if (oldKey == key) {
                    oldValue = value;
                    replaced = true;
                }
            }
            if (!replaced) node.style.emplace_back(key, value);
        }
    }

    OracleNode MakeNode(int depth) {
        OracleNode node;
        const int keys = Int(0, depth == 0 ? 4 : 6);
        for (int i = 0; i < keys; ++i) AddKey(node);
        const bool leaf = depth >= 3 || Chance(depth == 0 ? 0.05 : 0.4);
        if (leaf) {
            if (Chance(0.5)) node.textChars = Int(0, 40);
            return node;
        }
        const int children = Int(1, 6);
        for (int i = 0; i < children; ++i) node.children.push_back(MakeNode(depth + 1));
        return node;
    }

    std::mt19937 m_random;
};

// Smaller trees made from one tree: a node removed, a style key removed, a text leaf made empty.
void Shrinks(const OracleNode& node, std::vector<OracleNode>& out) {
    for (size_t i = 0; i < node.children.size(); ++i) {
        OracleNode smaller = node;
        smaller.children.erase(smaller.children.begin() + static_cast<std::ptrdiff_t>(i));
        out.push_back(std::move(smaller));
    }
    for (size_t i = 0; i < node.style.size(); ++i) {
        OracleNode smaller = node;
        smaller.style.erase(smaller.style.begin() + static_cast<std::ptrdiff_t>(i));
        out.push_back(std::move(smaller));
    }
    if (node.textChars > 0) {
        OracleNode smaller = node;
        smaller.textChars = 0;
        out.push_back(std::move(smaller));
    }
    for (size_t i = 0; i < node.children.size(); ++i) {
        std::vector<OracleNode> inner;
        Shrinks(node.children[i], inner);
        for (OracleNode& child : inner) {
            OracleNode smaller = node;
            smaller.children[i] = std::move(child);
            out.push_back(std::move(smaller));
        }
    }
}

// The smallest tree found that still disagrees, with both answers.
std::string Shrink(OracleTree tree) {
    Results ours = LayOutWithEngine(tree);
    std::string error;
    Results theirs = LayOutWithOracle({tree}, error).at(0);
    for (int round = 0; round < 200; ++round) {
        std::vector<OracleNode> roots;
        Shrinks(tree.root, roots);
        if (!std::isnan(tree.ownerWidth) || !std::isnan(tree.ownerHeight) || tree.rtl)
            roots.push_back(tree.root);
        std::vector<OracleTree> candidates;
        for (OracleNode& root : roots) {
            OracleTree candidate = tree;
            candidate.root = std::move(root);
            candidates.push_back(std::move(candidate));
        }
        if (!std::isnan(tree.ownerWidth) || !std::isnan(tree.ownerHeight) || tree.rtl) {
            OracleTree& last = candidates.back();
            if (last.rtl) {
                last.rtl = false;
            } else if (!std::isnan(last.ownerWidth)) {
                last.ownerWidth = NAN;
            } else {
                last.ownerHeight = NAN;
            }
        }
        const std::vector<Results> answers = LayOutWithOracle(candidates, error);
        bool smaller = false;
        for (size_t i = 0; i < answers.size(); ++i) {
            const Results mine = LayOutWithEngine(candidates[i]);
            if (!Agree(mine, answers[i])) {
                tree = candidates[i];
                ours = mine;
                theirs = answers[i];
                smaller = true;
                break;
            }
        }
        if (!smaller) break;
    }
    return TreeJson(tree) + "\n  ours:      " + ResultsText(ours) + "\n  reference: " + ResultsText(theirs);
}

uint32_t RunSeed() {
    if (const char* seed = std::getenv("QX_FLEX_ORACLE_SEED"))
        return static_cast<uint32_t>(std::strtoul(seed, nullptr, 10));
    // From the commit, so that each commit tries other trees and a run can be replayed.
    const std::string head = RunCommand("git -C '" QX_FLEX_ORACLE_SOURCE "' rev-parse HEAD 2>/dev/null");
    return head.size() >= 7 ? static_cast<uint32_t>(std::strtoul(head.substr(0, 7).c_str(), nullptr, 16))
                            : 1u;
}

// Disagreements known and left alone, each a cause that a game cannot rely on; a tree that
// disagrees for any other reason fails the test. The comparison itself allows no pixel: every
// defined value must round to the same whole number.
const char* KnownDisagreement(const Results& theirs) {
    for (float value : theirs) {
        // Shrinking items whose scaled shrink factors sum to almost nothing: both engines divide by
        // that sum and place nodes billions of pixels away, where a float no longer holds whole
        // pixels and float sums taken in another order part.
        if (std::fabs(value) >= 16777216.0f) return "a place beyond 2^24 pixels";
    }
    return nullptr;
}

TEST(FlexLayoutOracle, RandomTreesLayOutAsTheReferenceEngineLaysThemOut) {
    const uint32_t seed = RunSeed();
    const char* count = std::getenv("QX_FLEX_ORACLE_TREES");
    const size_t treeCount = count != nullptr ? std::strtoul(count, nullptr, 10) : 1000;
    std::printf("flex layout oracle: %zu trees from seed %u (replay with QX_FLEX_ORACLE_SEED=%u)\n",
                treeCount, seed, seed);
    TreeMaker maker(seed);
    std::vector<OracleTree> trees;
    for (size_t i = 0; i < treeCount; ++i) trees.push_back(maker.Make());
    std::string error;
    const std::vector<Results> answers = LayOutWithOracle(trees, error);
    ASSERT_TRUE(error.empty()) << error;
    size_t agreed = 0;
    size_t known = 0;
    std::map<std::string, std::vector<size_t>> knownKinds;
    std::vector<size_t> disagreeing;
    for (size_t i = 0; i < trees.size(); ++i) {
        const Results ours = LayOutWithEngine(trees[i]);
        if (Agree(ours, answers[i])) {
            ++agreed;
        } else if (const char* kind = KnownDisagreement(answers[i])) {
            ++known;
            knownKinds[kind].push_back(i);
        } else {
            disagreeing.push_back(i);
        }
    }
    std::printf("flex layout oracle: %zu of %zu trees agree (%.2f%%), %zu disagree as known, %zu otherwise\n",
                agreed, trees.size(), 100.0 * static_cast<double>(agreed) / static_cast<double>(trees.size()),
                known, disagreeing.size());
    for (const auto& [kind, indices] : knownKinds) {
        std::string list;
        for (size_t index : indices) list += " " + std::to_string(index);
        std::printf("flex layout oracle: known, %s: %zu trees:%s\n", kind.c_str(), indices.size(),
                    list.c_str());
    }
    const size_t shown = std::getenv("QX_FLEX_ORACLE_SHOW")
                             ? std::strtoul(std::getenv("QX_FLEX_ORACLE_SHOW"), nullptr, 10)
                             : 5;
    for (size_t i = 0; i < disagreeing.size() && i < shown; ++i)
        ADD_FAILURE() << "tree " << disagreeing[i]
                      << " disagrees; smallest: " << Shrink(trees[disagreeing[i]]);
    EXPECT_TRUE(disagreeing.empty()) << disagreeing.size() << " trees disagree";
}

} // namespace flexlayoutoracle_test
