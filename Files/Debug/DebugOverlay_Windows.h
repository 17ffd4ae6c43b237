// The overlay's built-in windows: one list, created once at the first frame start and never
// destroyed, in the order FPS, Log, Audio, Memory, Texture, FlexPanel, DebugView. Each window's
// visibility is one bit of DebugOverlay_WindowMask and its collapsed state the same bit of
// DebugOverlay_CollapsedMask; the frame end copies the masks into the windows before drawing and the
// windows' state back afterwards, so that the menu, a window's close button and the scripts all meet
// in the masks. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class LogText;
struct ImGuiInputTextCallbackData;

// Window bits.
constexpr uint32_t kDebugWindowFps = 0x2;
constexpr uint32_t kDebugWindowLog = 0x4;
constexpr uint32_t kDebugWindowAudio = 0x10;
constexpr uint32_t kDebugWindowTextureGroups = 0x80; // the bitmap-font texture-group table, not a window
constexpr uint32_t kDebugWindowDebugView = 0x100;
constexpr uint32_t kDebugWindowMemory = 0x200;
constexpr uint32_t kDebugWindowTexture = 0x400;
constexpr uint32_t kDebugWindowFlexPanel = 0x1000;

// Windows are never destroyed, so the class has no virtual destructor.
class MVDebugWindowBase {
public:
    MVDebugWindowBase(const char* name, uint32_t bit) : m_name(name), m_bit(bit) {}
    MVDebugWindowBase(const MVDebugWindowBase&) = delete;
    MVDebugWindowBase& operator=(const MVDebugWindowBase&) = delete;

    // visible = the window's bit in the window mask (bit 30 ignored); nothing for a window without a
    // bit.
    virtual void SyncVisible();
    // Collapses or expands the next ImGui window as the collapsed mask says, with the overlay's
    // background alpha.
    virtual void BeforeDraw();
    // Opens the ImGui window with its title, draws its content, and closes it with SyncCollapsed and
    // End.
    virtual void Draw() = 0;
    virtual void AfterDraw();
    // The collapsed mask takes the current ImGui window's collapsed state (called just before End).
    virtual void SyncCollapsed();
    // The window mask takes visible (bit 30 untouched); nothing for a window without a bit.
    virtual void StoreVisible();

    MVDebugWindowBase* m_next = nullptr; // the next window of the list, not owned
    const char* m_name;                  // the label of the window's item in the "Debug" menu
    bool m_visible = false;
    uint32_t m_bit;

protected:
    ~MVDebugWindowBase() = default;
};

class MVFPSWindow final : public MVDebugWindowBase {
public:
    MVFPSWindow() : MVDebugWindowBase("FPS", kDebugWindowFps) {}
    void Draw() override;
};

// The console: the log of console output above a command line with name completion and a history
// (Files/Debug/DebugConsole_Window.cpp).
class MVLogWindow final : public MVDebugWindowBase {
public:
    MVLogWindow() : MVDebugWindowBase("Log", kDebugWindowLog) {}
    void Draw() override;

    // The input line's callback: completion, history and inserting a chosen candidate.
    static int InputCallback(ImGuiInputTextCallbackData* data);
    // Rebuilds the candidates when the word before the cursor changed length; opens the popup when
    // any match.
    void UpdateCompletion(ImGuiInputTextCallbackData* data);
    // Every name that contains the word: builtins, builtin variables, objects, then the game's strings
    // (without blanks or "@", once each); those starting with the word first, then shorter first,
    // then by bytes.
    void BuildCandidates(const char* word, int32_t length);
    // Enters the line: echoes ">line", keeps it in the history and runs it; a blank line does nothing.
    void Enter();

    bool m_scrollToBottom = true;
    bool m_reclaimFocus = true;
    char m_input[1024] = {};
    bool m_scrollPopupToSelection = false;
    bool m_popupOpen = false;
    int32_t m_chosen = -1;
    int32_t m_selected = -1;
    int32_t m_lastWordLength = -1;
    std::vector<const char*> m_candidates; // not owned: names of the runtime's tables
    LogText* m_historyOldest = nullptr;
    LogText* m_historyNewest = nullptr;
    LogText* m_historyCursor = nullptr;

    // Where the completion popup goes: under the input line, 60 narrower.
    float m_popupX = 0, m_popupY = 0, m_popupWidth = 0, m_popupHeight = 0;

private:
    bool DrawCompletionPopup(float x, float y, float width, float height);
};

class MVAudioWindow final : public MVDebugWindowBase {
public:
    MVAudioWindow() : MVDebugWindowBase("Audio", kDebugWindowAudio) {}
    void Draw() override;
};

class MVMemoryView final : public MVDebugWindowBase {
public:
    MVMemoryView() : MVDebugWindowBase("Memory", kDebugWindowMemory) {}
    void Draw() override;
};

class MVTextureView final : public MVDebugWindowBase {
public:
    MVTextureView() : MVDebugWindowBase("Texture", kDebugWindowTexture) {}
    void Draw() override;
};

class MVFlexPanelView final : public MVDebugWindowBase {
public:
    MVFlexPanelView() : MVDebugWindowBase("FlexPanel", kDebugWindowFlexPanel) {}
    void Draw() override;
};

// Hosts the debug views that scripts make; it has no ImGui window of its own (each view is one).
class MVDebugViewControl final : public MVDebugWindowBase {
public:
    MVDebugViewControl() : MVDebugWindowBase("DebugView", kDebugWindowDebugView) {}
    void Draw() override;
};

// Creates the list once (later calls do nothing).
void DebugOverlay_CreateWindows();
// The first window of the list; null before DebugOverlay_CreateWindows.
MVDebugWindowBase* DebugOverlay_FirstWindow();
