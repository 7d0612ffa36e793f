/*
 * Keeps a pool of opened views of one file so that several threads can read at once. The
 * constructor opens the file once and puts that view in the idle pool. lease takes an idle copy or
 * opens another, and the Lease hands it back when destroyed. close marks the file closed and drops
 * the idle copies and the first view. Copies leased at that moment are dropped when they come
 * back, because giveBack keeps them only while the file is open. Each copy caches the images it
 * has selected, keyed by selector.
 */
#include "OpenFile.h"

#include <dravik/Error.h>
#include <dravik/LodImageView.h>
#include <dravik/MultiImageView.h>
#include <dravik/Providers.h>

#include <fmt/format.h>

namespace quenza::python {

// When the root view is not of the kind the selector asks for, the switch breaks and the generic
// "no image there" error is thrown.
std::shared_ptr<dravik::ImageView> selectImage(const std::shared_ptr<dravik::View>& root, const Selector& selector)
{
    switch (selector.kind) {
    case Selector::Kind::WHOLE:
        if (auto image = dravik::ImageViewProvider::toImage(root)) {
            return image;
        }
        break;
    case Selector::Kind::FRAME:
        if (auto multi = dravik::MultiImageViewProvider::toMultiImage(root)) {
            // A negative index is rejected before the cast, which would otherwise turn it into a
            // huge unsigned value.
            if (selector.index >= 0 && static_cast<uint64_t>(selector.index) < multi->frameCount()) {
                return multi->frame(static_cast<uint64_t>(selector.index));
            }
            throw dravik::InvalidArgument(
                fmt::format("Frame {} of a sequence of {} frames", selector.index, multi->frameCount()));
        }
        break;
    case Selector::Kind::LEVEL:
        if (auto lod = dravik::LodImageViewProvider::toLod(root)) {
            const auto range = lod->levelRange();
            if (selector.index >= range[0] && selector.index <= range[1]) {
                return lod->resolution(selector.index);
            }
            throw dravik::InvalidArgument(
                fmt::format("Level {} of a pyramid of levels {} to {}", selector.index, range[0], range[1]));
        }
        break;
    }
    throw dravik::Error("The file holds no image there");
}

OpenFile::OpenFile(std::shared_ptr<const host::PluginRegistry> registry, std::string path, std::string format)
    : m_registry(std::move(registry))
    , m_path(std::move(path))
{
    auto opened = m_registry->open(m_path, format);
    m_format = opened.format;
    m_pluginName = opened.library->descriptor().name();
    m_first = opened.view;
    // The first view also serves as the first idle copy, which is why m_copies starts at 1.
    m_idle.push_back(std::make_shared<Copy>(Copy{opened.view, {}}));
    m_copies = 1;
}

std::shared_ptr<dravik::View> OpenFile::first() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (m_closed) {
        throw dravik::InvalidArgument(fmt::format("I/O operation on closed file {}", m_path));
    }
    return m_first;
}

bool OpenFile::closed() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_closed;
}

void OpenFile::close()
{
    // The views are moved out under the lock and destroyed when these locals go out of scope,
    // after the lock is released.
    std::vector<std::shared_ptr<Copy>> idle;
    std::shared_ptr<dravik::View> first;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_closed = true;
        idle.swap(m_idle);
        first.swap(m_first);
    }
    // The views close their files here, outside the lock.
}

size_t OpenFile::copies() const
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_copies;
}

std::shared_ptr<OpenFile::Copy> OpenFile::take()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (m_closed) {
            throw dravik::InvalidArgument(fmt::format("I/O operation on closed file {}", m_path));
        }
        if (!m_idle.empty()) {
            auto copy = std::move(m_idle.back());
            m_idle.pop_back();
            return copy;
        }
        // The new copy is counted before it is opened so copies() includes it during the open. It
        // is counted down again if the open throws.
        ++m_copies;
    }
    // Opening reads the header: done outside the lock, while other threads read.
    try {
        auto opened = m_registry->open(m_path, m_format);
        return std::make_shared<Copy>(Copy{opened.view, {}});
    } catch (...) {
        const std::lock_guard<std::mutex> lock(m_lock);
        --m_copies;
        throw;
    }
}

void OpenFile::giveBack(std::shared_ptr<Copy> copy)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    if (!m_closed) {
        m_idle.push_back(std::move(copy));
    }
}

// The Lease holds the OpenFile itself, so the file outlives every copy it has lent out.
OpenFile::Lease OpenFile::lease(const std::shared_ptr<OpenFile>& file)
{
    return Lease(file, file->take());
}

OpenFile::Lease::Lease(std::shared_ptr<OpenFile> file, std::shared_ptr<Copy> copy)
    : m_file(std::move(file))
    , m_copy(std::move(copy))
{
}

OpenFile::Lease::~Lease()
{
    m_file->giveBack(std::move(m_copy));
}

std::shared_ptr<dravik::ImageView> OpenFile::Lease::image(const Selector& selector) const
{
    // operator[] inserts an empty entry on first use. If selectImage throws, the entry stays empty
    // and the selection is tried again on the next call.
    auto& cached = m_copy->images[selector];
    if (!cached) {
        cached = selectImage(m_copy->view, selector);
    }
    return cached;
}

} // namespace quenza::python
