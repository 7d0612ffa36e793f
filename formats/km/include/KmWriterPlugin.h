#pragma once

#include <KmWriter.h>

#include <common/AbstractWriterPlugin.h>

namespace quenza::km {

/// Writing descriptor of the KorvelMesh plug-in, exported as `g_writerPlugin`. Its name, version, formats
/// and extensions come from the plug-in's description (plugin.json).
class KmWriterPlugin : public common::AbstractWriterPlugin<KmWriter> { };

} // namespace quenza::km
