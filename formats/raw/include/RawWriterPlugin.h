#pragma once

#include <RawWriter.h>

#include <common/AbstractWriterPlugin.h>

namespace quenza::raw {

/// Writing descriptor of the RAW plug-in, exported as `g_writerPlugin`. Its name, version, formats
/// and extensions come from the plug-in's description (plugin.json).
class RawWriterPlugin : public common::AbstractWriterPlugin<RawWriter> { };

} // namespace quenza::raw
