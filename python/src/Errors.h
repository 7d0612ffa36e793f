#pragma once

#include <pybind11/pybind11.h>

namespace quenza::python {

/// Turns the library's exceptions into quenza.Error, quenza.InvalidArgument (also a
/// ValueError) and quenza.UnsupportedFormat, defined by the package's pure-Python layer,
/// keeping each message unchanged.
void registerErrors(pybind11::module_& module);

} // namespace quenza::python
