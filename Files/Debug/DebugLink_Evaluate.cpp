/*
 * Runs bytecode received from a debugger inside the game, in the context of the script it is
 * stopped in. DebugCodeBlock::Read patches the game's ids into a working copy and makes a code
 * entry only after both checks pass. Evaluate puts the block's strings in force and hands the
 * entry to Debug_EvaluateCode, which shields the machine's error and step settings from the run.
 * The strings are not copied, so the request's bytes must outlive the block.
 * DebugLink_ReadCodeBlock goes through the whole sequence for one breakpoint condition.
 */
#include "Files/Debug/DebugLink_Evaluate.h"

#include <cstring>
#include <optional>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Code/VM_Verify.h"
#include "Files/Debug/DebugLink.h"
#include "Files/Debug/DebugServer.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// The low 27 bits of a variable reference word hold the variable's id.
constexpr uint32_t kVariableIdMask = 0x07FFFFFFu;
// What the block's third table writes into the word before each of its offsets.
constexpr uint32_t kBlockMarkerWord = 0xC0070000u;
// The code id of a watch's code entry: past every code record, so it names none of the game's.
constexpr int32_t kWatchCodeId = 0x7FFFFFFF;

// Smallest sizes of a table's items in the request (a name is at least its length word and NUL).
constexpr size_t kNameBytes = 5;
constexpr size_t kPairBytes = 8;
constexpr size_t kOffsetBytes = 4;

// A patch must name a whole, aligned code word inside the n bytes: after (o + 4) or before (o - 4).
bool WordAfterFits(uint32_t o, uint32_t n) {
    // With n = 12, o = 4 names the last word and o = 8 is refused, as 8 + 8 exceeds 12. The 64-bit
    // sum keeps an offset near the top of the range from wrapping round.
    return o % 4 == 0 && uint64_t(o) + 8 <= n;
}
bool WordBeforeFits(uint32_t o, uint32_t n) {
    // o may equal n because the patched word ends at o: with n = 12, o = 12 names the word at byte
    // 8.
    return o % 4 == 0 && o >= 4 && o <= n;
}

// The debug frame's settings for one run, put back however the run ends.
class EvaluationScope {
public:
    EvaluationScope()
        : m_ignoreBadRefs(g_VMIgnoreBadRefs), m_errorRaised(g_ErrorRaised), m_step(g_DebuggerState) {
        g_VMIgnoreBadRefs = true;
        // Cleared so that after the run the flag speaks for this run alone.
        g_ErrorRaised = false;
        g_DebuggerState.stepMode = -1;
    }
    ~EvaluationScope() {
        g_VMIgnoreBadRefs = m_ignoreBadRefs;
        g_ErrorRaised = m_errorRaised;
        // Only the step fields are put back, not the whole saved struct, so a change to attached
        // during the run survives.
        g_DebuggerState.stepMode = m_step.stepMode;
        g_DebuggerState.stepDepth = m_step.stepDepth;
        g_DebuggerState.stepLine = m_step.stepLine;
        g_DebuggerState.stepCode = m_step.stepCode;
        g_DebuggerState.stepSelf = m_step.stepSelf;
    }
    EvaluationScope(const EvaluationScope&) = delete;
    EvaluationScope& operator=(const EvaluationScope&) = delete;

private:
    ErrorsSuppressedScope m_quiet;
    bool m_ignoreBadRefs;
    bool m_errorRaised;
    DebuggerState m_step;
};

// The self of a run with no script stopped: an instance of no object, for this run only.
class PlaceholderInstance {
public:
    PlaceholderInstance() : m_instance(new CInstance(0.0f, 0.0f, 0, -1, false)) {}
    ~PlaceholderInstance() { delete m_instance; }
    PlaceholderInstance(const PlaceholderInstance&) = delete;
    PlaceholderInstance& operator=(const PlaceholderInstance&) = delete;
    CInstance* Get() const { return m_instance; }

private:
    CInstance* m_instance;
};

// Frees first, since a run that failed midway may have left a result in value.
void SetUnable(RValue* value) {
    RValue_Free(value);
    QxCreateString(value, kDebugUnableToEvaluate);
}

VMCodeLimits CurrentLimits(int32_t stringCount) {
    // The highest extension id plus one serves as the limit, so the highest id itself is still
    // accepted.
    return VMCodeLimits{stringCount, g_BuiltinFunctionTable.m_count, Script_Count(),
                        Extension_GetHighestId() + 1};
}

} // namespace

DebugCodeBlock::~DebugCodeBlock() {
    delete m_code;
    // Only the pointer array is the block's own; the texts belong to the request.
    QxFree(m_strings);
}

// Returns early only when the reader itself has failed. A bad offset or unknown variable just sets
// a flag and reading goes on, so the request ends up past the block and whatever follows it can
// still be read.
DebugBlockRead DebugCodeBlock::Read(DebugRequest& request) {
    const char* expression = nullptr;
    uint32_t n = 0;
    const uint8_t* bytes = nullptr;
    if (!request.ReadString(&expression) || !request.ReadU32(&n) || !request.ReadBytes(n, &bytes))
        return DebugBlockRead::kRefused;
    bool refused = n == 0 || n % 4 != 0;
    std::vector<uint32_t> words(n / 4);
    if (n > 0) memcpy(words.data(), bytes, n);

    bool resolved = true;
    uint32_t groups = 0;
    if (!request.ReadCount(kNameBytes, &groups)) return DebugBlockRead::kRefused;
    for (uint32_t g = 0; g < groups; ++g) {
        const char* name = nullptr;
        uint32_t m = 0;
        if (!request.ReadString(&name) || !request.ReadCount(kPairBytes, &m)) return DebugBlockRead::kRefused;
        for (uint32_t k = 0; k < m; ++k) {
            uint32_t kind = 0, o = 0;
            if (!request.ReadU32(&kind) || !request.ReadU32(&o)) return DebugBlockRead::kRefused;
            const int32_t id = Code_Variable_FindByKind(name, int32_t(kind));
            if (id < 0) resolved = false;
            if (!WordAfterFits(o, n)) refused = true;
            // Once refused, nothing more is patched, as the offset may lie outside the code.
            if (refused || id < 0) continue;
            uint32_t& word = words[(o + 4) / 4];
            // The top 5 bits of the word are kept: 0xA8000005 with id 0x12 becomes 0xA8000012. For
            // o = 8 this is words[3].
            word = (word & ~kVariableIdMask) | (uint32_t(id) & kVariableIdMask);
        }
    }
    if (!request.ReadCount(kNameBytes, &groups)) return DebugBlockRead::kRefused;
    for (uint32_t g = 0; g < groups; ++g) {
        const char* name = nullptr;
        uint32_t m = 0;
        if (!request.ReadString(&name) || !request.ReadCount(kOffsetBytes, &m))
            return DebugBlockRead::kRefused;
        int32_t id = -1;
        // Unlike a variable's, this lookup does not affect resolved: whatever id holds is written
        // into the code and left to VM_ValidateCode to judge.
        Code_Function_Find(name, &id);
        for (uint32_t k = 0; k < m; ++k) {
            uint32_t o = 0;
            if (!request.ReadU32(&o)) return DebugBlockRead::kRefused;
            if (!WordAfterFits(o, n)) refused = true;
            if (!refused) words[(o + 4) / 4] = uint32_t(id);
        }
    }
    uint32_t stringCount = 0;
    if (!request.ReadCount(kNameBytes, &stringCount)) return DebugBlockRead::kRefused;
    QxFree(m_strings);
    // The extra entry gives a block without strings an array too, and leaves a null after the last
    // text.
    m_strings = static_cast<const char**>(QX_CALLOC(uint64_t(stringCount + 1) * sizeof(const char*)));
    m_stringCount = int32_t(stringCount);
    for (uint32_t i = 0; i < stringCount; ++i)
        if (!request.ReadString(&m_strings[i])) return DebugBlockRead::kRefused;
    uint32_t markers = 0;
    if (!request.ReadCount(kOffsetBytes, &markers)) return DebugBlockRead::kRefused;
    for (uint32_t k = 0; k < markers; ++k) {
        uint32_t o = 0;
        if (!request.ReadU32(&o)) return DebugBlockRead::kRefused;
        if (!WordBeforeFits(o, n)) refused = true;
        // Written after the ids, so the marker wins if a table before it named the same word.
        if (!refused) words[(o - 4) / 4] = kBlockMarkerWord;
    }
    // Refusal is tested first, so a block that is both malformed and unresolved reports kRefused.
    if (refused) return DebugBlockRead::kRefused;
    if (!resolved) return DebugBlockRead::kUnresolved;

    // Checked as the loader checks the game's own code, against the block's string table.
    char message[256];
    // Runs on the patched words, because the ids written in above are themselves operands to be
    // checked.
    if (!VM_ValidateCode(words.data(), int32_t(n), 0, CurrentLimits(m_stringCount), message,
                         int32_t(sizeof message)))
        return DebugBlockRead::kRefused;
    int32_t tryHook = -1;
    // A failed lookup, or an id in the range of scripts, counts as having no hook and is passed on
    // as -1.
    if (!Code_Function_Find("@@try_hook@@", &tryHook) || tryHook >= FUNCTION_ID_SCRIPT_BASE) tryHook = -1;
    const int32_t start = 0;
    VMStackProof proof;
    if (!VM_VerifyStack(words.data(), int32_t(n), &start, 1, tryHook, &proof))
        return DebugBlockRead::kRefused;

    // The entry needs code that outlasts the local vector. It is allocated after the last check,
    // so no refusal has to free it.
    auto* code = static_cast<uint32_t*>(QX_MALLOC(n));
    memcpy(code, words.data(), n);
    delete m_code;
    m_code = new CCode(kWatchCodeId, 0);
    m_code->m_pName = "watch";
    m_code->m_pVM = new VMBuffer(code, int32_t(n), 0, 0);
    // Carries the depth found by VM_VerifyStack over to the entry, which is marked as already
    // checked.
    m_code->m_maxStackDepth = proof.maxDepth;
    m_code->m_stackChecked = true;
    m_ready = true;
    return DebugBlockRead::kReady;
}

bool DebugCodeBlock::Evaluate(RValue* value) {
    // Code from a debugger runs only while one is logged in to the started server.
    if (!m_ready || m_code == nullptr || g_DebuggerServer == nullptr || !Debugger_IsConnected()) {
        SetUnable(value);
        return false;
    }
    // Must stay in force for the whole run, because the block's string operands index m_strings.
    const GameDataStringsScope strings(m_strings, m_stringCount);
    return Debug_EvaluateCode(m_code, value);
}

// Leaves value undefined if the code sets no result. The caller owns value afterwards, in failure
// as well, when it holds the fixed text.
bool Debug_EvaluateCode(CCode* code, RValue* value) {
    RValue_Free(value);
    RValue_SetUndefined(value);
    if (code == nullptr) {
        SetUnable(value);
        return false;
    }
    bool failed = false;
    {
        const EvaluationScope scope;
        VMExec* stopped = g_CurrentVMExec;
        std::optional<PlaceholderInstance> placeholder;
        // Made only when no script is stopped. Declared after scope, it is destroyed first, while
        // errors are still suppressed.
        if (stopped == nullptr) placeholder.emplace();
        CInstance* self =
            stopped != nullptr ? reinterpret_cast<CInstance*>(stopped->self) : placeholder->Get();
        CInstance* other =
            stopped != nullptr ? reinterpret_cast<CInstance*>(stopped->other) : placeholder->Get();
        QxObjectBase* locals = stopped != nullptr ? VM_FrameLocals(stopped) : nullptr;
        try {
            VM::Exec(code, self, other, value, locals, 0, nullptr);
        } catch (QxMVLException& raised) {
            // The exception ends here, so the value it carries is released here too.
            RValue_Free(&raised.m_value);
            failed = true;
        }
        // Catches errors that set the flag without throwing. It has to be read inside this block,
        // before the scope's destructor brings back the earlier flag.
        failed = failed || g_ErrorRaised;
    }
    if (failed) SetUnable(value);
    return !failed;
}

// Reads and checks the block anew on each call, keeping nothing between calls. *value is written
// only on success.
bool DebugLink_ReadCodeBlock(const void* data, int32_t length, double* value) {
    if (g_DebuggerServer == nullptr || !Debugger_IsConnected() || data == nullptr || length <= 0)
        return false;
    DebugRequest request(static_cast<const uint8_t*>(data), size_t(length));
    DebugCodeBlock block;
    // An unresolved variable name counts as failure here, the same as a refused block.
    if (block.Read(request) != DebugBlockRead::kReady) return false;
    RValue result;
    RValue_SetUndefined(&result);
    const bool ok = block.Evaluate(&result);
    if (ok) {
        // A value that is no number reads as whatever the conversion gives, without a report.
        const ErrorsSuppressedScope quiet;
        *value = RValue_ToReal(&result);
    }
    // Needed on both paths, since a failed run leaves the fixed text in result.
    RValue_Free(&result);
    return ok;
}
