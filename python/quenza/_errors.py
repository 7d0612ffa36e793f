"""The exceptions the package raises for failures of the plug-ins."""


class Error(Exception):
    """A plug-in or the library failed; the message is the plug-in's own."""


class InvalidArgument(Error, ValueError):
    """An argument the library refused: a region outside an image, an unknown option."""


class UnsupportedFormat(Error):
    """A file or a value that the format cannot hold."""


# Shown as quenza.Error in tracebacks, where users catch them.
for _error in (Error, InvalidArgument, UnsupportedFormat):
    _error.__module__ = "quenza"
