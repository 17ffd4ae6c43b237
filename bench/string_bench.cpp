// The string builtins over 1 MB of text, against Lua 5.4 doing the same work on the same text in the
// same run: string_pos against string.find(s, p, 1, true) with the needle only at the very end (one
// whose first byte occurs nowhere else, and one that begins like many words of the text; and
// string_pos_fresh, the first, in a text made anew for each search, its bytes copied in as Lua's are),
// string_count against a string.find loop, string_replace_all against string.gsub and string_split
// against a string.find / string.sub loop, the last three with needles spread through the text.
// Texts: plain ASCII words, and words mixing 1- to 4-byte characters; needles of 1, 4 and 16 bytes.
// Items are bytes of text, so items per second compare directly. string_replace_all is also timed
// over 2 MB: twice the text should take about twice the time. The searches on mixed text are timed
// again with the UTF-8 counting kept to 32- and 16-byte words (".../words32", ".../words16"), as on
// processors without AVX-512BW or AVX2; their peer is the Lua case without the suffix.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "Files/Base/UTF8.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_String.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "support/LuaTwin.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

enum TextKind { kAscii = 0, kMixed = 1 };

// Needles by length (1, 4, 16 bytes): spread ones occur every 509 bytes or so, end ones only at the
// very end. Neither's first byte occurs anywhere else in the text.
const char* const kSpreadNeedles[2][3] = {
    {"#", "#AB#", "#ABCDEFGHIJKLMN#"},
    {"#", "#\xc3\xa9#", "#\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" "ABCDE#"},
};
const char* const kEndNeedles[2][3] = {
    {"!", "!AB!", "!ABCDEFGHIJKLMN!"},
    {"!", "!\xc3\xa9!", "!\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" "ABCDE!"},
};
// End needles of 4 and 16 bytes that begin the way many words of the text begin, so that a search
// meets their first bytes all the way (planted after the end needle).
const char* const kCommonEndNeedles[2][3] = {
    {nullptr, "sed~", "consectetur~~~~~"},
    {nullptr, "\xc3\xa9~~", "\xe6\x97\xa5\xe6\x9c\xac~~~~~~~~~~"},
};

// Words separated by blanks, the spread needle of the length asked for planted every 509 bytes or so
// and the end needle at the end; bytes long, give or take a word.
std::string MakeText(TextKind kind, int needle, size_t bytes) {
    static const char* const kAsciiWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur",
                                              "adipiscing", "elit", "sed", "do", "eiusmod", "tempor"};
    static const char* const kMixedWords[] = {"caf\xc3\xa9", "na\xc3\xafve", "\xe2\x82\xac" "42",
                                              "\xe6\x97\xa5\xe6\x9c\xac", "stra\xc3\x9f" "e", "\xf0\x9f\x98\x80",
                                              "\xce\xb1\xce\xb2\xce\xb3", "word", "\xd0\xbc\xd0\xb8\xd1\x80",
                                              "x", "\xe4\xb8\xad\xe6\x96\x87", "plain"};
    const char* const* words = kind == kAscii ? kAsciiWords : kMixedWords;
    std::string text;
    text.reserve(bytes + 64);
    uint32_t seed = 2024;
    size_t nextNeedle = 509;
    while (text.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        text += words[(seed >> 16) % 12];
        text += ' ';
        if (text.size() >= nextNeedle) {
            text += kSpreadNeedles[kind][needle];
            text += ' ';
            nextNeedle += 509;
        }
    }
    text += kEndNeedles[kind][needle];
    if (kCommonEndNeedles[kind][needle] != nullptr) text += kCommonEndNeedles[kind][needle];
    return text;
}

// The texts the benchmarks share, made once: [kind][needle], and the 2 MB ones for the linear check.
const std::string& Text(TextKind kind, int needle, bool doubled = false) {
    static std::string texts[2][3][2];
    std::string& t = texts[kind][needle][doubled];
    if (t.empty()) t = MakeText(kind, needle, doubled ? 2u << 20 : 1u << 20);
    return t;
}

// Lua's view of the same text: bench_text(kind, needle, doubled).
int LuaBenchText(lua_State* L) {
    const std::string& t = Text(TextKind(luaL_checkinteger(L, 1)), int(luaL_checkinteger(L, 2)),
                                lua_toboolean(L, 3) != 0);
    lua_pushlstring(L, t.data(), t.size());
    return 1;
}

enum Op { kPos, kPosCommon, kPosFresh, kCount, kReplaceAll, kSplit };

// Our builtin over the text, with the needle the operation uses, the UTF-8 counting kept to words of
// at most wordBytes bytes.
void RunBuiltin(benchmark::State& state, Op op, TextKind kind, int needle, bool doubled, int wordBytes = 64) {
    const std::string& text = Text(kind, needle, doubled);
    Utf8_UseWordBytes(wordBytes);
    RValue args[3];
    const char* n = op == kPos || op == kPosFresh ? kEndNeedles[kind][needle]
                    : op == kPosCommon            ? kCommonEndNeedles[kind][needle]
                                                  : kSpreadNeedles[kind][needle];
    BuiltinFunction f = F_StringPos;
    switch (op) {
    case kPos:
    case kPosCommon:
    case kPosFresh:
    case kCount:
        QxCreateString(&args[0], n);
        QxCreateString(&args[1], text.c_str());
        f = op == kCount ? F_StringCount : F_StringPos;
        break;
    case kReplaceAll:
        QxCreateString(&args[0], text.c_str());
        QxCreateString(&args[1], n);
        QxCreateString(&args[2], "<>");
        f = F_StringReplaceAll;
        break;
    case kSplit:
        QxCreateString(&args[0], text.c_str());
        QxCreateString(&args[1], n);
        f = F_StringSplit;
        break;
    }
    const int32_t argc = op == kReplaceAll ? 3 : 2;
    double check = 0;
    for (auto _ : state) {
        if (op == kPosFresh) {
            // A text new to the builtin each time, its bytes copied in as Lua's are.
            RValue_Destroy(&args[1]);
            QxCreateString(&args[1], "");
            RefString_AppendText(&args[1], text.data(), int32_t(text.size()));
        }
        RValue result;
        RValue_SetUndefined(&result);
        f(result, nullptr, nullptr, argc, args);
        if ((result.kind & KIND_MASK) == VALUE_REAL) check = result.val;
        if ((result.kind & KIND_MASK) == VALUE_STRING) check = result.pRefString->Length();
        if ((result.kind & KIND_MASK) == VALUE_ARRAY) {
            check = Array_GetLength(result.pArray);
            // No collector runs here: the array goes back the way the collector would free it, its
            // strings with it (Lua's timing includes its own collector's work).
            QxObjectBase::FreeToPool(result.pArray->m_pOwner, false);
        } else {
            RValue_Destroy(&result);
        }
    }
    for (int32_t i = 0; i < argc; ++i) RValue_Destroy(&args[i]);
    Utf8_UseWordBytes(64);
    state.counters["result"] = check;
    state.SetItemsProcessed(state.iterations() * int64_t(text.size()));
}

void RunLua(benchmark::State& state, Op op, TextKind kind, int needle, bool doubled) {
    const std::string n = op == kPos || op == kPosFresh ? kEndNeedles[kind][needle]
                          : op == kPosCommon            ? kCommonEndNeedles[kind][needle]
                                                        : kSpreadNeedles[kind][needle];
    std::string source = "local text = bench_text(" + std::to_string(int(kind)) + ", " + std::to_string(needle) +
                         ", " + (doubled ? "true" : "false") + ")\nlocal needle = \"" + n + "\"\n";
    switch (op) {
    case kPos:
    case kPosCommon:
        source += "return function() return (string.find(text, needle, 1, true)) end\n";
        break;
    case kPosFresh:
        source += "return function() return (string.find(bench_text(" + std::to_string(int(kind)) + ", " +
                  std::to_string(needle) + "), needle, 1, true)) end\n";
        break;
    case kCount:
        source += "return function()\n local n, i = 0, 1\n while true do\n"
                  "  local s = string.find(text, needle, i, true)\n  if not s then break end\n"
                  "  n = n + 1\n  i = s + 1\n end\n return n\nend\n";
        break;
    case kReplaceAll:
        // The needles hold no pattern characters, so the needle is its own pattern.
        source += "return function() local s = string.gsub(text, needle, \"<>\") return #s end\n";
        break;
    case kSplit:
        source += "return function()\n local t, n, i = {}, 0, 1\n while true do\n"
                  "  local s, e = string.find(text, needle, i, true)\n  if not s then break end\n"
                  "  n = n + 1\n  t[n] = string.sub(text, i, s - 1)\n  i = e + 1\n end\n"
                  " n = n + 1\n t[n] = string.sub(text, i)\n return n\nend\n";
        break;
    }
    LuaTwin twin;
    twin.source = source;
    twin.items = int64_t(Text(kind, needle, doubled).size());
    twin.functionArgument = 0;
    twin.globalName = "bench_text";
    twin.global = LuaBenchText;
    Lua_TimeTwin(state, twin);
}

void Register(const char* name, Op op) {
    for (int kind = 0; kind < 2; ++kind) {
        for (int needle = op == kPosCommon ? 1 : 0; needle < 3; ++needle) {
            const std::string suffix = std::string(kind == kAscii ? "/ascii" : "/mixed") + "/needle" +
                                       std::to_string(needle == 0 ? 1 : needle == 1 ? 4 : 16);
            benchmark::RegisterBenchmark((std::string("BM_") + name + suffix).c_str(),
                                         [=](benchmark::State& s) { RunBuiltin(s, op, TextKind(kind), needle, false); });
            benchmark::RegisterBenchmark((std::string("BM_Lua_") + name + suffix).c_str(),
                                         [=](benchmark::State& s) { RunLua(s, op, TextKind(kind), needle, false); });
            if (kind != kMixed || op == kReplaceAll) continue;
            for (const int words : {32, 16}) {
                benchmark::RegisterBenchmark(
                    (std::string("BM_") + name + suffix + "/words" + std::to_string(words)).c_str(),
                    [=](benchmark::State& s) { RunBuiltin(s, op, TextKind(kind), needle, false, words); });
            }
        }
    }
}

const int kRegistered = [] {
    Register("string_pos", kPos);
    Register("string_pos_common", kPosCommon);
    Register("string_pos_fresh", kPosFresh);
    Register("string_count", kCount);
    Register("string_replace_all", kReplaceAll);
    Register("string_split", kSplit);
    for (int kind = 0; kind < 2; ++kind) {
        const std::string suffix = kind == kAscii ? "/ascii/needle4/2MB" : "/mixed/needle4/2MB";
        benchmark::RegisterBenchmark(("BM_string_replace_all" + suffix).c_str(),
                                     [=](benchmark::State& s) { RunBuiltin(s, kReplaceAll, TextKind(kind), 1, true); });
    }
    return 0;
}();

} // namespace
