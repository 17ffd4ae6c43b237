#include "fuzz/GameDataFuzzInput.h"

#include <cstdlib>
#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Exception.h"
#include "Files/Code/GameImage.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Option/GameOptions.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Runner/GameData.h"
#include "Files/Script/Script_Main.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayer.h"

bool GameDataFuzz_OneInput(const uint8_t* data, size_t size, std::string* error) {
    if (size > 0x7FFFFFF0) return false;
    // The passes write into the image (reference chains, texture-page entries): a private copy.
    auto* image = static_cast<uint8_t*>(std::malloc(size + 1));
    if (size > 0) memcpy(image, data, size);
    // The backgrounds and the particle assets are read from the lists the chunk pass kept, as the
    // runner does after it.
    // A loader may raise a script error (the audio library's refusal of a sound the table names): the
    // runner's top-level guard reports it and ends with status 1, so here it is a failed load.
    bool loaded = false;
    bool raised = false;
    try {
        loaded = GameData_LoadHeaderPass(image, uint32_t(size)) && GameData_ProcessChunks(image, uint32_t(size)) &&
                 BGND_Load() && PSEM_Load() && PSYS_Load();
    } catch (QxMVLException& e) {
        RValue_Destroy(&e.m_value);
        raised = true;
    }
    if (!loaded && error != nullptr) *error = raised ? "a script error ended the load" : GameData_GetError();
    if (loaded) {
        // Each code record's words go through the decoders that qxvm's loader and the first call run
        // after the stack check, which take the instruction starts it kept; their verdicts are
        // the code's own business here.
        for (int32_t i = 0; i < GameData_CodeCount(); ++i) {
            int32_t length = 0;
            uint32_t* code = GameData_GetCodeBytecode(i, &length);
            if (code == nullptr) continue;
            char message[256];
            VM_ValidateCode(code, length, 0, VMCodeLimits{GameData_StringCount(), 100000, -1, -1}, message,
                            int32_t(sizeof message));
            VMBuffer buffer(code, length, 0, 0);
            buffer.PrepareHandlers();
        }
        // Each tile map's cells are decoded in place, as the tile map builtins do on a room asset.
        for (int32_t r = 0; r < g_Rooms.count; ++r) {
            CRoom* room = g_Rooms.slots[r];
            if (room == nullptr) continue;
            for (CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
                for (CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext)
                    if (e->m_type == LayerElementKind_Tilemap) Tilemap_EnsureDecoded(static_cast<CLayerTilemapElement*>(e));
        }
    }
    UILayer_FreeAll(); // before the node registry, which holds the layers' nodes
    FlexPanel_FreeAll();
    Background_FreeAll();
    ParticleTypes_Reset(); // the templates' types, with the asset tables
    GameData_Free();
    GameOptions_Reset();
    Script_Init();
    Function_FreeAll();
    Code_Variable_Init(0, 0, 0);
    std::free(image);
    return loaded;
}
