// The asynchronous skeleton load of a texture-load manager request: both texts are read (the save
// area at once, the bundle through its reader), a parse job lists the atlas pages in the request, the
// manager reads (and, prefetching, decodes) the page files, and the main thread gives each page its
// texture. Jobs find the request by id under the manager's lock.
#include <cstring>

#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Base/Console.h"
#include "Files/Value/Code_String.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/IO/LoadSave.h"
#include "Files/Runner/Runner.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

namespace {

// The user pointer of a text read. It names the request by id and not by address, so a request
// that has gone by the time the bytes arrive is not found instead of being reached through an old
// pointer.
struct TextRead {
    int64_t id;
    bool atlas; // else the JSON text
};

// Runs inside TextureLoad_WithSpriteRequest. The request gets its own copy with a NUL added: 10
// bytes read take an 11-byte block, while the stored size stays 10. The caller keeps data.
void StoreText(SpriteLoadRequest* r, bool atlas, const uint8_t* data, int32_t size) {
    if (data != nullptr && size > 0) {
        auto* copy = static_cast<char*>(QX_MALLOC(uint64_t(size) + 1));
        std::memcpy(copy, data, size_t(size));
        copy[size] = '\0';
        QX_FREE((atlas ? r->atlasText : r->jsonText).exchange(copy));
        (atlas ? r->atlasSize : r->jsonSize).exchange(size);
    }
    // Counted down for a failed or empty read as well, because ParseJob waits for 0; the missing
    // text then shows as a pointer that was not set.
    r->pending.fetch_sub(1);
}

void TextReadDone(const uint8_t* data, int32_t size, void* user) {
    const auto* read = static_cast<const TextRead*>(user);
    TextureLoad_WithSpriteRequest(read->id,
                                  [&](SpriteLoadRequest* r) { StoreText(r, read->atlas, data, size); });
}

// Owns the heap copy of the id in user: it passes to the next run when the job queues itself
// again, and is deleted when no further run follows. A request that is gone leaves again false, so
// the job ends there.
void ParseJob(void* user) {
    auto* id = static_cast<int64_t*>(user);
    bool again = false;
    TextureLoad_WithSpriteRequest(*id, [&](SpriteLoadRequest* r) {
        // A text is still being read. The job is queued again after the callback returns, rather
        // than waiting here with the request held.
        if (r->pending.load() > 0) {
            again = true;
            return;
        }
        char* atlas = r->atlasText.load();
        char* json = r->jsonText.load();
        auto* d = static_cast<SkeletonSpriteData*>(r->skeletonData);
        if (atlas == nullptr || json == nullptr) {
            r->state.exchange(13);
        } else if (d == nullptr) {
            r->state.exchange(12);
        } else {
            SkeletonSprite_NoteNulCutNames(atlas, r->atlasSize.load());
            // r goes in as the atlas's renderer object; SkeletonSprite_FinishAsyncPages later
            // compares it to know that the atlas came from this request.
            SkeletonSprite_ParseTexts(d, json, r->jsonSize.load(), atlas, r->atlasSize.load(),
                                      r->atlasDirectory, r);
            // The notes belong to the thread, so they are replaced with none before this thread
            // reads another atlas.
            SkeletonSprite_NoteNulCutNames("", 0);
            if (d->data != nullptr) {
                r->state.exchange(2);
            } else {
                g_MainConsole->Output("Error: %s\n", g_SkeletonLastError);
                r->state.exchange(13);
            }
        }
    });
    if (again && g_pJobManager != nullptr &&
        g_pJobManager->AddJob(ParseJob, nullptr, id, -1, nullptr, 0, false) >= 0)
        return;
    delete id;
}

} // namespace

// False only when no request has this id. Later failures are reported through the request's state,
// so the result is true even if no parse job could be added.
bool SkeletonSprite_StartAsyncLoad(SkeletonSpriteData* /*d*/, const std::string& directory,
                                   const std::string& base, int64_t requestId) {
    bool found = TextureLoad_WithSpriteRequest(requestId, [&](SpriteLoadRequest* r) {
        QX_FREE(r->atlasDirectory);
        r->atlasDirectory = QxStrDup(directory.c_str());
        // One count for each text, set before either read starts: each TextReadDone takes one off,
        // and ParseJob goes on at 0.
        r->pending.store(2);
    });
    if (!found) return false;
    for (bool atlas : {true, false}) {
        const std::string name = directory + base + (atlas ? ".atlas" : ".json");
        TextRead read{requestId, atlas};
        if (LoadSave_SaveFileExists(name.c_str())) {
            int32_t size = 0;
            uint8_t* data = LoadSave_ReadSaveFile(name.c_str(), &size);
            TextReadDone(data, data != nullptr ? size : 0, &read);
            QX_FREE(data);
        } else if (!LoadSave_BundleFileExists(name.c_str()) ||
                   !LoadSave_ReadBundleFileCallback(name.c_str(), TextReadDone, &read)) {
            // In neither place: counted as read, so the parse job ends the request instead of waiting.
            TextReadDone(nullptr, 0, &read);
        }
    }
    auto* id = new int64_t(requestId);
    if (g_pJobManager == nullptr || g_pJobManager->AddJob(ParseJob, nullptr, id, -1, nullptr, 0, false) < 0) {
        delete id;
        TextureLoad_WithSpriteRequest(requestId, [](SpriteLoadRequest* r) { r->state.exchange(13); });
    }
    return true;
}

void SkeletonSprite_FinishAsyncPages(SpriteLoadRequest* r) {
    auto* d = r != nullptr ? static_cast<SkeletonSpriteData*>(r->skeletonData) : nullptr;
    // The renderer object is cleared at the end, so a second call for the same request stops here.
    if (d == nullptr || d->atlas == nullptr || d->atlas->rendererObject != r) return;
    const int32_t n = r->pageData != nullptr ? r->pageCount.load() : 0;
    for (int32_t i = 0; i < n; ++i) {
        SkAtlasPage* page = r->pages[i];
        if (page == nullptr || r->pageData[i] == nullptr) continue;
        // The texture takes the file's block.
        const int32_t texture = GR_Texture_CreateFromImageData(r->pageData[i], r->pageSizes[i]);
        // Cleared before the result is tested, so the request no longer points at the handed-over
        // block even when no texture was made.
        r->pageData[i] = nullptr;
        if (texture < 0) continue;
        page->rendererObject = new SkeletonPageTexture{nullptr, texture, false};
        if (r->prefetch && r->pagePixels[i] != nullptr) {
            // Four bytes a pixel, multiplied in 64 bits: a 512 x 256 page gives 524288.
            const uint64_t bytes = uint64_t(r->pageWidths[i]) * uint64_t(r->pageHeights[i]) * 4;
            GR_Texture_CopyPixels(texture, r->pagePixels[i], uint32_t(bytes), 6);
        }
    }
    d->atlas->rendererObject = nullptr;
}
