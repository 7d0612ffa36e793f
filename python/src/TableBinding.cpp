// quenza._quenza.TableHandle: the columns of a table read into numpy arrays.

#include "Bindings.h"
#include "Conversions.h"

#include <dravik/DataFrameView.h>
#include <dravik/Error.h>
#include <dravik/Providers.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace quenza::python {

namespace py = pybind11;

namespace {

// TableHandle reads the names, data types and units once, from the file's first copy. Cells are
// read again on each column() call through a leased copy, so several Python threads can read
// columns at once.
class TableHandle {
public:
    explicit TableHandle(std::shared_ptr<OpenFile> file)
        : m_file(std::move(file))
    {
        // toDataFrame gives null when the first view is not a table, and that is turned into a
        // dravik::Error naming the path.
        auto table = dravik::DataFrameViewProvider::toDataFrame(m_file->first());
        if (!table) {
            throw dravik::Error(fmt::format("{} is not a table", m_file->path()));
        }
        // shape()[0] counts columns and shape()[1] rows: a table of 3 columns and 10 rows has
        // shape {3, 10}, giving m_rows = 10 and three passes of the loop.
        m_rows = table->shape()[1];
        for (size_t c = 0; c < table->shape()[0]; ++c) {
            m_names.push_back(table->columnName(c));
            m_types.push_back(table->columnDataType(c));
            std::string unit;
            // A column whose unit lookup throws dravik::Error gets an empty unit, so names, types
            // and units stay the same length and index c means the same column in all three.
            try {
                unit = table->unit(c);
            } catch (const dravik::Error&) {
            }
            m_units.push_back(unit);
        }
    }

    const std::shared_ptr<OpenFile>& file() const { return m_file; }
    uint64_t rows() const { return m_rows; }
    const std::vector<std::string>& names() const { return m_names; }
    const std::vector<std::string>& units() const { return m_units; }
    const std::vector<dravik::DataType>& types() const { return m_types; }

    py::object column(size_t index) const
    {
        // An index of 3 on a 3-column table raises IndexError; size_t cannot be negative, so only
        // the upper bound needs checking.
        if (index >= m_names.size()) {
            throw py::index_error(fmt::format("Column {} of a table of {} columns", index, m_names.size()));
        }
        const dravik::DataType type = m_types[index];
        // String and unknown columns go through std::string cells into a numpy object array; every
        // other type is read straight into the array's buffer.
        if (type.isString() || type.isUnknown()) {
            std::vector<std::string> cells(m_rows);
            {
                // The GIL is released for taking the lease and reading, so other Python threads
                // run meanwhile; it is held again when the block ends, before any Python object is
                // made.
                py::gil_scoped_release unlocked;
                auto lease = OpenFile::lease(m_file);
                // dynamic_cast on a reference throws std::bad_cast when the leased view is not a
                // DataFrameView; the read fills m_rows cells from row 0.
                dynamic_cast<dravik::DataFrameView&>(lease.view()).read(index, 0, m_rows, cells.data());
            }
            py::array column(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(m_rows)});
            auto* objects = static_cast<PyObject**>(column.mutable_data());
            // Each slot of the fresh object array is released before it takes the new text object,
            // whose reference release() hands over to the array.
            for (uint64_t r = 0; r < m_rows; ++r) {
                Py_XDECREF(objects[r]);
                objects[r] = textOf(cells[r]).release().ptr();
            }
            return std::move(column);
        }
        const NumpyElement element = numpyElement(type);
        std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(m_rows)};
        // A multi-component type adds a trailing axis: 100 rows of a 3-component type make a (100,
        // 3) array.
        if (element.components > 1) {
            shape.push_back(element.components);
        }
        py::array column(element.dtype, shape);
        // With no rows nothing is leased or read, and an empty array of the right dtype comes
        // back.
        if (m_rows != 0) {
            // dst is taken while the GIL is still held; the read then fills the buffer of column,
            // which this frame keeps referenced.
            void* dst = column.mutable_data();
            py::gil_scoped_release unlocked;
            auto lease = OpenFile::lease(m_file);
            dynamic_cast<dravik::DataFrameView&>(lease.view()).read(index, 0, m_rows, dst);
        }
        return std::move(column);
    }

private:
    std::shared_ptr<OpenFile> m_file;
    uint64_t m_rows = 0;
    std::vector<std::string> m_names;
    std::vector<std::string> m_units;
    std::vector<dravik::DataType> m_types;
};

// Turns each string into a Python text object through textOf, in the vector's order.
py::list textsOf(const std::vector<std::string>& texts)
{
    py::list list;
    for (const std::string& text : texts) {
        list.append(textOf(text));
    }
    return list;
}

} // namespace

void registerTable(py::module_& module)
{
    // Handles are held by shared_ptr, and the init lambda builds one from an OpenFile, failing
    // with the constructor's error for a non-table.
    py::class_<TableHandle, std::shared_ptr<TableHandle>>(module, "TableHandle")
        .def(py::init([](std::shared_ptr<OpenFile> file) { return std::make_shared<TableHandle>(std::move(file)); }),
             py::arg("file"))
        .def_property_readonly("file", &TableHandle::file)
        .def_property_readonly("rows", &TableHandle::rows)
        .def_property_readonly("names", [](const TableHandle& t) { return textsOf(t.names()); })
        .def_property_readonly("units", [](const TableHandle& t) { return textsOf(t.units()); })
        .def_property_readonly("data_types",
                               [](const TableHandle& t) {
                                   // Lists each column's type as its toString() text, in column
                                   // order.
                                   py::list types;
                                   for (const auto& type : t.types()) {
                                       types.append(type.toString());
                                   }
                                   return types;
                               })
        .def("column", &TableHandle::column, py::arg("index"), "The cells of one column as a numpy array.");
}

} // namespace quenza::python
