// quenza._quenza.ImageHandle: one image of an opened file, read region by region into
// numpy arrays without the GIL.

#include "Bindings.h"
#include "Conversions.h"

#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/TilingInfoExtension.h>

#include <fmt/format.h>

namespace quenza::python {

namespace py = pybind11;

namespace {

// Checks for C-order layout by walking from the last axis, where each stride must equal the bytes
// of everything after it. Axes of size 1 are skipped because their stride is never used. For
// example, int16 of shape (2, 3) needs strides (6, 2) and passes, while a transposed view with
// strides (2, 4) fails.
bool isContiguous(const py::buffer_info& info)
{
    py::ssize_t expected = info.itemsize;
    for (size_t i = info.shape.size(); i-- > 0;) {
        if (info.shape[i] != 1 && info.strides[i] != expected) {
            return false;
        }
        expected *= info.shape[i];
    }
    return true;
}

/// What an image is, taken when it is first selected, so that questions about it need
/// neither the file nor a lock; reads go through a copy of the file leased for the call.
class ImageHandle {
public:
    // Runs with the GIL released (see the binding's init). It leases a copy of the file once to
    // cache everything the properties need, and gives the copy back when the lease ends at the
    // close of the constructor.
    ImageHandle(std::shared_ptr<OpenFile> file, Selector selector)
        : m_file(std::move(file))
        , m_selector(selector)
    {
        auto lease = OpenFile::lease(m_file);
        auto image = lease.image(m_selector);
        m_shape = image->shape();
        m_type = image->dataType();
        // Images without their own properties get ones derived from their data type, so
        // properties() can always dereference.
        m_properties = image->properties()
            ? image->properties()
            : std::shared_ptr<const dravik::ImageProperties>(dravik::ImageProperties::fromDataType(m_type));
        m_metadata = image->metadata();
        // If the tiling extension lookup throws dravik::Error, m_tile stays empty and the Python
        // "tile" property returns None.
        try {
            m_tile = image->extension<dravik::TilingInfoExtension>()->maxTileSize();
        } catch (const dravik::Error&) {
        }
    }

    const std::shared_ptr<OpenFile>& file() const { return m_file; }
    const Selector& selector() const { return m_selector; }
    const dravik::VectorXu64& shape() const { return m_shape; }
    const dravik::DataType& type() const { return m_type; }
    const dravik::ImageProperties& properties() const { return *m_properties; }
    const dravik::MetadataNode* metadata() const { return m_metadata.get(); }
    const dravik::VectorXu64& tile() const { return m_tile; }

    /// Reads the region of `origin` and `size` (data-model order) into `out`, which must
    /// hold exactly its elements.
    void read(const dravik::VectorXu64& origin, const dravik::VectorXu64& size, py::buffer out) const
    {
        const py::buffer_info info = out.request(true);
        const dravik::RegionXu64 region(origin, size);
        // Both vectors must match the image's rank before the region is tested against the shape.
        if (origin.size() != m_shape.size() || size.size() != m_shape.size()) {
            throw dravik::InvalidArgument(
                fmt::format("A region of {} dimensions for an image of {}", origin.size(), m_shape.size()));
        }
        if (!region.isInside(m_shape)) {
            throw dravik::InvalidArgument(fmt::format("The region ({}) - ({}) leaves the image of shape ({})",
                                                      origin.toString(), size.toString(), m_shape.toString()));
        }
        // The byte count is compared, not the element count. For a region of size (10, 20) with a
        // 4-byte type, bytes is 800, so an out of 200 float32 passes and so does one of 800 uint8.
        const uint64_t bytes = region.elementCount() * m_type.byteCount();
        if (info.readonly || static_cast<uint64_t>(info.size * info.itemsize) != bytes || !isContiguous(info)) {
            throw dravik::InvalidArgument("The destination must be a writable, contiguous array of the region's bytes");
        }
        // An empty region returns before any lease, so no copy of the file is opened for it.
        if (bytes == 0) {
            return;
        }
        // Every check on the Python buffer is done before this point. Only the raw pointer in info
        // is used without the GIL, and `out` keeps the buffer alive for the call.
        py::gil_scoped_release unlocked;
        auto lease = OpenFile::lease(m_file);
        auto image = lease.image(m_selector);
        // The lease may be a copy opened just now, which reads the header again. A different shape
        // or type would mean writing a byte count other than the one checked above, so the read is
        // refused.
        if (image->shape() != m_shape || image->dataType() != m_type) {
            throw dravik::Error(fmt::format("{} changed on disk since it was opened", m_file->path()));
        }
        image->readRegion(region, info.ptr);
    }

private:
    std::shared_ptr<OpenFile> m_file;
    Selector m_selector;
    dravik::VectorXu64 m_shape;
    dravik::DataType m_type;
    std::shared_ptr<const dravik::ImageProperties> m_properties;
    std::shared_ptr<const dravik::MetadataNode> m_metadata;
    dravik::VectorXu64 m_tile;
};

py::tuple tupleOf(const dravik::VectorXu64& v)
{
    py::tuple t(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        t[i] = v[i];
    }
    return t;
}

} // namespace

void registerImage(py::module_& module)
{
    // These kinds, paired with an index, choose the whole image, one frame of a sequence, or one
    // level of a pyramid.
    py::enum_<Selector::Kind>(module, "Selector")
        .value("WHOLE", Selector::Kind::WHOLE)
        .value("FRAME", Selector::Kind::FRAME)
        .value("LEVEL", Selector::Kind::LEVEL);

    py::class_<ImageHandle, std::shared_ptr<ImageHandle>>(module, "ImageHandle")
        .def(py::init([](std::shared_ptr<OpenFile> file, Selector::Kind kind, int64_t index) {
                 py::gil_scoped_release unlocked;
                 return std::make_shared<ImageHandle>(std::move(file), Selector{kind, index});
             }),
             py::arg("file"), py::arg("kind") = Selector::Kind::WHOLE, py::arg("index") = 0)
        .def_property_readonly("file", &ImageHandle::file)
        .def_property_readonly(
            "shape", [](const ImageHandle& h) { return tupleOf(h.shape()); },
            "Sizes in the data model's order, dimension 0 first.")
        .def_property_readonly(
            "element",
            [](const ImageHandle& h) {
                const NumpyElement e = numpyElement(h.type());
                return py::make_tuple(e.dtype, e.components);
            },
            "(numpy dtype of one value, values per element).")
        .def_property_readonly("data_type", [](const ImageHandle& h) { return h.type().toString(); })
        .def_property_readonly("properties",
                               [](const ImageHandle& h) {
                                   return propertiesToPython(h.properties(), h.shape().size());
                               })
        .def_property_readonly("metadata", [](const ImageHandle& h) { return metadataToPython(h.metadata()); })
        .def_property_readonly("tile",
                               [](const ImageHandle& h) -> py::object {
                                   return h.tile().empty() ? py::object(py::none()) : py::object(tupleOf(h.tile()));
                               })
        .def(
            "read",
            [](const ImageHandle& h, const py::sequence& origin, const py::sequence& size, py::buffer out) {
                // The texts name the argument in the error that vectorFromPython raises.
                h.read(vectorFromPython(origin, "A region origin"), vectorFromPython(size, "A region size"),
                       std::move(out));
            },
            py::arg("origin"), py::arg("size"), py::arg("out"),
            "Reads a region (data-model order) into `out`; the GIL is released meanwhile.");
}

} // namespace quenza::python
