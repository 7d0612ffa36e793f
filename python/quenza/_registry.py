"""Loading the plug-ins, once per process, the way the quenza program finds them."""

import os
import threading

from . import _paths
from . import _quenza

_LEVELS = {"off": 0, "critical": 1, "error": 2, "warning": 3, "info": 4, "debug": 5, "trace": 6}
_lock = threading.Lock()
_log_level = "warning"


def plugin_folder():
    """The folder the build or the install put the plug-ins in."""
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _paths.PLUGIN_DIR))


def set_log_level(level):
    """How much the plug-ins say on standard output: "off", "critical", "error",
    "warning" (the default), "info", "debug" or "trace". Must be called before the first
    file is opened or written: the plug-ins take their level when they are loaded."""
    global _log_level
    if level not in _LEVELS:
        raise ValueError(f"unknown log level {level!r}; one of {', '.join(_LEVELS)}")
    with _lock:
        if _quenza.is_initialized():
            raise RuntimeError("the plug-ins are loaded already; set the log level before using them")
        _log_level = level


def ensure_loaded():
    """Loads the plug-ins if nothing did yet: this package's own folder, then the folders
    of QUENZA_PLUGIN_PATH."""
    if _quenza.is_initialized():
        return
    with _lock:
        if not _quenza.is_initialized():
            _quenza.initialize([plugin_folder()], True, _LEVELS[_log_level])
