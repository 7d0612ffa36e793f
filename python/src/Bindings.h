#pragma once

#include "OpenFile.h"

#include <quenza/host/PluginRegistry.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>

namespace quenza::python {

/// The plug-ins, loaded once per process by initialize(); throws until then.
std::shared_ptr<const host::PluginRegistry> registry();

void registerFile(pybind11::module_& module);
void registerImage(pybind11::module_& module);
void registerTable(pybind11::module_& module);
void registerWrite(pybind11::module_& module);

} // namespace quenza::python
