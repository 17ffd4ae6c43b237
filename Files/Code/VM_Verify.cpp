// The stack check of loaded bytecode (VM_Verify.h).
//
// An abstract run: the stack is a list of entries, each with its kind and, for numbers and values
// pushed as constants, the constant. Straight-line code is followed from each entry point until it
// ends or meets another entry point (a label: a start, a branch or with-block target, a catch or
// finally target); there the shape is merged into the label's, and a label whose shape changed is
// walked again. Shapes that meet must have the same kinds in the same order; only what is known of
// the constants may be lost in a merge, so every label is walked a bounded number of times.
#include "Files/Code/VM_Verify.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Bytecode.h"

namespace {

// Entry kinds.
enum Kind : uint8_t {
    K_RAW4,  // int32, float or bool
    K_RAW8,  // double or int64
    K_STR,   // a string reference (8 bytes)
    K_VALUE, // a whole value (16 bytes)
    K_WITH   // a with-block's state (24 to 40 bytes)
};

// What is known of an entry's constant.
enum Known : uint8_t {
    KNOWN_NOTHING,
    KNOWN_VALUE,    // the entry holds `value` (an int32, or a whole value holding that number)
    KNOWN_NOT_SCOPE // a constant that is neither the stack-top nor the member scope
};

struct Slot {
    uint8_t kind;
    uint8_t known;
    int32_t value;
};

bool operator==(const Slot& a, const Slot& b) {
    return a.kind == b.kind && a.known == b.known && (a.known != KNOWN_VALUE || a.value == b.value);
}

constexpr int32_t kScopeStackTop = -9;
constexpr int32_t kScopeMember = -10;
// The with-block state is 24 bytes, 32 over two instances, 40 in array mode.
constexpr int32_t kWithBytes = 40;
// Bounds that keep a hostile code entry's check small: the depth any instruction may reach, and the
// work of one check.
constexpr int32_t kMaxSlots = 8192;
constexpr int64_t kMaxWork = int64_t(1) << 26;

constexpr int32_t kSlotBytes[] = {4, 8, 8, 16, kWithBytes};
inline int32_t SlotBytes(uint8_t kind) {
    return kSlotBytes[kind];
}

const char* KindName(uint8_t kind) {
    switch (kind) {
    case K_RAW4:
        return "4-byte number";
    case K_RAW8:
        return "8-byte number";
    case K_STR:
        return "string reference";
    case K_VALUE:
        return "value";
    default:
        return "with-block state";
    }
}

// The entry kind a type's stack form has; false for types with none (7 and above).
constexpr uint8_t kNoKind = 0xFF;
constexpr uint8_t kKindOfType[16] = {K_RAW8,  K_RAW4,  K_RAW4,  K_RAW8,  K_RAW4,  K_VALUE, K_STR,   kNoKind,
                                     kNoKind, kNoKind, kNoKind, kNoKind, kNoKind, kNoKind, kNoKind, kNoKind};
static_assert(VM_TYPE_DOUBLE == 0 && VM_TYPE_FLOAT == 1 && VM_TYPE_INT32 == 2 && VM_TYPE_INT64 == 3 &&
                  VM_TYPE_BOOL == 4 && VM_TYPE_VARIABLE == 5 && VM_TYPE_STRING == 6,
              "the table above lists the types in this order");
inline bool KindOfType(uint32_t type, uint8_t* kind) {
    *kind = kKindOfType[type & 0xF];
    return type < 16 && *kind != kNoKind;
}

// The entry a pop stores from by its value type: a float has no pop form (the handler's error).
bool KindOfPopped(uint32_t type, uint8_t* kind) {
    return type != VM_TYPE_FLOAT && KindOfType(type, kind);
}

Slot Unknown(uint8_t kind) {
    return Slot{kind, KNOWN_NOTHING, 0};
}
Slot Constant(uint8_t kind, int32_t value) {
    return Slot{kind, KNOWN_VALUE, value};
}

// Operand classes of the two-operand operators, as the handlers classify raw operands.
enum Cls { C_D, C_F, C_I, C_L, C_B, C_S, C_BAD };

Cls ClassOf(uint32_t type) {
    switch (type) {
    case VM_TYPE_DOUBLE:
        return C_D;
    case VM_TYPE_FLOAT:
        return C_F;
    case VM_TYPE_INT32:
        return C_I;
    case VM_TYPE_INT64:
        return C_L;
    case VM_TYPE_BOOL:
        return C_B;
    case VM_TYPE_STRING:
        return C_S;
    default:
        return C_BAD;
    }
}

// The class of the result of a two-operand operator over two raw operands (left below, right on
// top), as its handler computes it; C_BAD where the handler raises an error (the code ends there).
Cls RawResult(uint32_t handler, Cls l, Cls r) {
    const bool addOrMul = handler == 12 || handler == 8;
    if (l == C_S || r == C_S) {
        if (addOrMul) {
            if (r != C_S) return C_BAD;
            if (handler == 8) return l == C_D || l == C_I ? C_S : C_BAD;
            if (l == C_S) return C_S;
            if (l == C_D || l == C_I || l == C_L) return l;
            return C_BAD;
        }
        // Other operators read a string as a double.
        if (l == C_S) l = C_D;
        if (r == C_S) r = C_D;
    }
    switch (handler) {
    case 14: // and
    case 15: // or
    case 16: // xor
    {
        auto integral = [](Cls c) { return c == C_D || c == C_I || c == C_L || c == C_B; };
        if (!integral(l) || !integral(r)) return C_BAD;
        if (l == C_B && r == C_B) return C_B;
        if (l == C_L || r == C_L) return C_L;
        if (l == C_D || r == C_D) return handler == 16 && (l == C_B || r == C_B) ? C_BAD : C_D;
        if (l == C_I && r == C_I) return C_I;
        return C_BAD;
    }
    case 19: // shl
    case 20: // shr
    {
        auto shiftable = [](Cls c) { return c == C_D || c == C_I || c == C_L; };
        if (!shiftable(l) || !shiftable(r)) return C_BAD;
        if (l == C_I && r != C_L) return r == C_D ? C_D : C_I;
        return l == C_D || r == C_D ? C_D : C_L;
    }
    default: {
        auto arithmetic = [](Cls c) { return c == C_D || c == C_I || c == C_L; };
        if (!arithmetic(l) || !arithmetic(r)) return C_BAD;
        if (l == C_D || r == C_D) {
            // rem of a double by an int64 keeps the int64.
            if (handler == 10 && l == C_D && r == C_L) return C_L;
            return C_D;
        }
        return l == C_L || r == C_L ? C_L : C_I;
    }
    }
}

Slot SlotOfClass(Cls c) {
    switch (c) {
    case C_D:
    case C_L:
        return Unknown(K_RAW8);
    case C_S:
        return Unknown(K_STR);
    default:
        return Unknown(K_RAW4);
    }
}

// A stack of entries that keeps its memory when entries go: a push is a store and a count once it has
// grown.
class SlotStack {
public:
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    Slot& back() { return m_storage[m_count - 1]; }
    const Slot& back() const { return m_storage[m_count - 1]; }
    Slot& operator[](size_t i) { return m_storage[i]; }
    const Slot& operator[](size_t i) const { return m_storage[i]; }
    Slot* begin() { return m_storage.data(); }
    Slot* end() { return m_storage.data() + m_count; }
    const Slot* begin() const { return m_storage.data(); }
    const Slot* end() const { return m_storage.data() + m_count; }
    void push_back(const Slot& slot) {
        if (__builtin_expect(m_count == m_storage.size(), false)) Grow(m_count + 1);
        m_storage[m_count++] = slot;
    }
    void pop_back() { --m_count; }
    void assign(const Slot* first, const Slot* last) {
        const size_t count = size_t(last - first);
        if (count > m_storage.size()) Grow(count);
        std::copy(first, last, m_storage.data());
        m_count = count;
    }

private:
    [[gnu::noinline]] void Grow(size_t at) { m_storage.resize(std::max<size_t>({at, 64, m_storage.size() * 2})); }

    std::vector<Slot> m_storage;
    size_t m_count = 0;
};

// A shape: the entries from the frame's floor up, and their bytes.
struct Shape {
    SlotStack slots;
    int32_t bytes = 0;
};

// What the check found out about an instruction whose stack use depends on a value.
enum Mark : uint8_t { MARK_PROVEN, MARK_UNPROVEN };

// What the per-word table says of a word: no instruction starts there, one does (and no label), or
// the index of the label starting there.
constexpr int32_t kNotStart = -2;
constexpr int32_t kStart = -1;

// A label: where it is, and once a path has reached it, its shape (count entries from `first` in the
// arena: the shapes that meet there must have the same entries, so it never changes size).
struct Label {
    int32_t pos;
    int32_t first;
    int32_t count;
    int32_t bytes;
    uint8_t has;
    uint8_t queued;
};

// The memory of a check, kept for the next one: a game has thousands of small code entries, and a
// check of each allocates nothing once these have grown. One set per thread; Code_VerifyLoaded lets
// it go when the whole game is checked.
struct Scratch {
    std::vector<int32_t> at; // one per word and the end (kNotStart, kStart or a label index)
    std::vector<Label> labels;
    std::vector<Slot> arena; // the labels' shapes
    std::vector<int32_t> queue;
    std::vector<int32_t> targets; // branch targets found by the first pass
    std::vector<uint8_t> marks;   // one per word once an instruction is marked: its Mark + 1
    std::vector<int32_t> marked;  // the offsets of the marked instructions
    Shape walk;                   // the shape of the path being walked

    void Release() {
        std::vector<int32_t>().swap(at);
        std::vector<Label>().swap(labels);
        std::vector<Slot>().swap(arena);
        std::vector<int32_t>().swap(queue);
        std::vector<int32_t>().swap(targets);
        std::vector<uint8_t>().swap(marks);
        std::vector<int32_t>().swap(marked);
        walk = Shape();
    }
};
thread_local Scratch t_scratch;

class Verifier {
public:
    Verifier(uint32_t* code, int32_t size, int32_t tryHookId, VMStackProof* proof)
        : m_code(code), m_size(size), m_tryHookId(tryHookId), m_proof(proof), m_at(t_scratch.at),
          m_labels(t_scratch.labels), m_arena(t_scratch.arena), m_queue(t_scratch.queue),
          m_marks(t_scratch.marks), m_marked(t_scratch.marked) {}

    bool Run(const int32_t* starts, int32_t count);

private:
    bool Fail(int32_t at, const char* format, ...) __attribute__((format(printf, 3, 4), cold, noinline));
    bool IsStart(int64_t pos) const {
        return pos >= 0 && pos <= m_size && (pos & 3) == 0 && m_at[size_t(pos / 4)] != kNotStart;
    }
    // The label starting at pos (an instruction's start), or a negative number when none does.
    int32_t LabelAt(int32_t pos) const { return m_at[size_t(pos / 4)]; }
    void Mark(int32_t pos, uint8_t mark) {
        if (m_marks.empty()) m_marks.assign(size_t(m_size / 4) + 1, 0);
        uint8_t& held = m_marks[size_t(pos / 4)];
        if (held == 0) m_marked.push_back(pos);
        held = uint8_t(mark + 1);
    }
    int32_t AddLabel(int32_t pos);
    bool Merge(int32_t at, int32_t target, const Shape& shape);
    bool Walk(int32_t label);
    bool Step(int32_t pos, Shape& s, bool* goesOn);

    // Stack operations of the instruction at `at`.
    [[gnu::always_inline]] bool Push(int32_t at, Shape& s, Slot slot) {
        if (__builtin_expect(int32_t(s.slots.size()) >= kMaxSlots, false)) return TooDeep(at);
        s.slots.push_back(slot);
        s.bytes += SlotBytes(slot.kind);
        if (s.bytes > m_maxDepth) m_maxDepth = s.bytes;
        return true;
    }
    [[gnu::always_inline]] bool Pop(int32_t at, Shape& s, uint8_t kind, Slot* out = nullptr) {
        if (__builtin_expect(s.slots.empty() || s.slots.back().kind != kind, false)) return PopFails(at, s, kind);
        if (out != nullptr) *out = s.slots.back();
        s.slots.pop_back();
        s.bytes -= SlotBytes(kind);
        return true;
    }
    bool TooDeep(int32_t at);
    bool PopFails(int32_t at, const Shape& s, uint8_t kind);
    bool Peek(int32_t at, const Shape& s, uint8_t kind);
    // The number of entries from the top that make up exactly `bytes` bytes; -1 when an entry
    // straddles the boundary or the stack holds fewer.
    int32_t EntriesIn(const Shape& s, int64_t bytes) const;

    bool VariableAccess(int32_t at, uint32_t word, Shape& s, bool read, bool* scopeTarget);
    bool Dup(int32_t at, uint32_t word, Shape& s);
    bool SwapPop(int32_t at, uint32_t word, Shape& s, bool* goesOn);
    bool Call(int32_t at, uint32_t word, Shape& s);
    bool Break(int32_t at, uint32_t word, Shape& s, bool* goesOn);

    uint32_t* m_code;
    int32_t m_size;
    int32_t m_tryHookId;
    VMStackProof* m_proof;
    std::vector<int32_t>& m_at;
    std::vector<Label>& m_labels;
    std::vector<Slot>& m_arena;
    std::vector<int32_t>& m_queue;
    std::vector<uint8_t>& m_marks;
    std::vector<int32_t>& m_marked;
    bool m_restart = false;
    int64_t m_work = 0;
    int32_t m_maxDepth = 0;
};

bool Verifier::Fail(int32_t at, const char* format, ...) {
    m_proof->failOffset = at;
    va_list args;
    va_start(args, format);
    vsnprintf(m_proof->message, sizeof m_proof->message, format, args);
    va_end(args);
    return false;
}

int32_t Verifier::AddLabel(int32_t pos) {
    const int32_t found = LabelAt(pos);
    if (found >= 0) return found;
    const int32_t index = int32_t(m_labels.size());
    m_at[size_t(pos / 4)] = index;
    m_labels.push_back(Label{pos, 0, 0, 0, 0, 0});
    return index;
}

bool Verifier::TooDeep(int32_t at) {
    return Fail(at, "the stack grows beyond %d entries", kMaxSlots);
}

bool Verifier::PopFails(int32_t at, const Shape& s, uint8_t kind) {
    if (s.slots.empty())
        return Fail(at, "pops a %s below the frame's floor (the stack is empty)", KindName(kind));
    return Fail(at, "takes a %s where the stack holds a %s (%d bytes on the stack)", KindName(kind),
                KindName(s.slots.back().kind), s.bytes);
}

bool Verifier::Merge(int32_t at, int32_t target, const Shape& shape) {
    const int32_t label = LabelAt(target);
    Label& held = m_labels[size_t(label)];
    const int32_t count = int32_t(shape.slots.size());
    if (held.has == 0) {
        held.first = int32_t(m_arena.size());
        held.count = count;
        held.bytes = shape.bytes;
        held.has = 1;
        m_arena.insert(m_arena.end(), shape.slots.begin(), shape.slots.end());
        m_work += int64_t(count) + 1;
    } else {
        if (held.bytes != shape.bytes)
            return Fail(target, "paths meet with different stack depths (%d and %d bytes, reached from %d)",
                        held.bytes, shape.bytes, at);
        if (held.count != count)
            return Fail(target, "paths meet with different entries on a stack of %d bytes (reached from %d)",
                        held.bytes, at);
        bool changed = false;
        Slot* const heldSlots = m_arena.data() + held.first;
        for (size_t i = 0; i < size_t(count); ++i) {
            Slot& a = heldSlots[i];
            const Slot& b = shape.slots[i];
            if (a.kind != b.kind)
                return Fail(target, "paths meet with different entries, a %s and a %s (reached from %d)",
                            KindName(a.kind), KindName(b.kind), at);
            if (a == b) continue;
            const auto notScope = [](const Slot& x) {
                return x.known == KNOWN_NOT_SCOPE ||
                       (x.known == KNOWN_VALUE && x.value != kScopeStackTop && x.value != kScopeMember);
            };
            const uint8_t known = notScope(a) && notScope(b) ? uint8_t(KNOWN_NOT_SCOPE) : uint8_t(KNOWN_NOTHING);
            if (a.known != known) {
                a.known = known;
                a.value = 0;
                changed = true;
            }
        }
        m_work += int64_t(count) + 1;
        if (!changed) return true;
    }
    if (held.queued == 0) {
        held.queued = 1;
        m_queue.push_back(label);
    }
    return true;
}

int32_t Verifier::EntriesIn(const Shape& s, int64_t bytes) const {
    int64_t seen = 0;
    int32_t n = 0;
    for (size_t i = s.slots.size(); i > 0 && seen < bytes; --i) {
        if (s.slots[i - 1].kind == K_WITH) return -1;
        seen += SlotBytes(s.slots[i - 1].kind);
        ++n;
    }
    return seen == bytes ? n : -1;
}

bool Verifier::Peek(int32_t at, const Shape& s, uint8_t kind) {
    if (s.slots.empty()) return Fail(at, "reads a %s below the frame's floor (the stack is empty)", KindName(kind));
    if (s.slots.back().kind != kind)
        return Fail(at, "reads a %s where the stack holds a %s", KindName(kind), KindName(s.slots.back().kind));
    return true;
}

// The pops of a variable access: the array index, then the instance, then, for the stack-top and
// member scopes, the target (and the key below it).
bool Verifier::VariableAccess(int32_t at, uint32_t word, Shape& s, bool read, bool* scopeTarget) {
    *scopeTarget = false;
    int32_t instance;
    if ((word & VM_WORD_HAS_OPERAND) == 0) {
        instance = int16_t(word & 0xFFFF);
    } else {
        const uint32_t ref = m_code[at / 4 + 1];
        const bool noIndex = (ref & VM_VARREF_NO_INDEX) != 0;
        const bool chain = (ref & VM_VARREF_ARRAY_CHAIN) != 0;
        if (!noIndex || (read && chain)) {
            if (!Pop(at, s, K_RAW4)) return false;
        }
        if ((ref & VM_VARREF_IMMEDIATE_SCOPE) != 0) {
            instance = int16_t(word & 0xFFFF);
        } else {
            Slot taken{};
            if (!Pop(at, s, K_RAW4, &taken)) return false;
            if ((ref & VM_VARREF_INSTANCE_ID) != 0) {
                // An instance id is never a scope.
                instance = 0;
            } else if (taken.known == KNOWN_VALUE) {
                instance = taken.value;
                Mark(at, MARK_PROVEN);
            } else {
                instance = 0;
                // Neither scope can come of it at run time: the handler refuses them when marked.
                Mark(at, taken.known == KNOWN_NOT_SCOPE ? MARK_PROVEN : MARK_UNPROVEN);
            }
        }
        if ((ref & VM_VARREF_INSTANCE_ID) != 0) instance = 0;
    }
    if (instance == kScopeStackTop) {
        *scopeTarget = true;
        return Pop(at, s, K_VALUE);
    }
    if (instance == kScopeMember) {
        *scopeTarget = true;
        return Pop(at, s, K_VALUE) && Pop(at, s, K_VALUE);
    }
    return true;
}

bool Verifier::Dup(int32_t at, uint32_t word, Shape& s) {
    const uint32_t type = (word >> 16) & 0xFF;
    if (type > VM_TYPE_STRING) return true; // no effect
    if ((word & 0x8000) != 0) {
        int64_t itemSize;
        if (type == VM_TYPE_INT32)
            itemSize = 4;
        else if (type == VM_TYPE_VARIABLE)
            itemSize = 16;
        else
            return true; // an error report, the stack untouched
        const int64_t a = word & 0x7FF;
        const int64_t b = (word >> 11) & 0xF;
        const int32_t upper = EntriesIn(s, a * itemSize);
        const int32_t all = EntriesIn(s, (a + b) * itemSize);
        if (upper < 0 || all < 0)
            return Fail(at, "swaps %lld and %lld bytes across entries of a stack of %d bytes",
                        static_cast<long long>(a * itemSize), static_cast<long long>(b * itemSize), s.bytes);
        // The top a items go below the next b items.
        const auto end = s.slots.end();
        std::rotate(end - all, end - upper, end);
        return true;
    }
    const int64_t count = int64_t(word & 0x7FFF) + 1;
    const int64_t itemSize = type == VM_TYPE_VARIABLE ? 16
                             : (type == VM_TYPE_DOUBLE || type == VM_TYPE_INT64 || type == VM_TYPE_STRING) ? 8
                                                                                                           : 4;
    const int64_t bytes = count * itemSize;
    if (bytes > s.bytes) return Fail(at, "duplicates %lld bytes of a stack of %d bytes", static_cast<long long>(bytes), s.bytes);
    const int32_t n = EntriesIn(s, bytes);
    if (n < 0)
        return Fail(at, "duplicates %lld bytes, which cut a stack entry", static_cast<long long>(bytes));
    const size_t first = s.slots.size() - size_t(n);
    for (size_t i = first; i < first + size_t(n); ++i) {
        const uint8_t kind = s.slots[i].kind;
        const bool fits = type == VM_TYPE_VARIABLE ? kind == K_VALUE
                          : type == VM_TYPE_STRING ? kind == K_STR
                                                   : (kind == K_RAW4 || kind == K_RAW8);
        if (!fits) return Fail(at, "duplicates a %s as type %u", KindName(kind), type);
    }
    for (size_t i = first; i < first + size_t(n); ++i) {
        if (!Push(at, s, s.slots[i])) return false;
    }
    return true;
}

// pop.e: the top entry of the second type goes below the next n bytes; then the stack pointer moves
// by the immediate's second byte (in words).
bool Verifier::SwapPop(int32_t at, uint32_t word, Shape& s, bool* goesOn) {
    const int32_t size = VM_StackSize(VM_SecondType(word));
    const int32_t n = int32_t(int8_t(word & 0xFF)) * 4;
    const int32_t move = int32_t(int8_t((word >> 8) & 0xFF)) * 4;
    // The handler refuses a swap or a move past the running code's own values (modelled with a
    // with-block's state at its largest, so a refusal here is one at run time too).
    if (n < 0 || int64_t(size) + n > s.bytes || move > s.bytes) {
        *goesOn = false;
        return true;
    }
    if (size > 0 && n > 0) {
        const int32_t top = EntriesIn(s, size);
        const int32_t all = EntriesIn(s, int64_t(size) + n);
        if (top != 1 || all < 0) return Fail(at, "moves %d bytes below %d bytes across stack entries", size, n);
        const auto end = s.slots.end();
        std::rotate(end - all, end - 1, end);
    }
    if (move > 0) {
        const int32_t k = EntriesIn(s, move);
        if (k < 0) return Fail(at, "drops %d bytes, which cut a stack entry", move);
        for (int32_t i = 0; i < k; ++i) {
            if (s.slots.back().kind == K_VALUE || s.slots.back().kind == K_STR)
                return Fail(at, "drops a %s without releasing it", KindName(s.slots.back().kind));
            s.bytes -= SlotBytes(s.slots.back().kind);
            s.slots.pop_back();
        }
    } else if (move < 0) {
        // What lies below the stack pointer is raw bytes.
        for (int32_t i = 0; i < -move / 4; ++i) {
            if (!Push(at, s, Unknown(K_RAW4))) return false;
        }
    }
    return true;
}

bool Verifier::Call(int32_t at, uint32_t word, Shape& s) {
    const uint32_t type = VM_FirstType(word);
    const int32_t argc = int32_t(word & 0xFFFF);
    if (type == VM_TYPE_VARIABLE) {
        // callv: the callee, the self value, then the arguments.
        if (int64_t(argc) + 2 > int64_t(s.slots.size()))
            return Fail(at, "calls with %d values where the stack holds %zu entries", argc + 2, s.slots.size());
        for (int32_t i = 0; i < argc + 2; ++i) {
            if (!Pop(at, s, K_VALUE)) return false;
        }
        return Push(at, s, Unknown(K_VALUE));
    }
    if (type != VM_TYPE_INT32 || (word & VM_WORD_HAS_OPERAND) == 0)
        return Fail(at, "a call of type %u names no function", type);
    if (argc > int32_t(s.slots.size()))
        return Fail(at, "calls with %d arguments where the stack holds %zu entries", argc, s.slots.size());
    const int32_t id = int32_t(m_code[at / 4 + 1]);
    Slot args[2] = {};
    for (int32_t i = 0; i < argc; ++i) {
        if (!Pop(at, s, K_VALUE, i < 2 ? &args[i] : nullptr)) return false;
    }
    if (id == m_tryHookId && m_tryHookId >= 0 && argc == 2) {
        // The catch target on top, the finally target below it: each resumes with the stack as it
        // was before the two arguments and the caught value on it.
        for (const Slot& target : args) {
            if (target.known != KNOWN_VALUE)
                return Fail(at, "a try names a catch or finally target that is not a constant");
            if (target.value == -1) continue;
            if (!IsStart(target.value))
                return Fail(at, "a try names target %d, which is not an instruction of the code", target.value);
            if (LabelAt(target.value) < 0) {
                // Paths already walked through the new label must meet there too: start again.
                AddLabel(target.value);
                m_restart = true;
            }
            Shape landing = s;
            if (!Push(at, landing, Unknown(K_VALUE)) || !Merge(at, target.value, landing)) return false;
        }
    }
    return Push(at, s, Unknown(K_VALUE));
}

bool Verifier::Break(int32_t at, uint32_t word, Shape& s, bool* goesOn) {
    switch (word & 0xFFFF) {
    case VM_BREAK_CHKINDEX:
        return Peek(at, s, K_RAW4);
    case VM_BREAK_PUSHAF:
        return Pop(at, s, K_RAW4) && Pop(at, s, K_VALUE) && Push(at, s, Unknown(K_VALUE));
    case VM_BREAK_POPAF:
        return Pop(at, s, K_RAW4) && Pop(at, s, K_VALUE) && Pop(at, s, K_VALUE);
    case VM_BREAK_PUSHAC:
        return Pop(at, s, K_RAW4) && Pop(at, s, K_VALUE) && Push(at, s, Unknown(K_VALUE));
    case VM_BREAK_SETOWNER:
        return Pop(at, s, K_RAW4);
    case VM_BREAK_ISSTATICOK:
        return Push(at, s, Unknown(K_RAW4));
    case VM_BREAK_SETSTATIC:
    case VM_BREAK_SAVEAREF:
    case VM_BREAK_RESTOREAREF:
        return true;
    case VM_BREAK_ISNULLISH:
        return Peek(at, s, K_VALUE) && Push(at, s, Unknown(K_RAW4));
    case VM_BREAK_PUSHREF:
        if (VM_DecodeOperandSize[VM_FirstType(word)] != 4)
            return Fail(at, "pushref has no operand word");
        return Push(at, s, Unknown(K_VALUE));
    default:
        // A breakpoint that no debugger set, or an unknown sub-operation: the code ends with an error.
        *goesOn = false;
        return true;
    }
}

// The instruction at pos on shape s; *goesOn false when nothing runs after it on this path.
bool Verifier::Step(int32_t pos, Shape& s, bool* goesOn) {
    const uint32_t word = m_code[pos / 4];
    const uint32_t handler = VM_HandlerIndex(word);
    const uint32_t t1 = VM_FirstType(word), t2 = VM_SecondType(word);
    const bool operand = (word & VM_WORD_HAS_OPERAND) != 0;
    *goesOn = true;
    switch (handler) {
    case 0: { // push
        switch (t1) {
        case VM_TYPE_FLOAT:
        case VM_TYPE_INT32:
        case VM_TYPE_BOOL:
            if (!operand) return Fail(pos, "a push of type %u has no operand", t1);
            return Push(pos, s, Constant(K_RAW4, int32_t(m_code[pos / 4 + 1])));
        case VM_TYPE_DOUBLE:
        case VM_TYPE_INT64:
            if (!operand) return Fail(pos, "a push of type %u has no operand", t1);
            return Push(pos, s, Unknown(K_RAW8));
        case VM_TYPE_STRING:
            if (!operand) return Fail(pos, "a push of type %u has no operand", t1);
            return Push(pos, s, Unknown(K_STR));
        case VM_TYPE_IMMEDIATE:
            return Push(pos, s, Constant(K_RAW4, int16_t(word & 0xFFFF)));
        case VM_TYPE_VARIABLE: {
            bool target;
            return VariableAccess(pos, word, s, true, &target) && Push(pos, s, Unknown(K_VALUE));
        }
        default:
            *goesOn = false; // not supported: an error
            return true;
        }
    }
    case 1: // push.l
    case 2: // push.g
    case 3: // push.b
        if (!operand) return Fail(pos, "a variable push has no reference word");
        return Push(pos, s, Unknown(K_VALUE));
    case 4: // push.i
        return Push(pos, s, Constant(K_RAW4, int16_t(word & 0xFFFF)));
    case 5: { // pop
        if (t1 == VM_TYPE_IMMEDIATE) return SwapPop(pos, word, s, goesOn);
        if (t1 != VM_TYPE_INT32 && t1 != VM_TYPE_VARIABLE) {
            *goesOn = false;
            return true;
        }
        if (t1 == VM_TYPE_INT32) {
            uint8_t kind;
            if (!KindOfPopped(t2, &kind)) {
                *goesOn = false;
                return true;
            }
            if (!Pop(pos, s, kind)) return false;
        }
        bool target;
        if (!VariableAccess(pos, word, s, false, &target)) return false;
        if (t1 == VM_TYPE_VARIABLE) {
            if (t2 == VM_TYPE_NONE) return Push(pos, s, Unknown(K_VALUE)); // a delete's answer
            if (t2 == VM_TYPE_UNUSED) return true;
            uint8_t kind;
            if (!KindOfPopped(t2, &kind)) {
                *goesOn = false;
                return true;
            }
            return Pop(pos, s, kind);
        }
        return true;
    }
    case 6: // dup
        return Dup(pos, word, s);
    case 7: { // conv
        if ((word & 0xFF0F00) == 0x520000) {
            Slot n{};
            if (!Pop(pos, s, K_RAW4, &n)) return false;
            return Push(pos, s, n.known == KNOWN_VALUE ? Constant(K_VALUE, n.value) : Unknown(K_VALUE));
        }
        uint8_t from, to;
        if (!KindOfType(t1, &from) || !KindOfType(t2, &to)) {
            if (!KindOfType(t1, &from)) {
                *goesOn = false;
                return true;
            }
            // A target without a stack form: an error once the source is taken.
            if (!Pop(pos, s, from)) return false;
            *goesOn = false;
            return true;
        }
        return Pop(pos, s, from) && Push(pos, s, Unknown(to));
    }
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 19:
    case 20: { // two-operand operators
        uint8_t right, left;
        if (!KindOfType(t1, &right) || !KindOfType(t2, &left)) {
            // A type without a stack form has no rule: the handler reads the other operand (when it
            // has a form) and raises its error.
            if (KindOfType(t1, &right) && !Pop(pos, s, right)) return false;
            if (KindOfType(t2, &left) && !Pop(pos, s, left)) return false;
            *goesOn = false;
            return true;
        }
        if (!Pop(pos, s, right) || !Pop(pos, s, left)) return false;
        if (t1 == VM_TYPE_VARIABLE || t2 == VM_TYPE_VARIABLE) return Push(pos, s, Unknown(K_VALUE));
        const Cls result = RawResult(handler, ClassOf(t2), ClassOf(t1));
        if (result == C_BAD) {
            *goesOn = false;
            return true;
        }
        return Push(pos, s, SlotOfClass(result));
    }
    case 17: // neg
    case 18: { // not
        uint8_t kind;
        if (!KindOfType(t1, &kind)) return true; // no effect
        if (!Pop(pos, s, kind)) return false;
        // A string becomes the number it reads as, a whole value.
        return Push(pos, s, Unknown(kind == K_STR ? uint8_t(K_VALUE) : kind));
    }
    case 21: { // set
        // An operand type without a stack form takes no bytes and compares as unequal to anything.
        uint8_t right, left;
        if (KindOfType(t1, &right) && !Pop(pos, s, right)) return false;
        if (KindOfType(t2, &left) && !Pop(pos, s, left)) return false;
        return Push(pos, s, Unknown(K_RAW4));
    }
    case 22: // b
    case 23: // bt
    case 24: { // bf
        if (handler != 22 && !Pop(pos, s, K_RAW4)) return false;
        const int64_t target = int64_t(pos) + int64_t(VM_BranchOffset(word)) * 4;
        if (!IsStart(target)) return Fail(pos, "branches to %lld, which is not an instruction of the code", static_cast<long long>(target));
        if (!Merge(pos, int32_t(target), s)) return false;
        *goesOn = handler != 22;
        return true;
    }
    case 25: // call
        return Call(pos, word, s);
    case 26: { // pushenv
        if ((word & 0x800000) != 0) {
            if (!Pop(pos, s, K_VALUE)) return false;
        } else {
            Slot target{};
            if (!Pop(pos, s, K_RAW4, &target)) return false;
            if (target.known == KNOWN_VALUE) {
                Mark(pos, MARK_PROVEN);
                if (target.value == kScopeStackTop && !Pop(pos, s, K_VALUE)) return false;
            } else {
                Mark(pos, target.known == KNOWN_NOT_SCOPE ? MARK_PROVEN : MARK_UNPROVEN);
            }
        }
        if (!Push(pos, s, Unknown(K_WITH))) return false;
        const int64_t target = int64_t(pos) + int64_t(VM_BranchOffset(word)) * 4;
        if (!IsStart(target)) return Fail(pos, "a with-block ends at %lld, which is not an instruction of the code", static_cast<long long>(target));
        return Merge(pos, int32_t(target), s);
    }
    case 27: { // popenv
        if (s.slots.empty() || s.slots.back().kind != K_WITH)
            return Fail(pos, "a with-block ends with %s on top of its state",
                        s.slots.empty() ? "no state" : KindName(s.slots.back().kind));
        if (((word >> 16) & 0xFF) != 0xF0) {
            const int64_t target = int64_t(pos) + int64_t(VM_BranchOffset(word)) * 4;
            if (!IsStart(target)) return Fail(pos, "a with-block loops to %lld, which is not an instruction of the code", static_cast<long long>(target));
            if (!Merge(pos, int32_t(target), s)) return false;
        }
        s.slots.pop_back();
        s.bytes -= kWithBytes;
        return true;
    }
    case 28: { // ret
        uint8_t kind;
        if (t1 != VM_TYPE_IMMEDIATE && KindOfType(t1, &kind) && !Peek(pos, s, kind)) return false;
        *goesOn = false;
        return true;
    }
    case 29: // exit
        *goesOn = false;
        return true;
    default: { // popz, and break for words from 0xFF000000
        if (word >= 0xFF000000u) return Break(pos, word, s, goesOn);
        uint8_t kind;
        if (!KindOfType(t1, &kind)) return true; // no effect
        return Pop(pos, s, kind);
    }
    }
}

bool Verifier::Walk(int32_t label) {
    const Label& from = m_labels[size_t(label)];
    Shape& s = t_scratch.walk;
    s.slots.assign(m_arena.data() + from.first, m_arena.data() + from.first + from.count);
    s.bytes = from.bytes;
    int32_t pos = from.pos;
    for (bool first = true;; first = false) {
        if (++m_work > kMaxWork) return Fail(pos, "the code is too large to check");
        if (!first && LabelAt(pos) >= 0) return Merge(pos, pos, s);
        if (pos == m_size) {
            // Running off the end leaves the top value as the result: it must be a whole one.
            if (!s.slots.empty() && s.slots.back().kind != K_VALUE)
                return Fail(pos, "the code ends with a %s on top of the stack", KindName(s.slots.back().kind));
            return true;
        }
        bool goesOn = true;
        if (!Step(pos, s, &goesOn)) return false;
        if (m_restart || !goesOn) return true;
        pos += VM_InstructionLength(m_code[pos / 4]);
    }
}

bool Verifier::Run(const int32_t* starts, int32_t count) {
    if (m_size < 0 || (m_size & 3) != 0) return Fail(0, "the code is %d bytes, not whole words", m_size);
    // One pass over the code: where instructions start, and the branch targets (the labels, with
    // the starts; catch targets join as they are found).
    m_at.assign(size_t(m_size / 4) + 1, kNotStart);
    m_labels.clear();
    m_arena.clear();
    m_queue.clear();
    m_marks.clear();
    m_marked.clear();
    std::vector<int32_t>& targets = t_scratch.targets;
    targets.clear();
    for (int32_t pos = 0; pos < m_size;) {
        m_at[size_t(pos / 4)] = kStart;
        const uint32_t word = m_code[pos / 4];
        const int32_t length = VM_InstructionLength(word);
        if (length > m_size - pos) return Fail(pos, "the instruction's operand runs past the end of the code");
        const uint32_t handler = VM_HandlerIndex(word);
        if (handler >= 22 && handler <= 27 && handler != 25 && (handler != 27 || ((word >> 16) & 0xFF) != 0xF0)) {
            const int64_t target = int64_t(pos) + int64_t(VM_BranchOffset(word)) * 4;
            if (target >= 0 && target <= m_size) targets.push_back(int32_t(target));
        }
        pos += length;
    }
    m_at[size_t(m_size / 4)] = kStart;
    for (int32_t i = 0; i < count; ++i) {
        if (!IsStart(starts[i])) return Fail(starts[i], "the start offset is not an instruction of the code");
    }
    for (int32_t i = 0; i < count; ++i) AddLabel(starts[i]);
    for (const int32_t target : targets) {
        if (IsStart(target)) AddLabel(target);
    }
    do {
        m_restart = false;
        // Marks made on a walk that restarts are made again.
        for (const int32_t pos : m_marked) m_marks[size_t(pos / 4)] = 0;
        m_marked.clear();
        m_maxDepth = 0;
        m_queue.clear();
        m_arena.clear();
        for (Label& label : m_labels) {
            label.has = 0;
            label.queued = 0;
        }
        const Shape empty;
        for (int32_t i = 0; i < count; ++i) {
            if (!Merge(starts[i], starts[i], empty)) return false;
        }
        while (!m_queue.empty() && !m_restart) {
            const int32_t label = m_queue.back();
            m_queue.pop_back();
            m_labels[size_t(label)].queued = 0;
            if (!Walk(label)) return false;
        }
    } while (m_restart);

    // What the handlers must know of the forms whose stack use depends on a value.
    for (const int32_t pos : m_marked) {
        const uint8_t mark = uint8_t(m_marks[size_t(pos / 4)] - 1);
        uint32_t& word = m_code[pos / 4];
        if (VM_HandlerIndex(word) == 26) {
            word = mark == MARK_PROVEN ? word | VM_PUSHENV_TARGET_PROVEN : word & ~VM_PUSHENV_TARGET_PROVEN;
        } else {
            uint32_t& ref = m_code[pos / 4 + 1];
            ref = mark == MARK_PROVEN ? ref & ~VM_VARREF_STACK_SCOPE_UNPROVEN : ref | VM_VARREF_STACK_SCOPE_UNPROVEN;
        }
    }
    m_proof->maxDepth = m_maxDepth;
    return true;
}

// The depths proven for the loaded game's code records.
std::vector<int32_t> s_depths;
bool s_loadStackCheck = true;

} // namespace

bool VM_VerifyStack(uint32_t* code, int32_t size, const int32_t* starts, int32_t count, int32_t tryHookId,
                    VMStackProof* proof) {
    *proof = VMStackProof();
    if (code == nullptr && size != 0) {
        proof->failOffset = 0;
        snprintf(proof->message, sizeof proof->message, "the code has no words");
        return false;
    }
    Verifier verifier(code, size, tryHookId, proof);
    return verifier.Run(starts, count);
}

void Code_SetLoadStackCheck(bool enabled) {
    s_loadStackCheck = enabled;
}

int32_t GameData_CodeStackDepth(int32_t index) {
    return index >= 0 && size_t(index) < s_depths.size() ? s_depths[size_t(index)] : -1;
}

void GameData_ForgetCodeStackDepths() {
    s_depths.clear();
    s_depths.shrink_to_fit();
}

bool Code_VerifyLoaded() {
    GameData_ForgetCodeStackDepths();
    const int32_t n = GameData_CodeCount();
    if (n <= 0 || Code_HasCompiledFunctions() || !s_loadStackCheck) return true;
    int32_t tryHook = -1;
    if (!Code_Function_Find("@@try_hook@@", &tryHook) || tryHook >= FUNCTION_ID_SCRIPT_BASE) tryHook = -1;
    // Records that share bytecode are checked together, from all their starts.
    struct Group {
        uint32_t* code;
        int32_t size;
        std::vector<int32_t> records;
        std::vector<int32_t> starts;
    };
    std::vector<Group> groups;
    std::unordered_map<const uint32_t*, size_t> byCode;
    const bool current = GameData_CurrentCodeLayout();
    for (int32_t i = 0; i < n; ++i) {
        int32_t length = 0;
        uint32_t* code = GameData_GetCodeBytecode(i, &length);
        const uint32_t* record = GameData_GetCodeEntry(i);
        if (code == nullptr || record == nullptr) continue;
        const int32_t start = current ? int32_t(record[4]) : 0;
        const auto found = byCode.find(code);
        if (found == byCode.end() || groups[found->second].size != length) {
            byCode[code] = groups.size();
            groups.push_back(Group{code, length, {}, {}});
        }
        Group& g = groups[byCode[code]];
        g.records.push_back(i);
        if (std::find(g.starts.begin(), g.starts.end(), start) == g.starts.end()) g.starts.push_back(start);
    }
    s_depths.assign(size_t(n), -1);
    // The checks' memory goes once the game is checked, whichever way it ends.
    struct ReleaseScratch {
        ~ReleaseScratch() { t_scratch.Release(); }
    } releaseScratch;
    for (const Group& g : groups) {
        const char* name = GameData_Reader().String(GameData_GetCodeEntry(g.records[0])[0]);
        VMStackProof proof;
        if (!VM_VerifyStack(g.code, g.size, g.starts.data(), int32_t(g.starts.size()), tryHook, &proof)) {
            GameData_SetError("Error on load\nCode %s: stack check failed at offset %u: %s\n",
                              name != nullptr ? name : "", uint32_t(proof.failOffset), proof.message);
            return false;
        }
        for (int32_t r : g.records) s_depths[size_t(r)] = proof.maxDepth;
    }
    // Entries made before the check (the chunk pass makes event and script code as it goes).
    for (CCode* c = g_pFirstCode; c != nullptr; c = c->m_pNext) {
        if (c->m_pVM != nullptr && c->m_pCompiled == nullptr) c->m_maxStackDepth = GameData_CodeStackDepth(c->m_index);
    }
    return true;
}
