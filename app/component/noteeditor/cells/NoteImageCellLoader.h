#pragma once

#include "app/component/noteeditor/text/ImageAttachmentCell.h"

#include <functional>
#include <memory>
#include <vector>

namespace lv {

class NoteImagePipeline;
class NoteLoadTask;

// Where the note view meets the image pipeline: fills image cells with their
// images in the form the note text shows them (NoteImageRequest::inNote), the
// placeholder when loading fails. Main thread only.
class NoteImageCellLoader {
public:
    explicit NoteImageCellLoader(NoteImagePipeline& pipeline);
    ~NoteImageCellLoader();

    // True when the image was in memory and the cell has it now. Otherwise it
    // is loaded, and `changed` runs once the cell has its image (the view then
    // lays out and redraws the cell's characters) unless the cell is gone.
    bool load(const std::shared_ptr<ImageAttachmentCell>& cell, std::function<void()> changed);
    // Loads under way are dropped (a new note, a closing view).
    void cancelAll();

private:
    NoteImagePipeline& pipeline_;
    std::vector<std::shared_ptr<NoteLoadTask>> tasks_;
};

} // namespace lv
