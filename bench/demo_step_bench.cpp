// The bundled demo's step costs: demo/game.qxs assembled with qxgame and run headless by qxvm's
// harness for 600 frames (ten seconds of play) with nobody at the keys: the game object's step and
// its coin spawning every 120 frames (random cells, place_free, place_meeting, instance_create_layer),
// the player's step (eight keyboard_check calls, clamps, its ten-frame report formatted with
// string()), the enemy walking its path, the collision events, and the frame's collection. Nothing
// is drawn. Items = frames; the load before each run and the unload after it are not timed.
//
// Its peer, BM_DemoSteps_Lua, is the same game written by hand in Lua 5.4 (embedded, support/LuaTwin.h):
// the same instances, boxes, path, spawn rule and report, so the ratio is what the runtime's
// instances, events and builtins cost over a plain script doing the same work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Value/Error.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "support/BenchMain.h"
#include "support/LuaTwin.h"

namespace {

constexpr int32_t kFrames = 600;

// The demo assembled once: its source as the tree holds it (the texture page outside the game data,
// which a headless run never reads).
const std::vector<uint8_t>& DemoImage(std::string* error) {
    static std::vector<uint8_t> image;
    static std::string problem;
    if (image.empty() && problem.empty()) {
        std::vector<uint8_t> source;
        qxgame::Image assembled;
        if (!qxgame::ReadFile(QX_DEMO_SOURCE, &source, &problem)) {
        } else if (!qxgame::Assemble(std::string(source.begin(), source.end()), &assembled, &problem)) {
        } else {
            image = assembled.game;
        }
    }
    *error = problem;
    return image;
}

void BM_DemoSteps(benchmark::State& state) {
    std::string error;
    const std::vector<uint8_t>& image = DemoImage(&error);
    if (image.empty()) {
        state.SkipWithError(("the demo does not assemble: " + error).c_str());
        return;
    }
    // The game's console lines (its start-up and its reports) are formatted but not printed.
    DummyConsole quiet;
    tagIConsole* console = g_MainConsole.Get();
    g_MainConsole.Set(&quiet);
    for (auto _ : state) {
        state.PauseTiming();
        // The loader links the image in place: each run loads a fresh copy.
        std::vector<uint8_t> copy = image;
        if (!qxvm::Load(copy.data(), uint32_t(copy.size()), nullptr, 0, &error)) {
            state.SkipWithError(("the demo does not load: " + error).c_str());
            break;
        }
        state.ResumeTiming();
        const int status = qxvm::Run(kFrames);
        state.PauseTiming();
        qxvm::Unload();
        state.ResumeTiming();
        if (status != 0) {
            state.SkipWithError("the demo ended with a non-zero status");
            break;
        }
    }
    g_MainConsole.Set(console);
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_DemoSteps)->Unit(benchmark::kMillisecond);

// The demo by hand: the function runs `frames` frames of a fresh round and returns the score.
const char* const kDemoLua = R"(
local function box(x, y, l, t, r, b) return {x = x, y = y, l = l, t = t, r = r, b = b} end
local function overlaps(a, ax, ay, b)
  return ax + a.l <= b.x + b.r and b.x + b.l <= ax + a.r and ay + a.t <= b.y + b.b and b.y + b.t <= ay + a.b
end
local path = {{576, 176}, {1104, 176}, {1104, 784}, {576, 784}}
local pathLength = 0
for i = 1, 4 do
  local a, b = path[i], path[i % 4 + 1]
  pathLength = pathLength + math.sqrt((b[1] - a[1]) ^ 2 + (b[2] - a[2]) ^ 2)
end
local function pathPoint(d)
  d = d % pathLength
  for i = 1, 4 do
    local a, b = path[i], path[i % 4 + 1]
    local n = math.sqrt((b[1] - a[1]) ^ 2 + (b[2] - a[2]) ^ 2)
    if d <= n then return a[1] + (b[1] - a[1]) * d / n, a[2] + (b[2] - a[2]) * d / n end
    d = d - n
  end
end
local keys = {}
local function keyboard_check(k) return keys[k] == true end
return function(frames)
  local score, lives, best, gameover = 0, 3, 0, false
  local player = box(96, 240, -10, -12, 9, 14)
  local enemy = box(576, 176, -12, -12, 11, 11)
  local travelled = 0
  local coinBox = {-6, -6, 5, 5}
  local coins = {}
  for _, c in ipairs({{224, 240}, {400, 112}, {592, 368}, {720, 176}, {912, 496}, {304, 688}, {1008, 720}}) do
    coins[#coins + 1] = box(c[1], c[2], -6, -6, 5, 5)
  end
  local walls = {}
  for _, w in ipairs({{448, 448}, {480, 448}, {512, 448}, {512, 480}, {512, 512}}) do
    walls[#walls + 1] = box(w[1], w[2], 0, 0, 31, 31)
  end
  local alarm, ticks, reported = 120, 0, ""
  local spd = 4
  local function placeFree(who, x, y)
    for _, w in ipairs(walls) do if overlaps(who, x, y, w) then return false end end
    return true
  end
  local function placeMeetingAny(who, x, y)
    if overlaps(who, x, y, player) or overlaps(who, x, y, enemy) then return true end
    for _, c in ipairs(coins) do if overlaps(who, x, y, c) then return true end end
    return not placeFree(who, x, y)
  end
  local probe = box(0, 0, coinBox[1], coinBox[2], coinBox[3], coinBox[4])
  for frame = 1, frames do
    -- the game object: its alarm, Escape, R
    alarm = alarm - 1
    if alarm == 0 then
      if #coins < 20 then
        for try = 1, 10 do
          local cx, cy = math.random(1, 38) * 32 + 16, math.random(1, 28) * 32 + 16
          if math.sqrt((cx - player.x) ^ 2 + (cy - player.y) ^ 2) > 128 and placeFree(probe, cx, cy) and
             not placeMeetingAny(probe, cx, cy) then
            coins[#coins + 1] = box(cx, cy, -6, -6, 5, 5)
            break
          end
        end
      end
      alarm = 120
    end
    if keyboard_check(27) then break end
    -- the player
    if not gameover then
      local r = (keyboard_check(39) or keyboard_check(68)) and 1 or 0
      local l = (keyboard_check(37) or keyboard_check(65)) and 1 or 0
      local d = (keyboard_check(40) or keyboard_check(83)) and 1 or 0
      local u = (keyboard_check(38) or keyboard_check(87)) and 1 or 0
      local dx, dy = (r - l) * spd, (d - u) * spd
      while dx ~= 0 and not placeFree(player, player.x + dx, player.y) do dx = dx - (dx > 0 and 1 or -1) end
      player.x = player.x + dx
      while dy ~= 0 and not placeFree(player, player.x, player.y + dy) do dy = dy - (dy > 0 and 1 or -1) end
      player.y = player.y + dy
      player.x = math.min(math.max(player.x, 16), 1280 - 16)
      player.y = math.min(math.max(player.y, 16), 960 - 16)
    end
    -- the enemy on its path
    travelled = travelled + 3
    enemy.x, enemy.y = pathPoint(travelled)
    -- collisions
    for i = #coins, 1, -1 do
      if overlaps(player, player.x, player.y, coins[i]) then
        score = score + 10
        table.remove(coins, i)
      end
    end
    if not gameover and overlaps(player, player.x, player.y, enemy) then
      lives = lives - 1
      player.x, player.y = 96, 240
      if lives <= 0 then gameover = true end
    end
    -- the report
    ticks = ticks + 1
    if ticks % 10 == 0 then
      local report = string.format("demo x=%d y=%d score=%d lives=%d best=%d", player.x, player.y, score, lives,
                                   best)
      if report ~= reported then reported = report end
    end
  end
  return score
end
)";

void BM_DemoSteps_Lua(benchmark::State& state) {
    LuaTwin twin{kDemoLua, kFrames};
    twin.functionArgument = kFrames;
    Lua_TimeTwin(state, twin);
}
BENCHMARK(BM_DemoSteps_Lua)->Unit(benchmark::kMillisecond);

} // namespace

// As qxvm's own start-up: errors on the console, never in a dialog; function and variable references
// bind to the builtins by name.
const BenchSetUp kDemoRuntime([] {
    Error_InstallPlatformOutput();
    g_bHeadless = true;
    InitMVLFunctions();
    Variable_BuiltIn_Init();
    Variable_Global_Init();
});
