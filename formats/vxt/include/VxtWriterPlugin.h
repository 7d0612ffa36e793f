#pragma once

#include <VxtWriter.h>

#include <common/AbstractWriterPlugin.h>

namespace quenza::vxt {

/// Writing descriptor of the VXT plug-in, exported as `g_writerPlugin`. Its name, version, formats
/// and extensions come from the plug-in's description (plugin.json).
class VxtWriterPlugin : public common::AbstractWriterPlugin<VxtWriter> { };

} // namespace quenza::vxt
