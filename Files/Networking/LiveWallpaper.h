// The live-wallpaper link: with -wallpaper the runner keeps a TCP connection to a wallpaper host on
// this machine and exchanges JSON messages with it, each a 32-bit little-endian length followed by
// that many bytes of UTF-8 JSON text. The NetworkManager reconnects and pings once per period and
// reads and dispatches what arrived once per step, after the particle phase.
//
// The host is a local process, but still outside input: a frame may arrive split over several steps
// and is put together, a frame longer than kWallpaperMaxFrame disconnects, a message that is not JSON
// or not an object is printed and dropped (never raised), and a step reads at most
// kWallpaperMaxStepRead bytes, so a flooding peer cannot hold the step.
//
// Wallpaper configuration is not available on this platform: the builtins and variables only print a
// notice, and no configuration, subscription value or stored text is ever created, so the messages
// that would act on them change nothing and send nothing. Main thread only.
#pragma once

#include <cstdint>
#include <string>

class CInstance;
class qxSocket;
struct RValue;

constexpr int32_t kWallpaperPort = 38183;
constexpr int32_t kWallpaperBufferSize = 65536;
constexpr int64_t kWallpaperPingPeriod = 10000000; // microseconds
constexpr uint32_t kWallpaperMaxFrame = 1u << 20;
// One step reads at most one largest frame with its length word.
constexpr int32_t kWallpaperMaxStepRead = int32_t(kWallpaperMaxFrame) + 4;

class NetworkManager {
public:
    NetworkManager() = default;
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // Nothing while connected. Otherwise a TCP socket with a receive buffer of bufferSize bytes,
    // connected with the layer's asynchronous connect switched on for the call; a failure prints the
    // error and leaves the manager disconnected.
    void Connect();
    // Destroys the socket.
    void Disconnect();
    // Sends one frame of the text whole (waiting for room up to the socket's write time-out): the bytes
    // sent, or -1 when disconnected or the frame did not go whole (printed).
    int32_t Send(const char* text, int32_t length);
    // When a period has passed since the last ping: connects when needed and pings; a failed ping
    // disconnects.
    void Ping();
    // The per-step work: the ping, then every whole frame waiting is dispatched in order; the bytes
    // of an unfinished last frame are kept in pending until later steps bring the rest.
    void Process();
    // One message's text: parsed and acted on by its "type".
    void Dispatch(const char* text);

    qxSocket* socket = nullptr; // owned; null while disconnected
    int32_t bufferSize = kWallpaperBufferSize;
    int64_t lastPing = 0; // runner clock, microseconds
    std::string host = "127.0.0.1";
    int32_t port = kWallpaperPort;
    int64_t pingPeriod = kWallpaperPingPeriod;
    // The bytes of a frame not yet whole (its length word already checked against kWallpaperMaxFrame
    // once complete); emptied when the connection goes.
    std::string pending;
};

// Start-up in live-wallpaper mode: the process's one manager, made (and connected) once.
void NetworkManager_CreateGlobal();
// A new manager with the defaults, connected; the caller owns it.
NetworkManager* NetworkManager_Create();
// The global manager, or null outside live-wallpaper mode.
NetworkManager* NetworkManager_Get();

// Registers the builtins wallpaper_set_config and wallpaper_set_subscriptions (one argument each).
void Wallpaper_Functions_Register();
// Both print "LiveWallpaper is not supported on the current platform!" and return undefined.
void F_WallpaperSetConfig(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_WallpaperSetSubscriptions(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Registers the read-only builtin variables wallpaper_config and wallpaper_subscription_data.
void Wallpaper_Variables_Register();

// Their getters: print "LiveWallpaper is not supported on the current platform!" and leave the value unset.
bool GV_WallpaperConfig(CInstance* self, int32_t arrayIndex, RValue* out);
bool GV_WallpaperSubscriptionData(CInstance* self, int32_t arrayIndex, RValue* out);

// ---- configuration values (none exists on this platform; these serve a platform that has them) ----
// out becomes a new empty struct.
void Wallpaper_NewStruct(RValue* out);
// out becomes the nested structs a configuration definition describes: an array of objects with
// "type", "name" and "value", where a "section" holds a "children" array of such objects. Raises for
// a section without a children array, a member that is not an object, or a value that is not a
// number, string, int32, int64 or bool.
void Wallpaper_ConfigFromDefinition(RValue* out, RValue* definition);
// Parses the text of a configuration update into out: false (printed) when it is not JSON or not an
// object.
bool Wallpaper_ParseConfigUpdate(const char* text, RValue* out);
// Parses the text of subscription data into out: false (printed) when it is not JSON.
bool Wallpaper_ParseSubscriptionData(const char* text, RValue* out);
// Copies the update's members onto the members of the same name the target struct has, section
// into section; nothing unless both are structs.
void Wallpaper_ApplyUpdate(RValue* target, const RValue* update);
