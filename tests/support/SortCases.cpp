/*
 * Builds named lists of values, each with a comparison precision, that put a sort under strain:
 * ties, chains of near-equal reals, NaNs, signed zeros, odd bytes and long inputs. Items only
 * describe values; Cases gathers them from literals and from the generators, and Made turns a list
 * into runtime values and destroys them at its end. Each generator starts its own Draws from the
 * same fixed seed, so a list does not depend on which others were built before it.
 */
#include "support/SortCases.h"

#include <cmath>
#include <limits>
#include <string>

#include "Files/Value/Code_String.h"
#include "support/ValueMakers.h"

namespace sortcases {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A repeatable stream of numbers.
class Draws {
public:
    // A xorshift step. A state of zero would stay zero for ever, so the seed must not be zero.
    uint64_t Next() {
        m_x ^= m_x << 13;
        m_x ^= m_x >> 7;
        m_x ^= m_x << 17;
        return m_x;
    }
    // From 0 to n - 1; n must be above zero. The remainder is taken unsigned, so a draw with its
    // top bit set does not turn negative.
    int64_t Below(int64_t n) { return int64_t(Next() % uint64_t(n)); }

private:
    uint64_t m_x = 0x9E3779B97F4A7C15ull;
};

// Reals whose neighbours lie step apart (within the precision) while the chain spans far more: the
// value comparison is not transitive on them. Far values around them widen the radix sort's digits;
// whole numbers leave its low digits alone.
std::vector<Item> NearChain(int32_t n, double far, double step = 0.7e-8) {
    std::vector<Item> out;
    // Steps of 17 modulo n visit each multiple once, out of order, as long as 17 does not divide
    // n: for 40 they run 0, 17, 34, 11. With the default step, neighbours are 0.7e-8 apart and tie
    // at 1e-8, but values two steps apart differ by 1.4e-8 and do not.
    for (int32_t i = 0; i < n; ++i) out.push_back(R(((i * 17) % n) * step));
    // The far values go in at every seventh position and alternate in sign: far at 0, -far / 3 at
    // 7, far at 14. A far of 0 means none.
    if (far != 0.0)
        for (int32_t i = 0; i < n; i += 7) out.insert(out.begin() + i, R(i % 2 == 0 ? far : -far / 3));
    return out;
}

std::vector<Item> ManyQuantised() {
    std::vector<Item> out;
    Draws draws;
    for (int32_t i = 0; i < 3000; ++i) {
        const uint64_t x = draws.Next();
        const double base = double(x % 50);
        // Offsets of -2 to 2 times 0.4e-8 around a whole number: next ones tie at 1e-8, while the
        // outer two are 1.6e-8 apart. The cast to signed comes before the subtraction, which would
        // otherwise wrap.
        const double jitter = double(int64_t(x >> 20) % 5 - 2) * 0.4e-8;
        out.push_back(R(base + jitter));
    }
    return out;
}

// n draws of the pool, so that equal and near-equal values recur in every order.
std::vector<Item> Drawn(int32_t n, const std::vector<Item>& pool) {
    // The pool must not be empty, as its size is the divisor of the draw.
    std::vector<Item> out;
    Draws draws;
    for (int32_t i = 0; i < n; ++i) out.push_back(pool[size_t(draws.Below(int64_t(pool.size())))]);
    return out;
}

// Distinct reals of both signs and every size.
std::vector<Item> Scattered(int32_t n) {
    std::vector<Item> out;
    Draws draws;
    for (int32_t i = 0; i < n; ++i) {
        // From 0 to just under 1024 in steps of 2^-20. The exponent of -60 to 59 then spreads the
        // nonzero values from 2^-80 to just under 2^69.
        const double mantissa = double(draws.Below(1 << 30)) / double(1 << 20);
        const double scaled = std::ldexp(mantissa, int(draws.Below(120)) - 60);
        out.push_back(R(draws.Below(2) == 0 ? scaled : -scaled));
    }
    return out;
}

// Clusters each within the precision end to end: classes of unequal values.
std::vector<Item> Cliques(int32_t n, double spacing, double spread) {
    std::vector<Item> out;
    // A value is one of 40 centres plus 0 to 4 quarters of spread. With a spacing of 1e-7 and a
    // spread of 0.9e-8, a cluster stays within the precision of 1e-8 and clear of its neighbours.
    Draws draws;
    for (int32_t i = 0; i < n; ++i)
        out.push_back(R(double(draws.Below(40) - 20) * spacing + double(draws.Below(5)) * spread / 4.0));
    return out;
}

// Texts that share a long prefix, with numbers past it of every length.
std::vector<Item> Labels(int32_t n, const char* prefix) {
    std::vector<Item> out;
    Draws draws;
    // The limit is drawn first, from 2 to 2^40, and then a number below it. A single wide limit
    // would give nearly only long numbers; this way they run from 1 to 13 digits.
    for (int32_t i = 0; i < n; ++i)
        out.push_back(S((std::string(prefix) + std::to_string(draws.Below(int64_t(1) << (draws.Below(40) + 1)))).c_str()));
    return out;
}

// A string value whose text pointer is null, unlike S(""), which has a text of no length.
Item Textless() {
    return {Item::Textless, 0.0, {}};
}

Item U() {
    return {Item::U, 0.0, {}};
}

} // namespace

Item R(double d) {
    return {Item::R, d, {}};
}
Item B(bool b) {
    return {Item::B, b ? 1.0 : 0.0, {}};
}
Item I(int32_t i) {
    return {Item::I, double(i), {}};
}
Item S(const char* t) {
    return {Item::S, 0.0, t};
}

std::vector<Case> Cases() {
    // The twins lie 5e-9 either side of 1, so each ties with 1 at 1e-8 but not at precision 0. The
    // bools add ties between values of different kinds.
    const std::vector<Item> zerosAndTwins = {R(0.0), R(-0.0), R(1), R(1 + 5e-9), R(1 - 5e-9), R(-1), R(2), B(true),
                                             B(false)};
    // At 1e-8 the denormals and 1e-9 tie with both zeros; at precision 0 they do not.
    const std::vector<Item> edges = {R(kInf), R(-kInf), R(std::numeric_limits<double>::max()),
                                     R(-std::numeric_limits<double>::max()), R(std::numeric_limits<double>::denorm_min()),
                                     R(-std::numeric_limits<double>::denorm_min()), R(0.0), R(-0.0), R(1e-9), R(3)};
    std::vector<Item> nanAmongMany = Scattered(2000);
    nanAmongMany[700] = R(kNaN);
    // Negation flips the sign bit, so the two NaNs differ in their bits.
    nanAmongMany[1500] = R(-kNaN);
    std::vector<Item> undefinedAmongMany = Scattered(1500);
    undefinedAmongMany[900] = U();
    std::vector<Item> textlessAmongTexts = Labels(300, "");
    textlessAmongTexts[100] = Textless();
    // The last number of each case is its precision. Cases marked as general path only hold an
    // int32, an undefined, a string without text, or numbers mixed with strings; the others hold
    // just reals and bools, or just strings with text. In the eight-byte cases, pre12345678a and
    // pre12345678b agree for eleven bytes, so comparing one block of eight cannot settle their
    // order.
    return {
        {"within the precision keep their order", {R(1.0 + 1e-9), R(1.0), R(1.0 - 1e-9), R(0.5), R(1.0)}, 1e-8},
        {"a chain of close reals", NearChain(40, 0.0), 1e-8},
        {"signed zeros and duplicates", {R(0.0), R(-0.0), R(1), R(1), R(-1), R(2), R(-0.0), R(0.0)}, 1e-8},
        {"infinities and NaNs", {R(kInf), R(-kInf), R(kNaN), R(1), R(kNaN), R(-kInf), R(0), R(kInf)}, 1e-8},
        {"NaNs at precision 0", {R(3), R(kNaN), R(1), R(2), R(kNaN), R(0)}, 0.0},
        {"bools among reals", {B(true), R(0.5), B(false), R(1.0), B(true), R(0.0), R(-2)}, 1e-8},
        {"a coarse precision", {R(1.0), R(1.4), R(0.9), R(2.0), R(1.6), R(1.2), R(0.2), R(2.3)}, 0.5},
        {"many quantised reals", ManyQuantised(), 1e-8},
        {"strings", {S("b"), S("B"), S("ab"), S("a"), S(""), S("\xC3\xA9"), S("a"), S("ab")}, 1e-8},
        {"int32 among reals (general path only)", {I(3), R(2.9999999), R(1), I(1), R(-4), I(0)}, 1e-8},
        {"numbers and strings (general path only)", {R(2), S("x"), R(1), S("10"), B(true), S("a")}, 1e-8},
        {"many distinct reals of every size", Scattered(5000), 1e-8},
        {"many signed zeros, twins within the precision and bools", Drawn(3000, zerosAndTwins), 1e-8},
        {"the same at precision 0", Drawn(3000, zerosAndTwins), 0.0},
        {"few infinities, extremes and denormals", edges, 1e-8},
        {"many infinities, extremes and denormals", Drawn(2500, edges), 1e-8},
        {"the same at precision 0", Drawn(2500, edges), 0.0},
        {"many clusters within the precision", Cliques(4000, 1e-7, 0.9e-8), 1e-8},
        {"many clusters within a coarse precision", Cliques(4000, 2.0, 0.5), 0.5},
        {"clusters one precision apart", Cliques(4000, 1e-8, 0.0), 1e-8},
        {"a long chain of close reals", NearChain(1500, 0.0), 1e-8},
        {"a long chain of close reals among far ones", NearChain(1500, 1e300), 1e-8},
        {"a long chain of close reals among middling ones", NearChain(1300, 5e4), 1e-8},
        {"a long chain of whole numbers one apart", NearChain(1500, 0.0, 1.0), 1.0},
        {"many reals with two NaNs", nanAmongMany, 1e-8},
        {"many reals and an undefined (general path only)", undefinedAmongMany, 1e-8},
        {"strings with a long shared prefix", Labels(2000, "a shared label number "), 1e-8},
        {"strings equal over eight bytes",
         {S("pre12345678b"), S("pre12345678"), S("pre1234567"), S("pre12345678a"), S("pre12345678"), S("pre1234567\x80"),
          S("pre12345678\xFF"), S("pre12345679"), S("pre1234567")},
         1e-8},
        {"strings equal over eight bytes past a shared prefix",
         {S("ab0123456789x"), S("ab"), S("ab0123456789y"), S("ab0123456789"), S("ab01234567"), S("ab0123456788z"),
          S("ab0123456789x"), S("ab01234567\xC3\xA9"), S("ab0123456")},
         1e-8},
        {"strings with bytes above 0x7F and invalid UTF-8",
         {S("\xFF"), S("\x80"), S("a\xC3"), S("a\xC3\xA9"), S("a"), S("\x7F"), S("\xC3\x28"), S("\xE2\x82"), S(""),
          S("\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\xF7"), S("\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8")},
         1e-8},
        {"one text many times", Drawn(200, {S("same"), S("same")}), 1e-8},
        {"a string without text (general path only)", textlessAmongTexts, 1e-8},
    };
}

Made::Made(const std::vector<Item>& items) {
    for (const Item& it : items) {
        // Starting from undefined leaves nothing to do for Item::U.
        RValue v = Undefined();
        switch (it.kind) {
        case Item::R: RValue_SetReal(&v, it.real); break;
        case Item::B: RValue_SetBool(&v, it.real != 0.0); break;
        // The int32 travelled as a double, which holds each int32 exactly, so the cast gives it
        // back unchanged.
        case Item::I: RValue_SetInt32(&v, int32_t(it.real)); break;
        case Item::S: QxCreateString(&v, it.text.c_str()); break;
        case Item::Textless: v = Str(nullptr); break;
        case Item::U: break;
        }
        m_values.push_back(v);
    }
}

Made::~Made() {
    // The strings made by the constructor are released here, so a Made must outlive any use of its
    // values.
    for (RValue& v : m_values) RValue_Destroy(&v);
}

std::ostream& operator<<(std::ostream& os, const Identity& id) {
    // Goes back to decimal so that numbers written to the stream afterwards do not come out in
    // hex.
    return os << "(" << id.kind << ", " << std::hex << id.bits << std::dec << ")";
}

} // namespace sortcases
