#pragma once

#include <CSVWriter.h>

#include <common/AbstractWriterPlugin.h>

namespace quenza::csv {

/// Writing descriptor of the CSV plug-in, exported as `g_writerPlugin`. Its name, version, formats
/// and extensions come from the plug-in's description (plugin.json).
class CSVWriterPlugin : public common::AbstractWriterPlugin<CSVWriter> { };

} // namespace quenza::csv
