// quenza._quenza.File: a file opened by a plug-in, with what kind of view it gave.

#include "Bindings.h"
#include "Conversions.h"

#include <quenza/host/ViewDescription.h>

#include <dravik/DataFrameView.h>
#include <dravik/Error.h>
#include <dravik/LodImageView.h>
#include <dravik/MultiImageView.h>
#include <dravik/Providers.h>

namespace quenza::python {

namespace py = pybind11;

// Registers the File class. The constructor takes the plug-in registry while it still holds the
// GIL, and then opens the file without it.
void registerFile(py::module_& module)
{
    // The Python layer keeps beside it where the file was found (its absolute path).
    py::class_<OpenFile, std::shared_ptr<OpenFile>>(module, "File", py::dynamic_attr(),
                                                    "A file opened by a plug-in; the file stays open until close().")
        .def(py::init([](const std::string& path, const std::string& format) {
                 // registry() throws dravik::Error until initialize has loaded the plug-ins, so no
                 // File can be made before that.
                 auto reg = registry();
                 // The GIL is released while the plug-in opens the file and reads its header, so
                 // other Python threads keep running. It is taken back when the lambda returns or
                 // throws.
                 py::gil_scoped_release unlocked;
                 return std::make_shared<OpenFile>(reg, path, format);
             }),
             py::arg("path"), py::arg("format") = "")
        .def_property_readonly("path", &OpenFile::path)
        .def_property_readonly("format", &OpenFile::format)
        .def_property_readonly("plugin", &OpenFile::pluginName)
        .def_property_readonly("closed", &OpenFile::closed)
        .def_property_readonly("copies", &OpenFile::copies,
                               "How many times the file is open: once, and once more for each thread that read "
                               "while all others were reading.")
        .def_property_readonly("kind", [](const OpenFile& file) { return host::viewKind(*file.first()); })
        .def_property_readonly("frame_count",
                               [](const OpenFile& file) -> uint64_t {
                                   // first() throws InvalidArgument once the file is closed. The
                                   // conversion gives null when the view is not a sequence, and
                                   // that becomes the error below.
                                   auto multi = dravik::MultiImageViewProvider::toMultiImage(file.first());
                                   if (!multi) {
                                       throw dravik::Error("The file is not a sequence of images");
                                   }
                                   return multi->frameCount();
                               })
        .def_property_readonly("level_range",
                               [](const OpenFile& file) {
                                   auto lod = dravik::LodImageViewProvider::toLod(file.first());
                                   if (!lod) {
                                       throw dravik::Error("The file is not a multi-resolution image");
                                   }
                                   // levelRange holds the lowest and highest level. selectImage
                                   // accepts both bounds as valid LEVEL indices.
                                   const auto range = lod->levelRange();
                                   return py::make_tuple(range[0], range[1]);
                               })
        .def(
            "metadata",
            [](const OpenFile& file) {
                auto first = file.first();
                std::shared_ptr<const dravik::MetadataNode> md;
                // The sequence is tried first, so a view that is both a sequence and an image
                // reports the sequence's metadata.
                if (auto multi = dravik::MultiImageViewProvider::toMultiImage(first)) {
                    md = multi->metadata();
                } else if (auto image = dravik::ImageViewProvider::toImage(first)) {
                    md = image->metadata();
                }
                // When the view is neither kind, md stays empty and a null root is passed on.
                return metadataToPython(md.get());
            },
            "The metadata of a sequence, or of an image.")
        .def("close", &OpenFile::close, "Closes the file; reading afterwards raises an error.");
}

} // namespace quenza::python
