/*
 * Exports the DM reading plug-in object and its description to the host.
 */
#include <GatanExtractorPlugin.h>

#include <common/PluginExport.h>

QUENZA_PLUGIN_EXPORT quenza::gatan::GatanExtractorPlugin g_extractorPlugin;
QUENZA_EXPORT_PLUGIN_DESCRIPTION;
