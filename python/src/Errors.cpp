#include "Errors.h"

#include <quenza/EncodingError.h>
#include <quenza/UnsupportedFormat.h>

#include <dravik/Error.h>

namespace quenza::python {

namespace py = pybind11;

void registerErrors(py::module_& module)
{
    // The classes live in Python, where users read them; they are looked up once and
    // kept for the life of the process (never released after the interpreter ends).
    py::module_ errors = py::module_::import("quenza._errors");
    static PyObject* error = py::object(errors.attr("Error")).release().ptr();
    static PyObject* invalidArgument = py::object(errors.attr("InvalidArgument")).release().ptr();
    static PyObject* unsupportedFormat = py::object(errors.attr("UnsupportedFormat")).release().ptr();
    module.attr("Error") = py::handle(error);
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) {
                std::rethrow_exception(raised);
            }
        } catch (const quenza::UnsupportedFormat& e) {
            PyErr_SetString(unsupportedFormat, e.what());
        } catch (const dravik::InvalidArgument& e) {
            PyErr_SetString(invalidArgument, e.what());
        } catch (const dravik::Error& e) {
            PyErr_SetString(error, e.what());
        }
    });
}

} // namespace quenza::python
