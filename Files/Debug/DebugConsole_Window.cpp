// The overlay's console window: the log text above a command line that completes names from the
// runtime's tables and keeps a history of the lines entered.
#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GameImage.h"
#include "Files/Debug/DebugConsole.h"
#include "Files/Debug/DebugControl.h"
#include "Files/Debug/DebugLog.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformBuiltins.h"
#include "Platform/Thread.h"

namespace {

bool IsConsoleWordBreak(char c) {
    return c == ' ' || c == '\t';
}

// Where the word before the cursor starts: back over non-blank bytes to a blank (which is taken
// with the word) or the line's start.
int32_t ConsoleWordStart(const char* buf, int32_t cursor) {
    int32_t start = cursor;
    while (start > 0) {
        --start;
        // The result is the place of the blank itself: for "foo ba" with the cursor at 6 it is 3.
        // Callers step over the blank when they need the bare word.
        if (IsConsoleWordBreak(buf[start])) break;
    }
    return start;
}

// Matches anywhere in the name and minds upper and lower case. The null test lets callers pass
// table entries unchecked.
bool NameContains(const char* name, const char* word, int32_t length) {
    return name != nullptr &&
           std::string_view(name).find(std::string_view(word, size_t(length))) != std::string_view::npos;
}

bool IsCandidateString(const char* text) {
    for (const char* p = text; *p != '\0'; ++p)
        if (*p == ' ' || *p == '\r' || *p == '\n' || *p == '@') return false;
    return true;
}

void ShowLog(const char* begin, const char* end, void*) {
    // Given both ends, ImGui needs no terminator and shows percent signs as they are.
    ImGui::TextUnformatted(begin, end);
}

// Puts the log text on the clipboard the way clipboard_set_text does.
void CopyLogToClipboard() {
    RValue text;
    RValue_SetUndefined(&text);
    RValueRelease release(&text);
    QxCreateString(&text, DebugLog_Text().c_str());
    RValue result;
    RValue_SetUndefined(&result);
    RValueRelease releaseResult(&result);
    F_ClipboardSetText(result, nullptr, nullptr, 1, &text);
}

} // namespace

// Rebuilds the list for one word. The entries are borrowed pointers to names held elsewhere, so
// those names have to outlive the list.
void MVLogWindow::BuildCandidates(const char* word, int32_t length) {
    m_candidates.clear();
    const BuiltinFunctionTable& functions = g_BuiltinFunctionTable;
    for (int32_t i = 0; i < functions.m_count; ++i) {
        const char* name = functions.m_entries[i].m_name;
        // Names with @ as their first or second character are left out; the test for an empty name
        // keeps name[1] from being read past the end.
        if (name == nullptr || name[0] == '@' || (name[0] != '\0' && name[1] == '@')) continue;
        if (NameContains(name, word, length)) m_candidates.push_back(name);
    }
    for (int32_t i = 0; i < g_BuiltinVariableCount; ++i)
        if (NameContains(g_BuiltinVariables[i].m_name, word, length))
            m_candidates.push_back(g_BuiltinVariables[i].m_name);
    for (int32_t i = 0; i < Object_Count(); ++i) {
        const CObject* object = Object_Get(i);
        if (object != nullptr && NameContains(object->m_pName, word, length))
            m_candidates.push_back(object->m_pName);
    }
    for (int32_t i = 0; i < GameData_StringCount(); ++i) {
        const char* text = GameData_GetString(i);
        // NameContains comes first because it turns null away before IsCandidateString reads the
        // text.
        if (!NameContains(text, word, length) || !IsCandidateString(text)) continue;
        // Only the game strings are checked for repeats; the three tables above add their names
        // unchecked.
        const bool known = std::any_of(m_candidates.begin(), m_candidates.end(),
                                       [text](const char* c) { return strcmp(c, text) == 0; });
        if (!known) m_candidates.push_back(text);
    }
    const std::string_view w(word, size_t(length));
    // Names that start with the word come first, then shorter ones, then byte order. For hp the
    // order is hp, hp_max, max_hp: the last two are equally long, but only hp_max starts with the
    // word.
    std::stable_sort(m_candidates.begin(), m_candidates.end(), [w](const char* a, const char* b) {
        const std::string_view x(a), y(b);
        const bool xs = x.substr(0, w.size()) == w, ys = y.substr(0, w.size()) == w;
        if (xs != ys) return xs;
        if (x.size() != y.size()) return x.size() < y.size();
        return x < y;
    });
}

void MVLogWindow::UpdateCompletion(ImGuiInputTextCallbackData* data) {
    const int32_t start = ConsoleWordStart(data->Buf, data->CursorPos);
    const int32_t length = data->CursorPos - start;
    // The length includes a leading blank, so the first word needs two characters but a later one
    // only one: "x a" with the cursor at 3 has length 2. An unchanged length stops here, because
    // this runs repeatedly while the popup is open and a rebuild would reset the selection.
    if (length < 2 || length == m_lastWordLength) return;
    m_lastWordLength = length;
    // The word is searched without the blank that may lead it; no name holds one.
    const char* word = data->Buf + start;
    int32_t wordLength = length;
    if (IsConsoleWordBreak(*word)) {
        ++word;
        --wordLength;
    }
    BuildCandidates(word, wordLength);
    if (m_candidates.empty()) return;
    m_popupOpen = true;
    m_selected = 0;
    m_reclaimFocus = true;
}

// ImGui calls this while the input line is active. Text changes have to go through data, as ImGui
// then edits a buffer of its own and would overwrite a change made to m_input.
int MVLogWindow::InputCallback(ImGuiInputTextCallbackData* data) {
    auto* window = static_cast<MVLogWindow*>(data->UserData);
    switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackAlways:
        if (!window->m_popupOpen) break;
        // Draw and DrawCompletionPopup only record a choice; it is inserted here. Until there is
        // one, the list follows the word being typed.
        if (window->m_chosen < 0) {
            window->UpdateCompletion(data);
            break;
        }
        if (window->m_chosen < int32_t(window->m_candidates.size())) {
            // For "x ab" with the cursor at 4 the start is 1, the blank, and becomes 2, so ab is
            // deleted and the blank stays. DeleteChars moves the cursor back to 2, where the name
            // goes in.
            int32_t start = ConsoleWordStart(data->Buf, data->CursorPos);
            if (IsConsoleWordBreak(data->Buf[start])) ++start;
            data->DeleteChars(start, data->CursorPos - start);
            data->InsertChars(data->CursorPos, window->m_candidates[size_t(window->m_chosen)]);
        }
        window->m_popupOpen = false;
        window->m_chosen = window->m_selected = -1;
        break;
    case ImGuiInputTextFlags_CallbackCompletion:
        window->UpdateCompletion(data);
        break;
    case ImGuiInputTextFlags_CallbackHistory:
        if (window->m_popupOpen) {
            // With the popup open the arrows move its selection instead of the history and wrap at
            // both ends: with 3 candidates, Up from 0 goes to 2 and Down from 2 goes to 0.
            const int32_t n = int32_t(window->m_candidates.size());
            if (n == 0) break;
            if (data->EventKey == ImGuiKey_UpArrow)
                window->m_selected = window->m_selected <= 0 ? n - 1 : window->m_selected - 1;
            else if (data->EventKey == ImGuiKey_DownArrow)
                window->m_selected = window->m_selected >= n - 1 ? 0 : window->m_selected + 1;
            window->m_scrollPopupToSelection = true;
            break;
        }
        if (window->m_historyNewest == nullptr) break;
        // The first press shows the newest line, whichever arrow it is. After lines a, b and c, Up
        // gives c, b, a and then c again, while Down from c wraps to a.
        if (window->m_historyCursor == nullptr) {
            window->m_historyCursor = window->m_historyNewest;
        } else if (data->EventKey == ImGuiKey_UpArrow) {
            auto* older = static_cast<LogText*>(window->m_historyCursor->m_previous);
            window->m_historyCursor = older != nullptr ? older : window->m_historyNewest;
        } else if (data->EventKey == ImGuiKey_DownArrow) {
            auto* newer = static_cast<LogText*>(window->m_historyCursor->m_next);
            window->m_historyCursor = newer != nullptr ? newer : window->m_historyOldest;
        }
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, window->m_historyCursor->m_label.c_str());
        break;
    default:
        break;
    }
    return 0;
}

void MVLogWindow::Enter() {
    m_scrollToBottom = true;
    // Made before the split, which writes zeros into m_input and so cuts the line apart.
    auto* entry = new LogText(m_input);
    int32_t argc = 0;
    char** argv = nullptr;
    DebugConsole_SplitArgs(m_input, int32_t(sizeof m_input), &argc, &argv);
    if (argc == 0) {
        delete entry;
    } else {
        entry->m_previous = m_historyNewest;
        if (m_historyNewest != nullptr) m_historyNewest->m_next = entry;
        m_historyNewest = entry;
        if (m_historyOldest == nullptr) m_historyOldest = entry;
        g_MainConsole->Output(">%s\n", entry->m_label.c_str());
        // Only the array is freed; the arguments point into m_input, which therefore is not
        // cleared until the command has run.
        struct ArgsFree {
            char** argv;
            ~ArgsFree() { QX_FREE(argv); }
        } release{argv};
        DebugConsole_Execute(argc, argv, false);
    }
    m_input[0] = '\0';
    m_reclaimFocus = true;
    m_historyCursor = nullptr;
    m_popupOpen = false;
    m_selected = -1;
    // The next line's first word is matched afresh, even when it is as long as this one's.
    m_lastWordLength = -1;
}

// Returns whether the popup has the focus, which Draw needs to decide on closing it. A click only
// sets m_chosen; InputCallback inserts the name.
bool MVLogWindow::DrawCompletionPopup(float x, float y, float width, float height) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoNavInputs |
                                   ImGuiWindowFlags_NoNavFocus;
    ImGui::Begin("input_popup", nullptr, flags);
    ImGuiCompat::PushTabStop(false);
    for (int32_t i = 0; i < int32_t(m_candidates.size()); ++i) {
        const bool selected = i == m_selected;
        if (selected) ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1, 0, 0, 1));
        // ImGui tells widgets apart by label, and names may repeat in the list, so the index keeps
        // their IDs distinct.
        ImGui::PushID(i);
        if (ImGui::Selectable(m_candidates[size_t(i)], selected)) m_chosen = i;
        ImGui::PopID();
        if (selected) {
            if (m_scrollPopupToSelection) {
                ImGui::SetScrollHereY(0.5f);
                // Cleared after one use, so the list can be scrolled freely until an arrow key
                // moves the selection again.
                m_scrollPopupToSelection = false;
            }
            ImGui::PopStyleColor();
        }
    }
    const bool focused = ImGui::IsWindowFocused();
    ImGuiCompat::PopTabStop();
    ImGui::End();
    ImGui::PopStyleVar();
    return focused;
}

void MVLogWindow::Draw() {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    const bool open = ImGui::Begin("console", &m_visible);
    bool consoleFocused = false;
    if (open) {
        // Held to the end of this block, so a command run by Enter also executes under this lock.
        MutexLock lock(DebugLog_Mutex());
        const ImGuiStyle& style = ImGui::GetStyle();
        // The height kept free below the log for the separator and the input row; a negative child
        // height means all but that much.
        const float footer = style.ItemSpacing.y + ImGui::GetFrameHeightWithSpacing();
        ImGui::BeginChild("scrolling", ImVec2(0, -footer));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
        DebugLog_With(&ShowLog, nullptr);
        if (m_scrollToBottom) ImGui::SetScrollHereY(1.0f);
        ImGui::PopStyleVar();
        ImGui::EndChild();
        ImGui::Separator();

        if (ImGui::IsWindowAppearing() || m_reclaimFocus) {
            ImGui::SetKeyboardFocusHere(0);
            m_reclaimFocus = false;
        }
        // A negative width leaves that much room on the right for the two buttons: 96 pixels when
        // the horizontal spacing is 8.
        ImGui::PushItemWidth(-12.0f * style.ItemSpacing.x);
        ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue |
                                    ImGuiInputTextFlags_CallbackCompletion |
                                    ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
        if (m_popupOpen) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
        if (ImGui::InputText("##Console", m_input, sizeof m_input - 1, flags, &MVLogWindow::InputCallback,
                             this)) {
            // With the popup open, Enter picks the selected candidate instead of running the line.
            if (m_popupOpen) {
                m_chosen = m_selected;
            } else {
                Enter();
            }
        }
        // InputCallback runs only while the input line is active, and Enter or a click ends that,
        // so the focus goes back until the choice is inserted. The -1 means the item just drawn.
        if (m_chosen >= 0) ImGui::SetKeyboardFocusHere(-1);
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        m_popupX = min.x;
        m_popupY = max.y;
        m_popupWidth = (max.x - min.x) - 60.0f;
        m_popupHeight = 4.0f * ImGui::GetFrameHeightWithSpacing();

        // The mouse test keeps this refocusing from getting in the way of a click on another item.
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::IsAnyItemActive() &&
            !ImGui::IsMouseClicked(0)) {
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
                m_popupOpen = false;
                m_chosen = m_selected = -1;
                memset(m_input, 0, sizeof m_input);
                m_lastWordLength = -1;
            }
            ImGui::SetKeyboardFocusHere(-1);
        }
        ImGui::PopItemWidth();
        ImGui::SameLine();
        if (ImGui::Button("Clear")) DebugLog_Clear();
        ImGui::SameLine();
        // The log text itself, not ImGui's capture of this window (which holds nothing of it).
        if (ImGui::Button("Copy")) CopyLogToClipboard();
    }
    SyncCollapsed();
    consoleFocused = ImGui::IsWindowFocused();
    // ImGui requires End even when Begin returned false.
    ImGui::End();
    // Drawn after End, so the popup is a window of its own, placed by the input line's rectangle
    // measured above. It closes once neither window has the focus.
    if (open && m_popupOpen) {
        const bool popupFocused = DrawCompletionPopup(m_popupX, m_popupY, m_popupWidth, m_popupHeight);
        if (!popupFocused && !consoleFocused) m_popupOpen = false;
    }
}
