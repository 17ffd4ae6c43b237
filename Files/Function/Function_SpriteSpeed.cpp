/*
 * Script builtins that work on the shared sprite table g_Sprites. Those that read or change a
 * sprite's speed or nine-slice settings resolve argument 0 through SpeedSprite and return early
 * when it gives null. The getters store a default in result before that lookup, so an early return
 * still leaves a defined value. Nine-slice settings pass to and from scripts as object values that
 * point at a CNineSliceData.
 */
#include "Files/Function/Function_SpriteSpeed.h"

#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

// The sprite of argument 0; null, after the console line, when there is none.
CSprite* SpeedSprite(const RValue* args) {
    const int32_t index = SpriteArgument_Index(args, 0);
    CSprite* sprite = Sprite_Get(index);
    if (sprite == nullptr) g_MainConsole->Output("Sprite id %d not found\n", index);
    return sprite;
}

void SetNineSliceResult(RValue& result, CNineSliceData* settings) {
    // Releases the old value first; once pObj is overwritten it could no longer be reached.
    RValue_Destroy(&result);
    result.pObj = settings;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

} // namespace

int32_t SpriteArgument_Index(const RValue* args, int32_t i) {
    const int32_t index = QxGetRefBounded(args, i, REFTYPE_SPRITE, g_Sprites.count,
                                          reinterpret_cast<void* const*>(g_Sprites.items), false, false);
    // With 10 sprites and argument 25, the bounded read gives -1 and this one gives 25, the number
    // SpeedSprite then prints.
    return index != -1 ? index : QxGetRefIndex(args, i, REFTYPE_SPRITE, true);
}

void F_SpriteSetSpeed(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CSprite* sprite = SpeedSprite(args);
    if (sprite == nullptr) return;
    // Both arguments are converted before any field is written, so a conversion that does not
    // return leaves the sprite unchanged.
    const float speed = QxGetFloat(args, 1);
    const int32_t type = QxGetInt32(args, 2);
    sprite->m_playbackSpeed = speed;
    sprite->m_playbackSpeedType = type;
    if (sprite->m_pSequence != nullptr) {
        sprite->m_pSequence->m_playbackSpeed = speed;
        sprite->m_pSequence->m_playbackSpeedType = type;
    }
}

void F_SpriteGetSpeed(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (const CSprite* sprite = SpeedSprite(args))
        RValue_SetReal(&result, double(sprite->GetPlaybackSpeed()));
}

void F_SpriteGetSpeedType(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, -1.0);
    if (const CSprite* sprite = SpeedSprite(args))
        RValue_SetReal(&result, double(sprite->GetPlaybackSpeedType()));
}

void F_SpriteGetNineSlice(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, -1.0);
    // Stops after the error even when a handler goes on: the arguments it would read were not passed.
    if (argc != 1) {
        QxError("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    CSprite* sprite = SpeedSprite(args);
    if (sprite == nullptr) return;
    // Reading attaches fresh settings to a sprite that has none, so the script gets the object the
    // sprite itself holds and a later call finds it already there.
    if (sprite->m_pNineSlice == nullptr) sprite->SetNineSlice(new CNineSliceData());
    SetNineSliceResult(result, sprite->m_pNineSlice);
}

void F_SpriteSetNineSlice(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // No path below changes this, so the result is -1 after a successful call too.
    RValue_SetReal(&result, -1.0);
    if (argc != 2) {
        QxError("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    CSprite* sprite = SpeedSprite(args);
    if (sprite == nullptr) return;
    // Among non-object values only -1 is accepted, and it detaches the settings; 5, for example,
    // falls through to the console line.
    if (RValue_Kind(&args[1]) != VALUE_OBJECT) {
        if (QxGetInt32(args, 1) == -1) {
            sprite->SetNineSlice(nullptr);
            return;
        }
    } else if (args[1].pObj != nullptr && args[1].pObj->m_objectKind == OBJECT_KIND_NINESLICE) {
        // The static_cast relies on the m_objectKind test just above.
        sprite->SetNineSlice(static_cast<CNineSliceData*>(args[1].pObj));
        return;
    }
    g_MainConsole->Output(
        "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

void F_SpriteNineSliceCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The new settings belong to no sprite until F_SpriteSetNineSlice attaches them.
    SetNineSliceResult(result, new CNineSliceData());
}

void F_SpriteGetTPE(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    // Called only for its error reports; the index is dropped and the result stays 0.
    QxGetRefBounded(args, 0, REFTYPE_SPRITE, g_Sprites.count, reinterpret_cast<void* const*>(g_Sprites.items),
                    false, false);
    if (RValue_Kind(&args[1]) != VALUE_REAL) QxError("%s argument %d should be a Real!", "sprite_get_tpe", 1);
}
