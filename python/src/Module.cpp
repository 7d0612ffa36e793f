// The extension module quenza._quenza: the plug-ins through the host library, as the
// quenza program loads them. The package's pure-Python layer (quenza/__init__.py) is the
// interface users see.

#include "Bindings.h"
#include "Conversions.h"
#include "Errors.h"

#include <quenza/Version.h>
#include <quenza/host/PluginDescription.h>
#include <quenza/host/ViewDescription.h>

#include <dravik/Error.h>

#include <mutex>

namespace quenza::python {

namespace py = pybind11;

namespace {

// s_registry is guarded by s_registryLock. It is set once by initialize, and no code here resets
// it.
std::mutex s_registryLock;
std::shared_ptr<const host::PluginRegistry> s_registry;

// Rejects a second call and an out-of-range log level before anything is built. The level arrives
// as a Python int and is cast only after it is checked against LOG_OFF..LOG_TRACE.
void initialize(const std::vector<std::string>& searchPaths, bool useEnvironment, int logLevel)
{
    const std::lock_guard<std::mutex> lock(s_registryLock);
    if (s_registry) {
        throw dravik::Error("The plug-ins are already loaded");
    }
    if (logLevel < dravik::LOG_OFF || logLevel > dravik::LOG_TRACE) {
        throw dravik::InvalidArgument("Unknown log level");
    }
    host::RegistryOptions options;
    options.searchPaths = searchPaths;
    options.useEnvironment = useEnvironment;
    // The running program is python: plug-ins beside it are not this package's.
    options.useDefaultPath = false;
    options.logLevel = static_cast<dravik::LogLevel>(logLevel);
    s_registry = std::make_shared<const host::PluginRegistry>(options);
}

} // namespace

// Returns a shared pointer, so files opened from it keep the registry alive on their own.
std::shared_ptr<const host::PluginRegistry> registry()
{
    const std::lock_guard<std::mutex> lock(s_registryLock);
    if (!s_registry) {
        throw dravik::Error("The plug-ins are not loaded yet");
    }
    return s_registry;
}

} // namespace quenza::python

// registerErrors imports quenza._errors when the module is imported, so that Python module must be
// importable first.
PYBIND11_MODULE(_quenza, m)
{
    namespace py = pybind11;
    using namespace quenza::python;
    m.doc() = "Plug-in access for the quenza package; use the quenza module itself.";
    registerErrors(m);
    m.attr("__version__") = QUENZA_VERSION_STRING;
    m.def("initialize", &initialize, py::arg("search_paths"), py::arg("use_environment"), py::arg("log_level"),
          "Loads the plug-ins from these folders, then QUENZA_PLUGIN_PATH.");
    // Reads the pointer under the lock itself rather than through registry(), which would throw
    // while nothing is loaded.
    m.def("is_initialized", [] {
        const std::lock_guard<std::mutex> lock(s_registryLock);
        return static_cast<bool>(s_registry);
    });
    m.def(
        "plugins_json", [] { return quenza::host::toJsonText(quenza::host::describePlugins(*registry())); },
        "The plug-ins found, as `quenza formats --json` prints them.");
    registerFile(m);
    registerImage(m);
    registerTable(m);
    registerWrite(m);
}
