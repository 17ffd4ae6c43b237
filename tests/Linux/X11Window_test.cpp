/*
 * Creates the real game window on a private X server and checks it from two sides: the program's
 * own globals and printed log, and what separate X clients such as xwininfo, xprop and xwd report.
 * A typical test calls Create, which keeps the printed text for Logged, then changes something and
 * calls XSync so that the server has handled the requests before another client looks. Requests
 * meant for a window manager are caught by a probe, and the choice of swap-interval function is
 * tested without a server, through fakes that record their calls. The tests share process-wide
 * globals, which the fixture's TearDown resets, and a test that changes others puts them back
 * itself.
 */
#include <GL/gl.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/IO/IO_Main.h"
#include "Files/Option/GameOptions.h"
#include "Linux/X11Dialog.h"
#include "Linux/X11Events.h"
#include "Platform/MemoryManager.h"
#include "Platform/PlatformServices.h"
#include "X11WindowFixture.h"
// After the test headers: Xlib's macros (None) collide with names inside them.
#include <X11/extensions/Xfixes.h>
#include "support/PngWriter.h"
#include "support/WindowManagerProbe.h"
#include "support/XwdReader.h"

namespace {

// The numbers of an xprop line "NAME = a, b, c".
std::vector<unsigned long> Numbers(const std::string& text) {
    // Text without an equals sign gives an empty vector, so a caller sees a missing property as a
    // wrong count. Base 0 lets stoul take decimal and 0x numbers alike, and it skips the blank
    // after each comma: "NAME = 3, 0x10" gives 3 and 16. An item without digits makes stoul throw.
    std::vector<unsigned long> out;
    size_t eq = text.find('=');
    if (eq == std::string::npos) return out;
    std::stringstream s(text.substr(eq + 1));
    std::string item;
    while (std::getline(s, item, ',')) out.push_back(std::stoul(item, nullptr, 0));
    return out;
}

// Written by whichever fake below gets called. A value of -1 with a count of 0 means that no swap
// function ran, so the table test sets both back before each row.
int s_vsyncCalls = 0;
int s_vsyncValue = -1;
// The fakes differ in their parameters because the real extension functions do. The pointer
// travels as void*, so the compiler cannot check the call, and a fake with another signature would
// be called wrongly.
void FakeExt(Display*, GLXDrawable, int v) {
    ++s_vsyncCalls;
    s_vsyncValue = v;
}
int FakeSgi(int v) {
    ++s_vsyncCalls;
    s_vsyncValue = v;
    return 0;
}
int FakeMesa(unsigned int v) {
    ++s_vsyncCalls;
    s_vsyncValue = static_cast<int>(v);
    return 0;
}
// All three functions can be found here whatever the extension string says, so in the table test
// the string alone decides which one is taken.
void* FakeLookup(const char* name) {
    std::string n = name;
    if (n == "glXSwapIntervalEXT") return reinterpret_cast<void*>(FakeExt);
    if (n == "glXSwapIntervalSGI") return reinterpret_cast<void*>(FakeSgi);
    if (n == "glXSwapIntervalMESA") return reinterpret_cast<void*>(FakeMesa);
    return nullptr;
}

} // namespace

TEST_F(X11WindowTest, WindowIsTheGameSizeClampedToTheScreen) {
    // The request is larger than the 640 by 480 screen on both sides. The window is cut down to
    // the screen, while the back buffer sizes checked below keep the requested 4000 by 3000.
    Create(4000, 3000, 0, "Clamp Game");
    // Looking the window up by name also proves that the title reached the server; with a wrong
    // title xwininfo would print no width at all.
    std::string info = Run("xwininfo -name 'Clamp Game'");
    EXPECT_NE(info.find("Width: 640\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 480\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    EXPECT_EQ(g_WindowWidth, 640);
    EXPECT_EQ(g_WindowHeight, 480);
    EXPECT_EQ(Window_GetClientWidth(), 640);
    EXPECT_EQ(GR_Window_GetWidth(), 640);
    EXPECT_EQ(GR_Window_GetBackbufferWidth(), 4000);
    EXPECT_EQ(GR_Window_GetBackbufferHeight(), 3000);
    EXPECT_EQ(GR_Display_GetWidth(), 640);
    EXPECT_GT(Display_GetDpiX(), 0.0f);

    // The entries stop short of what differs between machines and runs: the display pointer, the
    // GLX minor version and the refresh rate.
    for (const char* line : {"display=0x", "Display Size(Pixels): 640,480\n", "CreateDesktopWindow 640,480\n",
                             "Win #1\n", "Got Doublebuffered Visual!\n", "glX-Version 1.", "Root window ",
                             "Creating window of width 640, height 480\n", "Depth 24\n", "DOUBLE BUFFERED\n",
                             "Display mode: 640x480@", "Hz\n"}) {
        EXPECT_TRUE(Logged(line)) << line << "\n" << m_log;
    }
    // Which of the two lines appears depends on the GL driver, so either one passes.
    EXPECT_TRUE(Logged("Congrats, you have Direct Rendering!\n") ||
                Logged("Sorry, no Direct Rendering possible!\n"));
    EXPECT_NE(g_X11.context, nullptr);
    EXPECT_EQ(glXGetCurrentContext(), g_X11.context);
    EXPECT_NE(g_XInputContext, nullptr);
    EXPECT_NE(g_X11.clipboardTargetAtom, 0u);
    EXPECT_EQ(X11Events_GetWindow().window, g_X11.window);
}

TEST_F(X11WindowTest, UntitledGameUsesTheDefaultTitle) {
    // A null title is the case under test. The lookup by the default name then succeeds only if
    // that name was really set on the window.
    Create(200, 100, 0, nullptr);
    std::string info = Run("xwininfo -name 'Made with Mavrel'");
    EXPECT_NE(info.find("Width: 200\n"), std::string::npos) << info;
    EXPECT_STREQ(GR_Window_GetCaption(), "Made with Mavrel");
}

TEST_F(X11WindowTest, SizeHintsFixTheSizeUnlessResizable) {
    Create(320, 200, 0, "Fixed");
    std::string hints = Run("xprop -id " + WindowId(g_X11.window) + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 320 by 200"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 320 by 200"), std::string::npos) << hints;
    {
        // The globals describe a single window, so the first one goes before the second is
        // created. The inner scope ends this capture before Create starts its own.
        CaptureStdout quiet;
        X11_DestroyWindow();
    }
    Create(320, 200, GAMEINFO_RESIZABLE, "Resizable");
    hints = Run("xprop -id " + WindowId(g_X11.window) + " WM_NORMAL_HINTS");
    EXPECT_EQ(hints.find("minimum size"), std::string::npos) << hints;
    EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
}

TEST_F(X11WindowTest, IconHoldsWidthHeightAndArgbPixels) {
    // Red, then a half-transparent grey-blue, in the decoder's byte order (red first).
    std::vector<uint8_t> rgba = {255, 0, 0,   255, 0x11, 0x22, 0x33, 0x80, 0, 255, 0, 255,
                                 0,   0, 255, 255, 1,    2,    3,    4,    9, 9,   9, 0};
    // The icon has to be in the game directory before Create, because it is read while the window
    // is being made; Create's log already holds its size.
    WriteWholeFile(m_game.File("icon.png"), EncodePNG_RGBA(3, 2, rgba));
    Create(100, 100, 0, "Icon Game");
    EXPECT_TRUE(Logged("Icon: w=3 h=2\n")) << m_log;
    // The format given to xprop makes it print the property as plain 32-bit numbers after an
    // equals sign, which is the form that Numbers reads.
    std::string prop =
        Run("xprop -id " + WindowId(g_X11.window) + " -f _NET_WM_ICON 32c '=$0+\\n' _NET_WM_ICON");
    std::vector<unsigned long> v = Numbers(prop);
    // Width and height come first, then one word per pixel: 2 + 3 * 2 = 8 values.
    ASSERT_EQ(v.size(), 3u * 2u + 2u) << prop;
    EXPECT_EQ(v[0], 3u);
    EXPECT_EQ(v[1], 2u);
    // Each word is alpha, red, green, blue from the top byte down, so the bytes 11 22 33 80 become
    // 0x80112233. Colour is neither scaled by alpha nor dropped: the last pixel has alpha 0 and
    // still keeps 09 09 09.
    EXPECT_EQ(v[2], 0xFFFF0000u);
    EXPECT_EQ(v[3], 0x80112233u);
    EXPECT_EQ(v[4], 0xFF00FF00u);
    EXPECT_EQ(v[5], 0xFF0000FFu);
    EXPECT_EQ(v[6], 0x04010203u);
    EXPECT_EQ(v[7], 0x00090909u);
}

TEST_F(X11WindowTest, UnusableIconsGiveNoIcon) {
    // The length 8 is passed for the signature, and the 64 letters after it form no valid chunk. A
    // correct signature alone must therefore not be enough to give an icon.
    std::string signatureThenJunk = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x');
    struct Case {
        const char* name;
        std::string file; // "" : no icon.png at all
    };
    // The two oversized images hold only 1025 pixels each, so it is the length of a side that
    // rules them out and not the area. The truncated file keeps its first 50 bytes: the PNG
    // signature and header chunk take 33, so the size can still be read but the image data is
    // incomplete.
    const Case cases[] = {
        {"missing", ""},
        {"undecodable", signatureThenJunk},
        {"wider than the cap", EncodePNG_RGBA(1025, 1, std::vector<uint8_t>(1025 * 4, 0xFF))},
        {"taller than the cap", EncodePNG_RGBA(1, 1025, std::vector<uint8_t>(1025 * 4, 0xFF))},
        {"truncated", EncodePNG_RGBA(4, 4, std::vector<uint8_t>(64, 0xFF)).substr(0, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one game directory, so the previous row's file is removed first;
        // otherwise the row without a file would find an old one.
        std::remove(m_game.File("icon.png").c_str());
        if (!c.file.empty()) WriteWholeFile(m_game.File("icon.png"), c.file);
        Create(100, 100, 0, "No Icon");
        std::string prop = Run("xprop -id " + WindowId(g_X11.window) + " _NET_WM_ICON");
        // On a fresh server the atom may not even exist yet.
        EXPECT_TRUE(prop.find("not found") != std::string::npos ||
                    prop.find("no such atom") != std::string::npos)
            << prop;
        EXPECT_FALSE(Logged("Icon: w=")) << m_log;
        // Each row needs a window of its own, since the icon is read at creation. This capture
        // lasts until the end of the round and keeps the teardown's output out of the test log.
        CaptureStdout quiet;
        X11_DestroyWindow();
    }
}

TEST_F(X11WindowTest, IconCapIsCheckedBeforeAllocating) {
    // Starts at a value the function would not produce, so the 0 expected after the first refusal
    // shows that the count is written on failure too.
    size_t count = 99;
    // Room for just one pixel. A call claiming 1025 by 1 has to be refused before any pixel is
    // copied, or it would read far beyond this array.
    uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_EQ(X11_BuildIconProperty(pixel, 1025, 1, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(X11_BuildIconProperty(pixel, 0, 1, &count), nullptr);
    // Two negative sides multiply to a positive 25, so a test of the product alone would let this
    // through; each side has to be checked.
    EXPECT_EQ(X11_BuildIconProperty(pixel, -5, -5, &count), nullptr);
    EXPECT_EQ(X11_BuildIconProperty(nullptr, 1, 1, &count), nullptr);
    // The smallest icon gives three values: width, height and one pixel. The elements are long
    // because Xlib takes 32-bit property data as an array of long, even where long has 64 bits.
    long* one = X11_BuildIconProperty(pixel, 1, 1, &count);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(static_cast<unsigned long>(one[2]), 0x04010203ul);
    // On success the caller owns the array and releases it with the memory manager's macro.
    QX_FREE(one);
}

TEST_F(X11WindowTest, ClearedWindowShowsTheColourWord) {
    Create(64, 48, 0, "Clear Game");
    {
        CaptureStdout quiet;
        ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 48, 0));
    }
    ASSERT_TRUE(GR_D3D_StartFrame());
    // Red sits in the lowest byte of the colour word: 0xFFCC6633 is red 33, green 66, blue CC, and
    // these are the values that both the GL read-back and the window dump are compared with.
    Graphics::Clear(0xFFCC6633, 0, CLEAR_COLOUR, 1.0f);
    uint8_t pixel[4] = {};
    // Read before the frame ends, so this looks at what GL has drawn and not yet at what the
    // window shows. GL counts rows from the bottom, which makes no difference with a single colour
    // everywhere.
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0x33);
    EXPECT_EQ(pixel[1], 0x66);
    EXPECT_EQ(pixel[2], 0xCC);
    ASSERT_TRUE(GR_D3D_EndFrame(true));
    EXPECT_TRUE(g_GraphicsDevice.presentAllowed);
    ASSERT_TRUE(g_X11.doubleBuffered);
    // Drawing to a double-buffered window stays in the back buffer until a swap, and the test does
    // that swap itself. glFinish and XSync then wait for GL and the server, because xwd reads the
    // window over a connection of its own.
    glXSwapBuffers(g_X11.display, g_X11.window);
    glFinish();
    XSync(g_X11.display, False);

    std::string capture = m_game.File("window.xwd");
    Run("xwd -silent -id " + WindowId(g_X11.window) + " -out " + capture);
    std::string file = ReadWholeFile(capture);
    // If this fails, the printed file size tells an empty or missing dump from a wrong colour. The
    // second point lies near the opposite corner, so a clear that covered only part of the window
    // would show.
    EXPECT_EQ(XwdPixel(file, 10, 10), (std::vector<uint32_t>{0x33, 0x66, 0xCC})) << file.size();
    EXPECT_EQ(XwdPixel(file, 60, 40), (std::vector<uint32_t>{0x33, 0x66, 0xCC}));
}

TEST_F(X11WindowTest, SwapIntervalLogsOneChoice) {
    Create(64, 64, 0, "Vsync Game");
    CaptureStdout capture;
    GLX_SetSwapInterval(true);
    std::string log = capture.Finish();
    EXPECT_NE(log.find("sync = 1\n"), std::string::npos);
    EXPECT_NE(log.find("**** GLX Extensions ***\n"), std::string::npos);
    size_t vsyncLines = 0;
    // Counts every occurrence by searching on from one past the last hit, so a second choice being
    // logged would be noticed.
    for (size_t at = log.find("Vsync: "); at != std::string::npos; at = log.find("Vsync: ", at + 1))
        ++vsyncLines;
    bool unable = log.find("Sync to vblank: Unable to switch on\n") != std::string::npos;
    // What the driver offers is unknown here. The fixed rule is a single outcome: one Vsync line
    // without the failure line, or the failure line without a Vsync line.
    EXPECT_TRUE((vsyncLines == 1 && !unable) || (vsyncLines == 0 && unable)) << log;
}

TEST(GLXSwapInterval, ChoosesTheFirstOfferedExtension) {
    struct Case {
        const char* extensions;
        bool on;
        const char* line;
        int calls;
        int value;
    };
    // The order of preference is EXT, SGI, MESA, whatever the order in the string: the first row
    // names EXT last and still gets it. On and off arrive as interval 1 and 0. A row with 0 calls
    // expects the value to stay at -1, since no fake may run.
    const Case cases[] = {
        {"GLX_MESA_swap_control GLX_SGI_swap_control GLX_EXT_swap_control", false, "Vsync: GLX_EXT\n", 1, 0},
        {"GLX_MESA_swap_control GLX_SGI_swap_control", true, "Vsync: GLX_SGI\n", 1, 1},
        {"GLX_SGI_swap_control", false, "Vsync: GLX_SGI\n", 0, -1}, // cannot switch off: nothing changes
        {"GLX_MESA_swap_control", false, "Vsync: GLX_MESA\n", 1, 0},
        {"GLX_MESA_swap_control", true, "Vsync: GLX_MESA\n", 1, 1},
        {"GLX_ARB_create_context", true, "Sync to vblank: Unable to switch on\n", 0, -1},
        {"", false, "Sync to vblank: Unable to switch on\n", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extensions << " " << c.on);
        s_vsyncCalls = 0;
        s_vsyncValue = -1;
        CaptureStdout capture;
        GLX_ApplySwapInterval(c.extensions, c.on, FakeLookup);
        std::string log = capture.Finish();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(s_vsyncCalls, c.calls);
        EXPECT_EQ(s_vsyncValue, c.value);
    }
    // An extension named but a function not found goes on to the next.
    CaptureStdout capture;
    GLX_ApplySwapInterval("GLX_EXT_swap_control", true, [](const char*) -> void* { return nullptr; });
    EXPECT_NE(capture.Finish().find("Sync to vblank: Unable to switch on\n"), std::string::npos);
}

TEST_F(X11WindowTest, DisplayModeIsStoredOnlyWhenItChanges) {
    Create(64, 64, 0, "Mode Game");
    {
        // Create has already measured the display, so an unforced update finds the same mode and
        // prints nothing.
        CaptureStdout capture;
        Display_UpdateMode(false);
        EXPECT_EQ(capture.Finish().find("Display mode:"), std::string::npos);
    }
    // A false stored width makes the real mode look new, which is how the test provokes a change
    // without altering the screen.
    g_WindowControl.displayWidth = 1;
    {
        CaptureStdout capture;
        Display_UpdateMode(false);
        EXPECT_NE(capture.Finish().find("Display mode: 640x480@"), std::string::npos);
    }
    EXPECT_EQ(GR_Display_GetWidth(), 640);
    EXPECT_GT(g_WindowControl.displayRefreshRate, 0.0f);
    CaptureStdout capture;
    // With true the mode is reported even though the call before has just stored the same one.
    Display_UpdateMode(true);
    EXPECT_NE(capture.Finish().find("Display mode: 640x480@"), std::string::npos);
}

// Centring halves what is left of the monitor; a window larger than the monitor on a side starts at
// the monitor's origin on that side, so its top-left corner and title stay on the screen.
TEST_F(X11WindowTest, CentringKeepsTheWindowsCornerOnTheMonitor) {
    Create(640, 480, 0, "Centre Game");
    EXPECT_TRUE(Logged("WindowCentre: 0,0\n")) << m_log;
    struct Case {
        int32_t w, h;
        const char* line;
        int32_t x, y;
    };
    // The position is (640 - w) / 2 and (480 - h) / 2, with a negative result raised to 0. For 320
    // by 200 that is 160 and 140; for 1000 by 100 the x would be -180 and becomes 0, while y is
    // 380 / 2 = 190.
    const Case cases[] = {
        {320, 200, "WindowCentre: 160,140\n", 160, 140},
        {1000, 500, "WindowCentre: 0,0\n", 0, 0},  // larger on both sides
        {1000, 100, "WindowCentre: 0,190\n", 0, 190}, // wider only
        {640, 480, "WindowCentre: 0,0\n", 0, 0},    // exactly the monitor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        // WindowCentre works from these two globals, so a size can be tried by setting them,
        // without resizing the real window first.
        g_WindowWidth = c.w;
        g_WindowHeight = c.h;
        CaptureStdout capture;
        WindowCentre();
        EXPECT_NE(capture.Finish().find(c.line), std::string::npos);
        XSync(g_X11.display, False);
        EXPECT_EQ(GR_Window_GetX(), c.x);
        EXPECT_EQ(GR_Window_GetY(), c.y);
    }
}

TEST_F(X11WindowTest, FullScreenGameStartsWindowedThenAsks) {
    Create(320, 240, GAMEINFO_FULLSCREEN, "Full Game");
    // Two sizes are in play: the device takes the 640 by 480 of the display, while the real device
    // and window sizes stay at the game's 320 by 240.
    EXPECT_TRUE(Logged("Setting dimensions to 640 by 480\n")) << m_log;
    EXPECT_TRUE(Logged("Set Fullscreen 1\n"));
    EXPECT_TRUE(Logged("DeviceWidth/h 640 by 480\n"));
    EXPECT_TRUE(Logged("RealDeviceWidth/h 320 by 240\n"));
    EXPECT_TRUE(Logged("WindowWidth/h 320 by 240\n"));
    EXPECT_TRUE(GR_Window_GetFullscreen());
    EXPECT_TRUE(g_WindowControl.fullscreenChanged);
    // False although full screen is reported above: the window was created as an ordinary one, and
    // the state was requested afterwards.
    EXPECT_FALSE(g_X11.createdFullscreen);
}

TEST_F(X11WindowTest, DialogWindowIsHiddenAndTransient) {
    Create(640, 480, 0, "Dialog Game");
    ASSERT_NE(g_X11.dialogWindow, 0u);
    ASSERT_NE(g_X11.dialog, nullptr);
    // Found by its id, which works while the window is still unmapped.
    std::string info = Run("xwininfo -id " + WindowId(g_X11.dialogWindow));
    EXPECT_NE(info.find("Width: 480\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 240\n"), std::string::npos);
    EXPECT_NE(info.find("IsUnMapped"), std::string::npos);
    std::string transient = Run("xprop -id " + WindowId(g_X11.dialogWindow) + " WM_TRANSIENT_FOR");
    EXPECT_NE(transient.find(WindowId(g_X11.window)), std::string::npos) << transient;

    // A message maps it; it stays until answered (here as its OK button would).
    static int answer;
    // The callback captures nothing, so it can reach the answer only because the variable is
    // static. A static keeps its value when the test is repeated in one process, hence the
    // assignment here.
    answer = -1;
    X11Dialog_Message(
        "Title", "Hello", [](int32_t r) { answer = r; }, false);
    XSync(g_X11.display, False);
    EXPECT_NE(Run("xwininfo -id " + WindowId(g_X11.dialogWindow)).find("IsViewable"), std::string::npos);
    EXPECT_EQ(answer, -1);
    // Hiding does two things that are checked below: it hands the result 1 to the callback and
    // unmaps the window.
    X11Dialog_Hide(g_X11.dialog, 1);
    XSync(g_X11.display, False);
    EXPECT_EQ(answer, 1);
    EXPECT_NE(Run("xwininfo -id " + WindowId(g_X11.dialogWindow)).find("IsUnMapped"), std::string::npos);
}

// Messages for the user go to the window's message dialog (titled with the window's caption) from
// the moment its dialog object exists until the window is destroyed; before and after, to the main
// console. The dialog here has no font, so it prints its title and text and answers at once rather
// than wait for a person (the drawn one is answered by a click in X11Dialog_test.cpp).
TEST_F(X11WindowTest, ShowMessageGoesThroughTheDialogWhileTheWindowHasOne) {
    // Returns everything that one message prints, so the prefix tells which way it went:
    // "ShowMessage: " for the console, the caption for the dialog.
    const auto shown = [](const char* text) {
        CaptureStdout capture;
        ShowMessage(text);
        return capture.Finish();
    };
    EXPECT_EQ(shown("first"), "ShowMessage: first\n");

    Create(640, 480, 0, "Message Game");
    {
        static const char* const kNoFont[] = {"-no-such-foundry-no-such-font-*"};
        CaptureStdout quiet;
        // Sets up the window's existing dialog a second time with a font pattern that matches
        // nothing, which puts it into the printing mode. With a usable font the message would wait
        // for a click and print nothing here.
        X11Dialog_Init(g_X11.dialog, g_X11.display, g_X11.dialogWindow, 480, 240, kNoFont, 1);
    }
    GR_Window_SetCaption("My Game");
    EXPECT_EQ(shown("Unable to find game!!: x.unx"), "My Game: Unable to find game!!: x.unx\n");
    // The caption changes after the dialog was set up, and the next message carries the new one,
    // so the title is taken when a message is shown.
    GR_Window_SetCaption("Renamed");
    EXPECT_EQ(shown("second"), "Renamed: second\n");

    {
        CaptureStdout quiet;
        X11_DestroyWindow();
    }
    EXPECT_EQ(shown("third"), "ShowMessage: third\n");
}

// A relaunch destroys the window, closes the display and opens both again.
TEST_F(X11WindowTest, DestroyAndCreateAgain) {
    Create(100, 80, 0, "First Pass");
    // Kept because destroying the window sets the global to 0, and the server is asked about this
    // id afterwards.
    Window first = g_X11.window;
    {
        CaptureStdout capture;
        X11_DestroyWindow();
        EXPECT_EQ(capture.Finish().find("Could not release drawing context."), std::string::npos);
    }
    EXPECT_EQ(g_X11.display, nullptr);
    EXPECT_EQ(g_X11.window, 0u);
    EXPECT_EQ(g_X11.context, nullptr);
    EXPECT_EQ(g_XInputContext, nullptr);
    EXPECT_FALSE(GR_Window_GetFullscreen());
    // The cleared globals show only the program's side. A separate client confirms that the server
    // has really dropped the window.
    std::string gone = Run("xwininfo -id " + WindowId(first));
    EXPECT_NE(gone.find("No such window"), std::string::npos) << gone;

    Create(120, 90, 0, "Second Pass");
    EXPECT_TRUE(Logged("display=0x"));
    EXPECT_NE(Run("xwininfo -name 'Second Pass'").find("Width: 120\n"), std::string::npos);
    X11_DestroyWindow(); // twice in a row is harmless
    X11_DestroyWindow();
}

TEST_F(X11WindowTest, ThePlatformInterfaceReportsTheWindowWhileItExists) {
    EXPECT_FALSE(Platform_HasWindow());
    EXPECT_EQ(Platform_NativeWindowHandle(), nullptr);
    Create(100, 80, GAMEINFO_VSYNC | GAMEINFO_RESIZABLE, "Handle");
    ASSERT_NE(g_X11.window, 0u);
    EXPECT_TRUE(Platform_HasWindow());
    // The handle is the X window id carried in a pointer value. It is a number and not an address,
    // so it must not be dereferenced.
    EXPECT_EQ(Platform_NativeWindowHandle(), reinterpret_cast<void*>(g_X11.window));
    EXPECT_EQ(Window_GetInfoFlags(), uint32_t(GAMEINFO_VSYNC | GAMEINFO_RESIZABLE));
    {
        CaptureStdout quiet;
        X11_DestroyWindow();
    }
    EXPECT_FALSE(Platform_HasWindow());
    EXPECT_EQ(Platform_NativeWindowHandle(), nullptr);
}

// No server is started for this one: the dying child must not leave an X server behind.
TEST(X11WindowNoServer, IsAClearErrorAndExitOne) {
    // In this style the child runs the test program afresh up to the statement under test, instead
    // of going on from a fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* current = std::getenv("DISPLAY");
    // Copied, because setenv may invalidate the pointer that getenv returned. The pointer itself
    // is used later only to tell an unset variable from a set one.
    std::string saved = current != nullptr ? current : "";
    setenv("DISPLAY", ":4242", 1);
    // EXPECT_EXIT compares the message with the child's standard error, so the text has to go
    // there and not to standard output.
    EXPECT_EXIT(CreateDesktopWindow(64, 64, 0, "Nowhere"), testing::ExitedWithCode(1),
                "Cannot open X Display\n");
    if (current != nullptr) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

TEST_F(X11WindowTest, WindowControlOnTheLiveWindow) {
    Create(320, 200, 0, "Control Game");
    {
        CaptureStdout capture;
        GR_Window_SetFullscreen(false); // already windowed: nothing logged or sent
        EXPECT_EQ(capture.Finish().find("Set Fullscreen"), std::string::npos);
    }
    GR_Window_SetSize(400, 300);
    XSync(g_X11.display, False);
    // The new size goes two ways: it is stored with a reset request for the display, and the X
    // window and its size hints change as well, as the two tools show.
    EXPECT_EQ(g_NewWindowWidth, 400);
    EXPECT_EQ(g_NewWindowHeight, 300);
    EXPECT_TRUE(g_WindowControl.displayResetRequest);
    std::string hints = Run("xprop -id " + WindowId(g_X11.window) + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 400 by 300"), std::string::npos) << hints;
    EXPECT_NE(Run("xwininfo -id " + WindowId(g_X11.window)).find("Width: 400\n"), std::string::npos);

    GR_Window_SetCaption("Renamed");
    XSync(g_X11.display, False);
    EXPECT_NE(Run("xwininfo -name Renamed").find("Height: 300\n"), std::string::npos);
    EXPECT_STREQ(GR_Window_GetCaption(), "Renamed");

    {
        CaptureStdout quiet;
        GR_Window_SetFullscreen(true);
    }
    // A marker that no real size equals, so that a call which stores nothing can be told from one
    // that stores 100 by 100.
    g_NewWindowWidth = g_NewWindowHeight = -1;
    GR_Window_SetSize(100, 100); // ignored in full screen
    EXPECT_EQ(g_NewWindowWidth, -1);

    GR_Window_SetCursor(-1);
    EXPECT_EQ(GR_Window_GetCursor(), -1);
    // Both values lie just outside the cursor table, one below and one above, and leave the -1
    // from before in place.
    for (int ignored : {-23, 1}) {
        GR_Window_SetCursor(ignored);
        EXPECT_EQ(GR_Window_GetCursor(), -1);
    }
    GR_Window_SetCursor(-3);
    EXPECT_EQ(GR_Window_GetCursor(), -3);
    EXPECT_NE(g_WindowControl.fontCursor, 0u);
}

namespace {

// Whether the cursor the server shows at the pointer has any visible pixel (XFixes' cursor image).
bool CursorVisible(Display* d) {
    // XFixes reports the cursor that the server currently displays, so the result depends on where
    // the pointer is. If no image can be had, the cursor counts as not visible.
    XFixesCursorImage* image = XFixesGetCursorImage(d);
    if (image == nullptr) return false;
    bool any = false;
    // Alpha is the top byte of the 32-bit pixel, so a single pixel with alpha above 0 is enough.
    // The loop stops at the first one.
    for (size_t i = 0; i < size_t(image->width) * image->height && !any; ++i) any = (image->pixels[i] >> 24) != 0;
    XFree(image);
    return any;
}

// Puts the game's option and lock back as a test found them.
struct CursorStateGuard {
    // The values are taken when the guard is constructed, so it must be declared before the test
    // changes them. The destructor also runs when a failed ASSERT leaves the test early.
    bool showCursor = g_GameOptions.showCursor;
    IOMouseLockState lock = g_MouseLockState;
    ~CursorStateGuard() {
        g_GameOptions.showCursor = showCursor;
        g_MouseLockState = lock;
    }
};

} // namespace

// The full-screen request goes to the window manager as a client message on the root; asking for the
// state the window already has sends and logs nothing.
TEST_F(X11WindowTest, FullScreenIsAskedOfTheWindowManagerOnlyOnAChange) {
    Create(320, 200, 0, "Full Screen Request");
    // Created after the window: events reach only clients that have already asked for them, so
    // nothing sent during Create can turn up in Take.
    WindowManagerProbe wm;
    ASSERT_TRUE(wm.Ready()) << wm.Problem();
    {
        CaptureStdout capture;
        GR_Window_SetFullscreen(false);
        // The message has to pass through the server to reach the probe, so Take is called only
        // after a round trip.
        XSync(g_X11.display, False);
        EXPECT_EQ(capture.Finish(), "");
        EXPECT_TRUE(wm.Take().empty());
    }
    CaptureStdout capture;
    GR_Window_SetFullscreen(true);
    XSync(g_X11.display, False);
    EXPECT_EQ(capture.Finish(), "Set Fullscreen 1\n");
    const std::vector<WindowManagerProbe::Message> got = wm.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "_NET_WM_STATE");
    EXPECT_EQ(got[0].window, g_X11.window);
    // The first value 1 means add the state, the second names the state, and the 0 in the third
    // says that no second state is changed along with it.
    EXPECT_EQ(got[0].data[0], 1);
    EXPECT_EQ(static_cast<unsigned long>(got[0].data[1]), wm.Atom("_NET_WM_STATE_FULLSCREEN"));
    EXPECT_EQ(got[0].data[2], 0);
}

TEST_F(X11WindowTest, MinimiseAsksForTheIconicState) {
    Create(320, 200, 0, "Minimise Me");
    WindowManagerProbe wm;
    ASSERT_TRUE(wm.Ready()) << wm.Problem();
    GR_Window_Minimise();
    XSync(g_X11.display, False);
    const std::vector<WindowManagerProbe::Message> got = wm.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "WM_CHANGE_STATE");
    EXPECT_EQ(got[0].window, g_X11.window);
    // Minimising is a request to the window manager, and the state wanted travels in the first
    // value.
    EXPECT_EQ(got[0].data[0], IconicState);
}

// Restore names _NET_ACTIVE_WINDOW only when the server knows the atom (a window manager that
// understands it has made it); on a server of its own that has never heard of it nothing is sent.
TEST_F(X11WindowTest, RestoreAsksForActivationOnlyWhenTheAtomExists) {
    // Atoms last as long as their server. On the suite's shared server an earlier client may have
    // made this one already, and the case without it could not be tested.
    XvfbServer fresh;
    ASSERT_TRUE(fresh.Running()) << fresh.Problem();
    Create(320, 200, 0, "Restore Me");
    // The last argument True only looks the atom up. With False the check itself would create it
    // and spoil the test.
    ASSERT_EQ(XInternAtom(g_X11.display, "_NET_ACTIVE_WINDOW", True), static_cast<Atom>(None));
    {
        WindowManagerProbe wm;
        ASSERT_TRUE(wm.Ready()) << wm.Problem();
        GR_Window_Restore();
        XSync(g_X11.display, False);
        EXPECT_TRUE(wm.Take().empty());
        // Called for its side effect: asking for the atom creates it on the server, as a window
        // manager that knows it would. The same Restore call then sends its message.
        wm.Atom("_NET_ACTIVE_WINDOW");
        GR_Window_Restore();
        XSync(g_X11.display, False);
        const std::vector<WindowManagerProbe::Message> got = wm.Take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, "_NET_ACTIVE_WINDOW");
        EXPECT_EQ(got[0].window, g_X11.window);
        // The 1 marks the request as coming from an ordinary application; the time and the other
        // values stay 0.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(got[0].data[i], i == 0 ? 1 : 0) << i;
    }
    // The fresh server ends with this test body, before TearDown runs. The window has to be closed
    // here, while its server still answers, because Xlib ends the process when a connection
    // breaks.
    CaptureStdout quiet;
    X11_DestroyWindow();
}

TEST_F(X11WindowTest, ASizeChangeFixesTheHintsAndQueuesAResetOnlyWhenWindowed) {
    Create(320, 200, 0, "Size Game");
    // This is larger than the 640 by 480 screen and is still taken as given; unlike creation, a
    // later size change is not cut down to the screen.
    GR_Window_SetSize(800, 600);
    XSync(g_X11.display, False);
    EXPECT_EQ(g_NewWindowWidth, 800);
    EXPECT_EQ(g_NewWindowHeight, 600);
    EXPECT_TRUE(g_WindowControl.displayResetRequest);
    std::string hints = Run("xprop -id " + WindowId(g_X11.window) + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 800 by 600"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 800 by 600"), std::string::npos) << hints;

    {
        CaptureStdout quiet;
        GR_Window_SetFullscreen(true);
    }
    // Both records are put back to a neutral state, since the windowed change above has filled
    // them. Otherwise an ignored call would look the same as an accepted one.
    g_NewWindowWidth = g_NewWindowHeight = -1;
    g_WindowControl.displayResetRequest = false;
    GR_Window_SetSize(1024, 768);
    XSync(g_X11.display, False);
    EXPECT_EQ(g_NewWindowWidth, -1);
    EXPECT_FALSE(g_WindowControl.displayResetRequest);
    hints = Run("xprop -id " + WindowId(g_X11.window) + " WM_NORMAL_HINTS");
    EXPECT_EQ(hints.find("1024"), std::string::npos) << hints;
}

// Each row sets the option and the lock, asks for a value and says what the pointer over the window
// then shows and what the window reports.
TEST_F(X11WindowTest, TheCursorFollowsTheValueTheLockAndTheShowCursorOption) {
    Create(320, 200, 0, "Cursor Game");
    Window_CreateInvisibleCursor(); // as the screen's creation does
    CursorStateGuard guard;
    // The server displays the cursor of the window under the pointer, so the pointer has to be
    // inside the game window for CursorVisible to tell anything about it.
    XWarpPointer(g_X11.display, None, g_X11.window, 0, 0, 0, 0, 100, 100);
    XSync(g_X11.display, False);
    struct Case {
        const char* what;
        bool showCursor;
        bool locked;
        int32_t value;
        int32_t reported;
        bool visible;
    };
    // The lock and the option act differently. A lock hides the shape but the value asked for is
    // still reported, -3 here, while with the option off the value itself becomes -1. The two rows
    // outside the table expect -4, the shape that each round starts from.
    const Case cases[] = {
        {"a shape", true, false, -3, -3, true},
        {"none", true, false, -1, -1, false},
        {"a shape while locked", true, true, -3, -3, false},
        {"a shape with the option off", false, false, -3, -1, false},
        {"the arrow with the option off", false, false, 0, -1, false},
        {"below the table is ignored", true, false, -23, -4, true},
        {"above the table is ignored", true, false, 1, -4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start from a visible shape that no row asks for.
        g_GameOptions.showCursor = true;
        g_MouseLockState.locked = false;
        GR_Window_SetCursor(-4);
        // The option and the lock are plain globals, so writing them changes nothing on the
        // screen. They are set before the call because SetCursor combines them with the value.
        g_GameOptions.showCursor = c.showCursor;
        g_MouseLockState.locked = c.locked;
        GR_Window_SetCursor(c.value);
        XSync(g_X11.display, False);
        EXPECT_EQ(GR_Window_GetCursor(), c.reported);
        EXPECT_EQ(CursorVisible(g_X11.display), c.visible);
    }
}

// Locking hides the cursor at once and unlocking shows it again; a change arms input's skip counter so
// the next frame reports no motion.
TEST_F(X11WindowTest, LockingTheMouseSetsTheCursorAgain) {
    Create(320, 200, 0, "Lock Game");
    Window_CreateInvisibleCursor();
    CursorStateGuard guard;
    g_GameOptions.showCursor = true;
    // A fresh state, so that the lock below is a real change and the skip counter starts from its
    // default.
    g_MouseLockState = IOMouseLockState{};
    XWarpPointer(g_X11.display, None, g_X11.window, 0, 0, 0, 0, 100, 100);
    GR_Window_SetCursor(-3);
    XSync(g_X11.display, False);
    ASSERT_TRUE(CursorVisible(g_X11.display));

    GR_Window_SetMouseLocked(true);
    XSync(g_X11.display, False);
    EXPECT_TRUE(GR_Window_GetMouseLocked());
    EXPECT_EQ(g_MouseLockState.skip, 1);
    EXPECT_FALSE(CursorVisible(g_X11.display));
    // Locking leaves the requested value alone, which is why unlocking can bring the same shape
    // back without a new SetCursor call.
    EXPECT_EQ(GR_Window_GetCursor(), -3);

    // Cleared by hand so that a second arming would be visible; with the counter still at 1, a
    // wrongly repeated one could not be noticed.
    g_MouseLockState.skip = 0;
    GR_Window_SetMouseLocked(true); // no change: the counter stays
    EXPECT_EQ(g_MouseLockState.skip, 0);

    GR_Window_SetMouseLocked(false);
    XSync(g_X11.display, False);
    EXPECT_FALSE(GR_Window_GetMouseLocked());
    EXPECT_EQ(g_MouseLockState.skip, 1);
    EXPECT_TRUE(CursorVisible(g_X11.display));

    // Written straight into the state, without an input frame, to show that the two getters simply
    // return what is stored there.
    g_MouseLockState.deltaX = 7;
    g_MouseLockState.deltaY = -3;
    EXPECT_EQ(GR_Window_GetMouseDeltaX(), 7);
    EXPECT_EQ(GR_Window_GetMouseDeltaY(), -3);
}

// The pointer is moved only while the game window has the focus: it belongs to the focused window.
TEST_F(X11WindowTest, ThePointerMovesOnlyWhileTheWindowHasTheFocus) {
    Create(320, 200, 0, "Pointer Game");
    const bool focus = g_bWindowHasFocus;
    // Set by hand so that the result does not depend on which window really has the focus. The old
    // value is put back at the end.
    g_bWindowHasFocus = true;
    Display_MouseSet(10, 20);
    EXPECT_EQ(Display_MouseGetX(), 10);
    EXPECT_EQ(Display_MouseGetY(), 20);

    g_bWindowHasFocus = false;
    // Both ways of moving the pointer are tried without focus, and the position from the first
    // move must survive both.
    Display_MouseSet(100, 50);
    GR_Window_WarpPointer(30, 30);
    EXPECT_EQ(Display_MouseGetX(), 10);
    EXPECT_EQ(Display_MouseGetY(), 20);

    g_bWindowHasFocus = true;
    Display_MouseSet(100, 50);
    EXPECT_EQ(Display_MouseGetX(), 100);
    EXPECT_EQ(Display_MouseGetY(), 50);
    GR_Window_WarpPointer(30, 40);
    // The two calls use different origins: Display_MouseSet counts from the corner of the screen,
    // WarpPointer from the corner of the window. For a window at 160,140 a warp to 30,40 puts the
    // pointer at 190,180 on the screen.
    EXPECT_EQ(Display_MouseGetX(), GR_Window_GetX() + 30);
    EXPECT_EQ(Display_MouseGetY(), GR_Window_GetY() + 40);
    g_bWindowHasFocus = focus;
}

TEST_F(X11WindowTest, TheFixedAnswersAndTheRecordedLimits) {
    EXPECT_TRUE(GR_Window_GetShowBorder());
    EXPECT_EQ(GR_Window_GetBorderlessFullscreen(), 0);
    EXPECT_EQ(GR_Window_GetVisibleRects(), 0);
    // Without a window the pointer answers 0 and nothing is attempted.
    EXPECT_EQ(Display_MouseGetX(), 0);
    // There is no display connection yet, so these three calls must return without making an X
    // request.
    Display_MouseSet(5, 5);
    GR_Window_Minimise();
    GR_Window_Restore();

    Create(320, 200, 0, "Limits Game");
    // The limits lie on both sides of the window's 320 by 200, so hints that wrongly used them
    // would differ from the size expected below.
    GR_Window_SetMinWidth(100);
    GR_Window_SetMaxWidth(900);
    GR_Window_SetMinHeight(50);
    GR_Window_SetMaxHeight(700);
    EXPECT_EQ(g_WindowControl.minWidth, 100);
    EXPECT_EQ(g_WindowControl.maxWidth, 900);
    EXPECT_EQ(g_WindowControl.minHeight, 50);
    EXPECT_EQ(g_WindowControl.maxHeight, 700);
    XSync(g_X11.display, False);
    // Recorded only: the hints keep the window's own size.
    std::string hints = Run("xprop -id " + WindowId(g_X11.window) + " WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 320 by 200"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 320 by 200"), std::string::npos) << hints;
}
