/*
 * Exports the RAW writer descriptor and the plug-in's description.
 */
#include <RawWriterPlugin.h>

#include <common/PluginExport.h>

QUENZA_PLUGIN_EXPORT quenza::raw::RawWriterPlugin g_writerPlugin;
QUENZA_EXPORT_PLUGIN_DESCRIPTION;
