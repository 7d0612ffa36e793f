#pragma once

#include <quenza/host/PluginRegistry.h>

#include <dravik/ImageView.h>
#include <dravik/View.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quenza::python {

/// Which image of an opened file an Image object stands for.
struct Selector {
    enum class Kind { WHOLE, FRAME, LEVEL } kind = Kind::WHOLE;
    int64_t index = 0;

    friend bool operator<(const Selector& a, const Selector& b)
    {
        return a.kind != b.kind ? a.kind < b.kind : a.index < b.index;
    }
};

/// A file opened by a plug-in, and the further copies of it that concurrent readers use.
///
/// A reader keeps one stream position for all its reads, so one opened copy serves one
/// thread at a time: a thread takes a copy, reads, and gives it back. When every copy is
/// busy the file is opened once more, so N threads reading at once hold at most N copies
/// and never wait for each other. close() drops the copies; a read in progress keeps its
/// copy until it ends.
class OpenFile {
public:
    OpenFile(std::shared_ptr<const host::PluginRegistry> registry, std::string path, std::string format);

    /// One opened copy, used by one thread at a time.
    struct Copy {
        std::shared_ptr<dravik::View> view;
        std::map<Selector, std::shared_ptr<dravik::ImageView>> images;
    };

    /// Gives a copy back to the pool when it goes out of scope.
    class Lease {
    public:
        Lease(std::shared_ptr<OpenFile> file, std::shared_ptr<Copy> copy);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        dravik::View& view() const { return *m_copy->view; }
        std::shared_ptr<dravik::View> viewPointer() const { return m_copy->view; }
        /// The image `selector` picks in this copy.
        std::shared_ptr<dravik::ImageView> image(const Selector& selector) const;

    private:
        std::shared_ptr<OpenFile> m_file;
        std::shared_ptr<Copy> m_copy;
    };

    /// A copy for the calling thread; throws dravik::Error once the file is closed.
    static Lease lease(const std::shared_ptr<OpenFile>& file);

    /// The copy opened first, for what does not change between copies (kind, shape,
    /// properties, metadata). Throws once the file is closed.
    std::shared_ptr<dravik::View> first() const;

    const std::string& path() const { return m_path; }
    /// The format the file was opened as ("KM", "DM"...).
    const std::string& format() const { return m_format; }
    const std::string& pluginName() const { return m_pluginName; }
    bool closed() const;
    void close();
    /// Copies opened so far, in the pool or in use.
    size_t copies() const;

private:
    std::shared_ptr<Copy> take();
    void giveBack(std::shared_ptr<Copy> copy);

    std::shared_ptr<const host::PluginRegistry> m_registry;
    std::string m_path;
    std::string m_format;
    std::string m_pluginName;
    mutable std::mutex m_lock;
    bool m_closed = false;
    std::shared_ptr<dravik::View> m_first;
    std::vector<std::shared_ptr<Copy>> m_idle;
    size_t m_copies = 0;
};

/// The image `selector` picks in `root`: the root itself, a frame or a level.
std::shared_ptr<dravik::ImageView> selectImage(const std::shared_ptr<dravik::View>& root, const Selector& selector);

} // namespace quenza::python
