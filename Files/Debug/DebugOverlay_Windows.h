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

// One (x, y) point of a timing series.
struct ImVec2Pair {
    float x, y;
};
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

// The last 2,000 points of one timing series: appended until full, then overwritten oldest first at
// the write offset.
struct ScrollingBuffer {
    ScrollingBuffer() { points.reserve(size_t(capacity)); }
    void AddPoint(float x, float y);
    int32_t capacity = 2000;
    int32_t offset = 0;
    std::vector<ImVec2Pair> points;
};

// Frame times: one buffer per timing record of the frame (record 0 the whole frame, the others
// stacked as running sums), drawn from the window's sixth visible frame on.
class MVFPSWindow final : public MVDebugWindowBase {
public:
    MVFPSWindow() : MVDebugWindowBase("FPS", kDebugWindowFps) {}
    void Draw() override;

    int32_t m_drawsToSkip = 5;
    float m_elapsed = 0;
    float m_history = 10;
    bool m_stacked = false;
    double m_yMaximum = 0;
    std::vector<ScrollingBuffer> m_buffers;
    int32_t m_colormap = -1;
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

// The mixer's last block, one line per channel, and a table of the library's voices by state. While
// it is drawn it asks the library to keep the mixed blocks (Files/Sound/Audio_DebugWindow.h).
class MVAudioWindow final : public MVDebugWindowBase {
public:
    MVAudioWindow() : MVDebugWindowBase("Audio", kDebugWindowAudio) {}
    void Draw() override;

    // The frames of the block drawn last: the x range of the next plot.
    int32_t m_sampleCount = 0;
    // The lowest and highest sample drawn so far (the y range), each starting at 0.
    double m_lowest = 0, m_highest = 0;
};
// The colour (0xAABBGGRR) of a voice row by the voice's state; 0 (no row) for a state outside 1 to 5.
uint32_t AudioWindow_StateColour(int32_t state);

// Memory use and the collector: histories of at most 999 points each, kept while the window is
// visible, with buttons that force a collection and toggle the collector.
class MVMemoryView final : public MVDebugWindowBase {
public:
    MVMemoryView();
    void Draw() override;

    std::vector<double> m_allocatedMB, m_freeMB;
    std::vector<int32_t> m_touched, m_collected;
    int32_t m_framesDrawn = 0;
};

// One texture page at a time, scaled to a power-of-two width, over a checkerboard, optionally as its
// alpha channel, with a magnifying tooltip.
class MVTextureView final : public MVDebugWindowBase {
public:
    MVTextureView() : MVDebugWindowBase("Texture", kDebugWindowTexture) {}
    void Draw() override;

    int32_t m_textureIndex = 0;
    bool m_grid = true;
    bool m_drawAlpha = false;
    bool m_tooltipZoom = true;
    float m_dark[3] = {0.125f, 0.125f, 0.125f};
    float m_light[3] = {0.5f, 0.5f, 0.5f};
    int32_t m_zoom = 1;
    uint32_t m_savedSampler[2] = {};
    uint32_t m_savedBlend[4] = {};
};

// The width a page is shown at in a column of that width: the largest power of two not above
// (available - 1); 0 for 1 pixel or less.
int32_t TextureView_DisplayWidth(float available);
// The zoom tooltip's region for a zoom level: 128 / 2^zoom display pixels, shown at min(2^zoom x 64,
// 256) pixels.
float TextureView_ZoomRegion(int32_t zoom);
float TextureView_ZoomSize(int32_t zoom);

struct YGNode;
// A flex panel description edited as JSON text, laid out at 1920 x 1080 and drawn as nested
// rectangles. Its root node is its own, never a script's.
class MVFlexPanelView final : public MVDebugWindowBase {
public:
    MVFlexPanelView();
    void Draw() override;
    // Applies the text to the root (made first when there is none); the status becomes the parser's
    // error or the flex panel error, and stays empty when it applied.
    void Rebuild();
    // Whether the root is still the registry's (the pass's end frees every node); forgets it if not.
    bool RootAlive();

    static constexpr int32_t kBufferSize = 16384;
    char m_text[kBufferSize];
    int32_t m_bufferSize = kBufferSize;
    YGNode* m_root = nullptr;
    int32_t m_rootId = -1;
    const char* m_status = nullptr;
    bool m_dirty = true;
};
// The preview's default description: 31 CR LF lines, 745 bytes with the terminator.
extern const char kFlexPanelDefaultText[];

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
