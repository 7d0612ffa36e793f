#pragma once

#include <dravik/View.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace quenza::host {

/// Told how much each read took from a view: bytes of images, cells of tables.
using ReadCounter = std::function<void(uint64_t)>;

/// What reading all of `view` amounts to: the bytes of an image or of every frame of a
/// sequence, the cells of a table (0 for any other view).
uint64_t readAmount(dravik::View& view);

/// `view` behind a pass-through view that tells `counter` what each read takes from it,
/// so that a writer reports progress without knowing about it. Images, sequences of
/// images and tables are wrapped; the wrapper only reads (no write, no memory access),
/// and hands out the extensions of the view it wraps. Any other view comes back as it is.
/// The counter may be called from the writer's threads.
std::shared_ptr<dravik::View> countReads(std::shared_ptr<dravik::View> view, ReadCounter counter);

} // namespace quenza::host
