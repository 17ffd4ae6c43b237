/*
 * Turns a command line or ready-made tokens into settings of the global option variables, and
 * keeps the tokens for later lookup. A raw line is split first and then takes the same path as
 * ready-made tokens, so the option rules exist once. Options are applied in a single pass from
 * left to right, each taking its arguments from the same reader, so the order of tokens can change
 * the result. The kept list is shared state: the Param functions read what the latest non-empty
 * parse stored.
 */
#include "Files/Runner/CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/OutputOptions.h"
#include "Files/Value/Code_String.h"

namespace {

// Made on first use, so that no other global's construction order matters.
std::vector<std::string>& Params() {
    // The vector is never deleted, so it also stays usable while other globals are being
    // destroyed. Param_FreeAll releases its contents, not the vector itself.
    static std::vector<std::string>* params = new std::vector<std::string>();
    return *params;
}

bool IsBlank(char c) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up, such as those of
    // UTF-8 letters, as negative and so as blanks.
    return static_cast<unsigned char>(c) <= 0x20;
}

// Walks the tokens of one parse; a missing argument reads as "".
class TokenReader {
public:
    // Keeps a reference, not a copy, so the vector must outlive the reader and stay unchanged
    // while it is in use.
    explicit TokenReader(const std::vector<std::string>& tokens) : m_tokens(tokens) {}
    bool AtEnd() const { return m_next >= m_tokens.size(); }
    const std::string& Next() { return AtEnd() ? m_empty : m_tokens[m_next++]; }

private:
    const std::vector<std::string>& m_tokens;
    size_t m_next = 0;
    // A member rather than a local, because Next returns a reference to it once the tokens have
    // run out.
    const std::string m_empty;
};

// Options accepted with one argument that change nothing on this platform. Those accepted without an
// argument (-vmtrace, -minidump, -fullminidump, -outputdebugstring, -software, -vanillaGFX, -multivb,
// -novb, -compresstextures, -manualvsync, -nodirectinput, -runTest, -nosteamrestart) need no entry:
// like unknown tokens they only join the parameter list.
constexpr const char* kIgnoredOptionsWithArgument[] = {"-minidumpdir", "-dir", "-qxdebugpath", "-monitor"};

bool IsOneOf(const std::string& token, const auto& names) {
    for (const char* name : names) {
        if (token == name) return true;
    }
    return false;
}

} // namespace

std::string CommandLine_Join(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        // An empty argument gets no quotes and adds only its trailing blank.
        if (arg.find_first_of(" \t") != std::string::npos) {
            line += '"';
            line += arg;
            line += '"';
        } else {
            line += arg;
        }
        line += ' ';
    }
    return line;
}

bool CommandLine_NextToken(const char** cursor, std::string* token) {
    token->clear();
    const char* p = *cursor;
    if (p == nullptr) return false;
    while (*p != '\0' && IsBlank(*p)) ++p;
    if (*p == '\0') {
        *cursor = p;
        return false;
    }
    bool quoted = false;
    // Quotes may open and close inside a token: a"b c"d gives the one token ab cd. An unclosed
    // quote takes in the rest of the line, blanks included.
    for (; *p != '\0' && (quoted || !IsBlank(*p)); ++p) {
        if (*p == '"') {
            quoted = !quoted;
        } else {
            *token += *p;
        }
    }
    *cursor = p;
    // A bare pair of quotes also gets here, with an empty token, so callers must judge the end by
    // the return value and not by the token.
    return true;
}

std::vector<std::string> CommandLine_Tokenise(const char* line) {
    std::vector<std::string> tokens;
    std::string token;
    while (CommandLine_NextToken(&line, &token)) tokens.push_back(token);
    return tokens;
}

void Runner_ParseCommandLine(const char* line) {
    if (line == nullptr || line[0] == '\0') {
        // Only the options are reset here; the parameter list of an earlier parse stays readable.
        Options_ResetPerPass();
        return;
    }
    std::vector<std::string> tokens = CommandLine_Tokenise(line);
    if (tokens.empty()) {
        // A line of blanks still starts a new parameter list.
        Options_ResetPerPass();
        Params().clear();
        return;
    }
    Runner_ParseArguments(tokens);
}

void Runner_ParseArguments(const std::vector<std::string>& args) {
    Options_ResetPerPass();
    if (args.empty()) return;

    // Every token is a parameter, option names and their arguments alike.
    Params() = args;

    bool gameSeen = false;
    TokenReader reader(args);
    while (!reader.AtEnd()) {
        const std::string& token = reader.Next();
        if (token == "-debug") {
            // Counts only ahead of -game: "-debug -game a" turns debug mode on, while in "-game a
            // -debug" the token merely joins the parameter list.
            if (!gameSeen) {
                g_bDebugMode = true;
                DebugOverlay_WindowMask = kDebugOverlayMaskDebug;
                DebugOverlay_CollapsedMask = kDebugOverlayMaskDebug;
            }
        } else if (token == "-trace") {
            g_bScriptTrace = true;
        } else if (token == "-ext") {
            g_bExtensionCallsOff = true;
        } else if (token == "-noerrors") {
            g_bAllowErrorDialog = false;
        } else if (token == "-oldexec") {
            g_bCodeExecution = false;
        } else if (token == "-noaudio") {
            g_bAudioDisabled = true;
        } else if (token == "-inawindow") {
            g_bInAWindow = true;
        } else if (token == "-game") {
            // The next token is taken whatever it looks like, so "-game -debug" sets the path to
            // "-debug" and does not turn debug mode on.
            Options_SetPath(&g_pGameFileName, reader.Next().c_str());
            gameSeen = true;
        } else if (token == "-exit") {
            Options_SetPath(&g_pExitGameFileName, reader.Next().c_str());
        } else if (token == "-record") {
            // Recording and playback share this file name, so the later of the two options decides
            // it.
            Options_SetPath(&g_pInputFileName, reader.Next().c_str());
            g_bInputRecord = true;
        } else if (token == "-steam") {
            g_bSteam = true;
        } else if (token == "-intel") {
            g_bIntelClear = true;
        } else if (token == "-audiodebug") {
            // Adds its bits to the mask and so keeps what an earlier -debug set, whereas a later
            // -debug assigns the whole mask anew.
            DebugOverlay_WindowMask |= kDebugOverlayMaskAudio;
        } else if (token == "-networkdebug") {
            g_bNetworkDebug = true;
        } else if (token == "-playback") {
            Options_SetPath(&g_pInputFileName, reader.Next().c_str());
            g_bInputPlayback = true;
        } else if (token == "-output") {
            Option_SetOutputFile(reader.Next().c_str());
        } else if (token == "-debugoutput") {
            Option_SetDebugOutputFile(reader.Next().c_str());
        } else if (token == "-headless") {
            g_bHeadless = true;
        } else if (token == "-profiledump") {
            Options_SetPath(&g_pProfileDumpFileName, reader.Next().c_str());
            // Must stay a separate statement after the file name, as each Next call moves on by
            // one token. A missing or non-numeric interval gives 0.
            g_ProfileDumpInterval = std::atoi(reader.Next().c_str());
        } else if (token == "-sleepmargin") {
            g_SleepMargin = std::atoi(reader.Next().c_str());
        } else if (token == "-wallpaper") {
            g_bWallpaper = true;
        } else if (IsOneOf(token, kIgnoredOptionsWithArgument)) {
            // The argument has to be consumed, or it would be read as an option itself: in "-dir
            // -trace" tracing stays off.
            reader.Next();
        }
    }
}

int32_t Param_Count() {
    return int32_t(Params().size());
}

char* Param_GetString(int32_t index) {
    std::vector<std::string>& params = Params();
    if (index < 0 || size_t(index) >= params.size()) return nullptr;
    // A copy, so that the caller's string survives the next parse, which replaces the list.
    return QxStrDup(params[size_t(index)].c_str());
}

void Param_FreeAll() {
    // Swapping with a temporary releases the storage as well, which clear() would keep. The list
    // can still be used afterwards and counts 0.
    std::vector<std::string>().swap(Params());
}
