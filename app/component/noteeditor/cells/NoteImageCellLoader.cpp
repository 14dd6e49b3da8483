/*
 * Gives a cell its picture at once when the pipeline has it cached, and otherwise starts a task
 * whose callback fills the cell later. The tasks are kept so that cancelAll, which the destructor
 * runs too, can stop them.
 */
#include "app/component/noteeditor/cells/NoteImageCellLoader.h"

#include "app/component/noteeditor/cache/NoteImagePipeline.h"

namespace lv {

NoteImageCellLoader::NoteImageCellLoader(NoteImagePipeline& pipeline) : pipeline_(pipeline) {}

NoteImageCellLoader::~NoteImageCellLoader() {
    cancelAll();
}

bool NoteImageCellLoader::load(const std::shared_ptr<ImageAttachmentCell>& cell,
                               std::function<void()> changed) {
    if (!cell->url) {
        // With no URL there is nothing to wait for: the placeholder is final, so this returns true
        // and `changed` does not run.
        cell->setLoadedImage(ImageAttachmentCell::invalidImage());
        return true;
    }
    const NoteImageRequest request = NoteImageRequest::inNote(*cell->url);
    if (const auto cached = pipeline_.cachedImage(request)) {
        cell->setLoadedImage(cached->image, cached->userInfo);
        return true;
    }
    // Held weakly, so a pending load does not keep a removed cell alive.
    std::weak_ptr<ImageAttachmentCell> weak = cell;
    // Finished tasks are few and small; they go with the next cancel.
    tasks_.push_back(pipeline_.loadImage(request, [weak, changed](const NoteImagePipeline::Result& result) {
        const auto cell = weak.lock();
        if (!cell)
            return;
        if (const auto* container = std::get_if<NoteImageContainer>(&result))
            cell->setLoadedImage(container->image, container->userInfo);
        else
            cell->setLoadedImage(ImageAttachmentCell::invalidImage());
        // Runs after a failure too, as the placeholder also has to be laid out.
        if (changed)
            changed();
    }));
    return false;
}

void NoteImageCellLoader::cancelAll() {
    for (const auto& task : tasks_)
        task->cancel();
    tasks_.clear();
}

} // namespace lv
