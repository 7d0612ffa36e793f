// quenza._quenza.write_*: a view, a numpy array or columns written by a plug-in, the
// careful way (beside the output, moved into place when complete).

#include "Bindings.h"
#include "Conversions.h"

#include <quenza/host/CountingViews.h>

#include <dravik/DataFrameView.h>
#include <dravik/DataFrameViewFactory.h>
#include <dravik/Error.h>
#include <dravik/ImageViewFactory.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenza::python {

namespace py = pybind11;

namespace {

using Options = std::vector<std::pair<std::string, std::shared_ptr<dravik::VariantDataValue>>>;

// Keeps the dict's order and converts each key through str() and each value through
// valueFromPython, so a non-string key becomes its text rather than being refused.
Options optionsFromPython(const py::dict& options)
{
    Options result;
    for (auto item : options) {
        result.emplace_back(py::str(item.first).cast<std::string>(), valueFromPython(item.second));
    }
    return result;
}

/// Calls a Python progress function from whatever thread the writer reads on. The first
/// exception it raises stops the write and is raised again to the caller.
class ProgressReporter {
public:
    ProgressReporter(py::object callback, uint64_t total)
        : m_callback(std::move(callback))
        , m_total(total)
    {
    }

    // Reads may report from writer threads that do not hold the GIL, so the GIL is taken first;
    // this also serialises every change to m_done and m_failure.
    void advance(uint64_t count)
    {
        py::gil_scoped_acquire locked;
        // m_done is a running total: reads of 4096 and then 8192 bytes call the callback with 4096
        // and then 12288, each time against the same total.
        m_done += count;
        // Once the callback has raised, each later read throws again without calling it, so the
        // writer stops rather than carrying on.
        if (m_failure) {
            throw dravik::Error("The progress function failed");
        }
        try {
            m_callback(m_done, m_total);
        } catch (py::error_already_set& e) {
            // The Python exception is stored, and a dravik::Error travels through the writer's C++
            // code instead; writeView then rethrows the stored exception via raiseFailure.
            m_failure = std::make_unique<py::error_already_set>(std::move(e));
            throw dravik::Error("The progress function failed");
        }
    }

    /// Raises the progress function's exception, if it raised one.
    void raiseFailure()
    {
        if (m_failure) {
            // Throws a copy of the stored exception, so the caller sees the progress function's
            // own error rather than the dravik::Error that stopped the writer.
            throw *m_failure;
        }
    }

private:
    py::object m_callback;
    uint64_t m_total;
    uint64_t m_done = 0;
    // Null until the callback first raises.
    std::unique_ptr<py::error_already_set> m_failure;
};

void writeView(std::shared_ptr<dravik::View> view, const std::string& path, const std::string& format,
               const py::dict& options, const std::vector<std::string>& inputs, const py::object& progress)
{
    // Options are converted while the GIL is still held, since reading a dict needs it.
    const Options values = optionsFromPython(options);
    // The counting lambda holds its own reference to the reporter, so the reporter lives as long
    // as the wrapped view keeps that lambda.
    std::shared_ptr<ProgressReporter> reporter;
    if (!progress.is_none()) {
        // The total is taken from the unwrapped view: bytes for images and sequences, cells for
        // tables, 0 for any other view.
        reporter = std::make_shared<ProgressReporter>(progress, host::readAmount(*view));
        view = host::countReads(std::move(view), [reporter](uint64_t n) { reporter->advance(n); });
    }
    auto reg = registry();
    try {
        // The GIL is released for creating, configuring and running the writer, so reporter calls
        // on writer threads can take it.
        py::gil_scoped_release unlocked;
        auto created = reg->createWriter(std::move(view), path, format, inputs);
        created.setOptions(values);
        created.writeAll();
    } catch (...) {
        if (reporter) {
            reporter->raiseFailure();
        }
        throw;
    }
}

// Names must equal dravik::toString of a listed value exactly, case included; anything else raises
// InvalidArgument quoting the name.
dravik::ImageInterpretation interpretationOf(const std::string& name)
{
    for (auto value :
         {dravik::ImageInterpretation::UNKNOWN, dravik::ImageInterpretation::GRAYSCALE,
          dravik::ImageInterpretation::LABEL, dravik::ImageInterpretation::BINARY, dravik::ImageInterpretation::RGB,
          dravik::ImageInterpretation::HSL, dravik::ImageInterpretation::YIQ,
          dravik::ImageInterpretation::RGB_CHROMATICITY, dravik::ImageInterpretation::MULTISPECTRAL}) {
        if (name == dravik::toString(value)) {
            return value;
        }
    }
    throw dravik::InvalidArgument(fmt::format("Unknown interpretation \"{}\"", name));
}

// Matches names exactly against the five listed dimensions, in the same way as interpretationOf.
dravik::ImageTypeDimension dimensionOf(const std::string& name)
{
    for (auto value :
         {dravik::ImageTypeDimension::COLUMN, dravik::ImageTypeDimension::ROW, dravik::ImageTypeDimension::SLICE,
          dravik::ImageTypeDimension::CHANNEL, dravik::ImageTypeDimension::SEQUENCE}) {
        if (name == dravik::toString(value)) {
            return value;
        }
    }
    throw dravik::InvalidArgument(fmt::format("Unknown axis \"{}\"", name));
}

dravik::Vector3d vector3(const py::handle& values)
{
    // Takes any sequence convertible to doubles; a length other than three, such as a two-value
    // origin, is refused.
    const auto list = values.cast<std::vector<double>>();
    if (list.size() != 3) {
        throw dravik::InvalidArgument("Origin and spacing have three components");
    }
    return dravik::Vector3d{list[0], list[1], list[2]};
}

/// Properties for an image written from numpy: `calibration` holds, in data-model order,
/// origin and spacing (three values each), unit, axisCalibrations (or None), axes (names,
/// or None) and interpretation (or None).
std::shared_ptr<dravik::ImageProperties> propertiesFromPython(const dravik::DataType& type, const py::dict& calibration,
                                                              size_t dimensionCount)
{
    // Starts from what the data type implies; the calibration dict then sets origin, spacing and
    // unit, and each of those three keys must be present.
    auto properties = dravik::ImageProperties::fromDataType(type);
    auto& cal = properties->calibration();
    cal.setOrigin(vector3(calibration["origin"]));
    cal.setSpacing(vector3(calibration["spacing"]));
    cal.setUnit(calibration["unit"].cast<std::string>());
    if (!calibration["axisCalibrations"].is_none()) {
        std::vector<dravik::AxisCalibration> axes;
        // Each per-axis entry must convert to (number, number, text), which fill an
        // AxisCalibration in that order.
        for (auto axis : calibration["axisCalibrations"]) {
            const auto entry = axis.cast<std::tuple<double, double, std::string>>();
            axes.push_back({std::get<0>(entry), std::get<1>(entry), std::get<2>(entry)});
        }
        cal.setAxes(std::move(axes));
    }
    auto& info = properties->imageInfo();
    // Named axes set the axes interpretation. Without names, only 2- and 3-dimensional images get
    // ImageType::defaultFor; other counts keep what fromDataType gave.
    if (!calibration["axes"].is_none()) {
        std::vector<dravik::ImageTypeDimension> dimensions;
        for (auto name : calibration["axes"]) {
            dimensions.push_back(dimensionOf(name.cast<std::string>()));
        }
        info.setAxesInterpretation(dravik::ImageType(dimensions));
    } else if (dimensionCount == 2 || dimensionCount == 3) {
        info.setAxesInterpretation(dravik::ImageType::defaultFor(dimensionCount));
    }
    if (!calibration["interpretation"].is_none()) {
        info.setInterpretation(interpretationOf(calibration["interpretation"].cast<std::string>()));
        // A binary interpretation also forces a bit depth of 1 and a value range of 0 to 1,
        // whatever the element type gave.
        if (info.interpretation() == dravik::ImageInterpretation::BINARY) {
            info.setBitDepth(1);
            info.setValueRange(0.0, 1.0);
        }
    }
    // Checks against a shape of all ones with the real dimension count, so only the number of
    // dimensions matters: two axis names for a 3-dimensional array fail.
    if (!properties->isCompatibleWith(dravik::VectorXu64(dimensionCount, 1), type)) {
        throw dravik::InvalidArgument("The axes or per-axis calibrations do not match the array's dimensions");
    }
    return properties;
}

} // namespace

void registerWrite(py::module_& module)
{
    module.def(
        "write_file",
        [](const std::string& path, const std::shared_ptr<OpenFile>& file, py::object selector,
           const std::string& format, const py::dict& options, const py::object& progress) {
            // The lease is held for the whole write, so no other thread takes this copy while the
            // writer reads it.
            auto lease = OpenFile::lease(file);
            std::shared_ptr<dravik::View> view;
            // Without a selector the whole opened view is written; otherwise the (kind, index)
            // pair picks one image through the lease.
            if (selector.is_none()) {
                view = lease.viewPointer();
            } else {
                const auto [kind, index] = selector.cast<std::pair<Selector::Kind, int64_t>>();
                view = lease.image(Selector{kind, index});
            }
            // The file's own path is passed as an input, so writing over the file being read is
            // accepted as an in-place rewrite.
            writeView(std::move(view), path, format, options, {file->path()}, progress);
        },
        py::arg("path"), py::arg("file"), py::arg("selector"), py::arg("format"), py::arg("options"),
        py::arg("progress"), "Writes what an opened file holds (or one image of it), read as it is written.");

    module.def(
        "write_array",
        [](const std::string& path, const py::array& array, uint32_t components, const py::dict& calibration,
           const py::object& metadata, const std::string& format, const py::dict& options, const py::object& progress) {
            // Returns a C-contiguous array, copying when needed, or a null one when the object
            // cannot become an array.
            py::array data = py::array::ensure(array, py::array::c_style);
            if (!data) {
                throw dravik::InvalidArgument("The data must be a numpy array");
            }
            const dravik::DataType type = elementType(data.dtype(), components);
            // With components > 1 the last numpy axis holds the components: shape (4, 5, 3) with 3
            // components gives ndim 2, and with 1 component the same array gives ndim 3.
            const size_t ndim = static_cast<size_t>(data.ndim()) - (components > 1 ? 1 : 0);
            // A components axis whose length differs from components is refused with the same
            // message as an image without dimensions.
            if (ndim == 0 || (components > 1 && data.shape(data.ndim() - 1) != components)) {
                throw dravik::InvalidArgument("An image needs at least one dimension besides its components");
            }
            dravik::VectorXu64 shape(ndim);
            for (size_t i = 0; i < ndim; ++i) {
                // Axes are reversed because numpy's C order puts the fastest axis last: numpy
                // shape (4, 5) becomes {5, 4}.
                shape[i] = static_cast<uint64_t>(data.shape(static_cast<py::ssize_t>(ndim - 1 - i)));
            }
            // Writers only read the image: a read-only array serves as well.
            auto image = dravik::ImageViewFactory::fromBuffer(shape, type, const_cast<void*>(data.data()),
                                                              static_cast<uint64_t>(data.nbytes()));
            // Properties are checked against ndim, the count without the components axis.
            image->setProperties(propertiesFromPython(type, calibration, ndim));
            image->setMetadata(metadataFromPython(metadata));
            // data is a local of this lambda, so the buffer the image points into stays referenced
            // until writeView returns; no input files are involved.
            writeView(std::move(image), path, format, options, {}, progress);
        },
        py::arg("path"), py::arg("array"), py::arg("components"), py::arg("calibration"), py::arg("metadata"),
        py::arg("format"), py::arg("options"), py::arg("progress"),
        "Writes a C-ordered numpy array, fastest axis last, as an image.");

    module.def(
        "write_table",
        [](const std::string& path, const std::vector<std::string>& names, const py::list& columns,
           const std::vector<std::string>& units, const std::string& format, const py::dict& options,
           const py::object& progress) {
            // Units may be empty, meaning none at all; otherwise there must be one per column,
            // like names.
            if (names.size() != columns.size() || (!units.empty() && units.size() != names.size())) {
                throw dravik::InvalidArgument("One name, one column and one unit (or none) per column");
            }
            uint64_t rows = 0;
            std::vector<dravik::DataType> types;
            for (size_t c = 0; c < columns.size(); ++c) {
                // ensure without flags keeps the dtype; here only the dimension count and row
                // count are checked.
                py::array column = py::array::ensure(columns[c]);
                if (!column || column.ndim() != 1) {
                    throw dravik::InvalidArgument(fmt::format("Column {} is not a one-dimensional array", names[c]));
                }
                // The first column sets the row count; an empty list of columns leaves rows at 0.
                if (c == 0) {
                    rows = static_cast<uint64_t>(column.shape(0));
                } else if (static_cast<uint64_t>(column.shape(0)) != rows) {
                    throw dravik::InvalidArgument("Every column must have as many rows");
                }
                // Object, unicode and bytes dtypes become UTF-8 string columns; every other dtype
                // maps through elementType with one component.
                const char kind = column.dtype().kind();
                types.push_back(kind == 'O' || kind == 'U' || kind == 'S'
                                    ? dravik::DataType(dravik::DataTypeId::UTF8_STRING)
                                    : elementType(column.dtype(), 1));
            }
            auto table = dravik::DataFrameViewFactory::allocate({names.size(), rows}, names, types, units);
            for (size_t c = 0; c < columns.size(); ++c) {
                if (types[c].isString()) {
                    std::vector<std::string> cells;
                    cells.reserve(rows);
                    // Cells are taken by iterating the original Python object and passing each
                    // through str(), so a non-text cell is written as its str() text.
                    for (auto cell : py::reinterpret_borrow<py::sequence>(columns[c])) {
                        cells.push_back(py::str(cell).cast<std::string>());
                    }
                    table->write(c, 0, rows, cells.data());
                } else {
                    // forcecast with c_style gives a contiguous buffer, and astype to the "=" byte
                    // order converts, for example, a big-endian '>i4' column before its raw bytes
                    // are copied.
                    py::array column = py::array::ensure(columns[c], py::array::c_style | py::array::forcecast);
                    py::array native = column.attr("astype")(column.dtype().attr("newbyteorder")("="));
                    table->write(c, 0, rows, native.data());
                }
            }
            // The table is allocated in memory and filled above, so the writer reads only from
            // memory.
            writeView(std::move(table), path, format, options, {}, progress);
        },
        py::arg("path"), py::arg("names"), py::arg("columns"), py::arg("units"), py::arg("format"), py::arg("options"),
        py::arg("progress"), "Writes columns (numpy arrays of numbers or of strings) as a table.");
}

} // namespace quenza::python
