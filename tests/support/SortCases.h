// The inputs on which every key path of the sorts by the value comparison (ds_list_sort,
// ds_grid_sort, array_sort) must give exactly the order of the general path: ties, values within the
// precision (chains whose ends lie within it and chains that span more), signed zeros, infinities,
// NaNs, bools among reals, strings (shared prefixes, bytes above 0x7F, texts equal over their first
// bytes) and mixed kinds that only the general path sorts; small inputs and ones large enough for the
// radix sort.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Files/Value/RValue.h"

namespace sortcases {

// One value of a case: a real, a bool, an int32, a string, a string record without text, undefined.
struct Item {
    enum Kind { R, B, I, S, Textless, U } kind;
    double real;
    std::string text;
};
Item R(double d);
Item B(bool b);
Item I(int32_t i);
Item S(const char* t);

struct Case {
    const char* name;
    std::vector<Item> items;
    double precision;
};
std::vector<Case> Cases();

// The values of a case, made once, so every sort sees the very same strings.
class Made {
public:
    explicit Made(const std::vector<Item>& items);
    ~Made();
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
    const std::vector<RValue>& Values() const { return m_values; }

private:
    std::vector<RValue> m_values;
};

// Identity of a stored value: its kind and payload bits (for strings the shared text itself), so
// that equal-looking values in different places, 0 and -0, or two NaNs, are told apart.
struct Identity {
    int32_t kind;
    int64_t bits;
    bool operator==(const Identity& o) const { return kind == o.kind && bits == o.bits; }
};
std::ostream& operator<<(std::ostream& os, const Identity& id);
inline Identity IdentityOf(const RValue* v) {
    return {v->kind, v->v64};
}

} // namespace sortcases
