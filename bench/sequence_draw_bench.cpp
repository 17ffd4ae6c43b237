// Sequence elements drawn through the runtime's batcher with a null draw seam (the batch is filled and
// flushed, nothing reaches OpenGL, native textures are bare records): 200 sequence elements, each
// playing a looping sequence of 10 graphic tracks that show a 16 x 16 sprite at their own place, are
// evaluated (one step) and drawn with Layer_DrawSequence; items = sprites drawn.
//
// Its peer in the same run, BM_SequenceDraw_SpritesOnly, does the same evaluation and then draws the
// same sprites with CSprite::Draw in a straight loop over the nodes, setting the same world matrices
// (node matrix x element placement): the ratio is what the track walk, the key search, the path and the
// colour and frame rules cost over the plain draws.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Base/Matrix.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Sequence/Sequence_Draw.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_EvalNode.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Tracks.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "support/NullBatch.h"

namespace {

constexpr int32_t kElements = 200;
constexpr int32_t kTracks = 10;
const float kView[4] = {0.0f, 0.0f, 1920.0f, 1080.0f};

struct SequenceDrawFixture {
    SequenceDrawFixture() {
        Sequence_Shutdown();
        GR_Texture_ClearTable();
        g_SpriteCullEnabled = false;
        const int32_t texture = GR_Texture_WrapNative(new GLTexture(), 16, 16);
        const int16_t fields[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(texture)};
        std::memcpy(entry, fields, sizeof entry);
        spriteIndex = Sprite_AddEmpty();
        sprite = Sprite_Get(spriteIndex);
        sprite->m_width = sprite->m_height = 16;
        sprite->m_frameCount = 1;
        sprite->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
        sprite->m_ownsFrameArray = true;
        sprite->m_ppFrames[0] = entry;
        sprite->ComputeRadius();

        CSequence* sequence = Sequence_Add();
        sequence->m_length = 600.0f;
        sequence->m_playbackMode = SEQUENCE_PLAYBACK_LOOP;
        sequence->m_playbackSpeed = 1.0f;
        sequence->m_playbackSpeedType = PLAYBACK_SPEED_PER_GAME_FRAME;
        for (int32_t t = 0; t < kTracks; ++t) {
            auto* track = static_cast<CSequenceGraphicTrack*>(SequenceTrack_Create(TRACK_GRAPHIC));
            KeyChannelMap<CGraphicTrackKey*>* map = KeyChannelMap_Create<CGraphicTrackKey*>();
            auto* key = new CGraphicTrackKey();
            key->m_channel = 0;
            key->m_spriteIndex = spriteIndex;
            map->Insert(0, key);
            KeyframeStore_AddKeyframe(track->Keys(), false, false, map, 0.0f, 600.0f);
            sequence->InsertTrack(track);
        }
        elements.resize(kElements);
        for (int32_t i = 0; i < kElements; ++i) {
            CSequenceInstance* instance = SequenceInstance_Create();
            instance->m_sequenceIndex = sequence->m_index;
            CLayerSequenceElement& e = elements[size_t(i)];
            e.m_type = LayerElementKind_Sequence;
            e.m_id = i;
            e.m_instanceIndex = instance->m_index;
            e.m_x = float(i % 20) * 90.0f;
            e.m_y = float(i / 20) * 100.0f;
            e.m_changed = SEQUENCE_ELEMENT_CHANGED_POSITION;
        }
        Step();
    }
    ~SequenceDrawFixture() {
        Sequence_Shutdown();
        Sprite_ResetTable();
        GR_Texture_FreeAll();
    }
    void Step() {
        for (CLayerSequenceElement& e : elements) Sequence_UpdateElement(&g_SequenceManager, &e, false);
    }

    NullBatch batch;
    uint8_t entry[22];
    int32_t spriteIndex = -1;
    CSprite* sprite = nullptr;
    std::vector<CLayerSequenceElement> elements;
};

void BM_SequenceDraw(benchmark::State& state) {
    SequenceDrawFixture f;
    int64_t sprites = 0;
    for (auto _ : state) {
        f.Step();
        for (CLayerSequenceElement& e : f.elements) Layer_DrawSequence(kView, nullptr, &e);
        Graphics::FlushBatch();
        sprites += int64_t(kElements) * kTracks;
    }
    state.SetItemsProcessed(sprites);
}
BENCHMARK(BM_SequenceDraw);

void BM_SequenceDraw_SpritesOnly(benchmark::State& state) {
    SequenceDrawFixture f;
    int64_t sprites = 0;
    const float x = float(f.sprite->m_xOrigin), y = float(f.sprite->m_yOrigin);
    for (auto _ : state) {
        f.Step();
        for (CLayerSequenceElement& e : f.elements) {
            const CSequenceInstance* instance = SequenceInstance_Get(e.m_instanceIndex);
            float placement[16], world[16];
            TrackEvalNode_SetMatrix(placement, e.m_x, e.m_y, e.m_xscale, e.m_yscale, e.m_angle, 0.0f, 0.0f);
            for (const TrackEvalNode* node = instance->m_pEvalRoot; node != nullptr; node = node->m_pNext) {
                Matrix_Multiply(world, node->m_matrix, placement);
                Graphics::SetMatrix(MATRIX_WORLD, world);
                f.sprite->Draw(0xFFFFFF, 0.0f, x, y, 1.0f, 1.0f, 0.0f, 1.0f);
            }
        }
        Graphics::FlushBatch();
        sprites += int64_t(kElements) * kTracks;
    }
    state.SetItemsProcessed(sprites);
}
BENCHMARK(BM_SequenceDraw_SpritesOnly);

} // namespace
