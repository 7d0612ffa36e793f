/*
 * Exports one OME-Zarr extractor plugin object and one writer plugin object, together with the
 * plugin description.
 */
#include <OmeZarrExtractorPlugin.h>
#include <OmeZarrWriterPlugin.h>

#include <common/PluginExport.h>

QUENZA_PLUGIN_EXPORT quenza::omezarr::OmeZarrExtractorPlugin g_extractorPlugin;
QUENZA_PLUGIN_EXPORT quenza::omezarr::OmeZarrWriterPlugin g_writerPlugin;
QUENZA_EXPORT_PLUGIN_DESCRIPTION;
