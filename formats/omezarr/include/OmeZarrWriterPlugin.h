#pragma once

#include <OmeZarrWriter.h>

#include <common/AbstractWriterPlugin.h>

namespace quenza::omezarr {

/// Writing descriptor of the OME-Zarr plug-in, exported as `g_writerPlugin`; its name,
/// version, formats, extensions and options come from plugin.json.
class OmeZarrWriterPlugin : public common::AbstractWriterPlugin<OmeZarrWriter> { };

} // namespace quenza::omezarr
