/*
 * Exports the Tarnis extractor and writer descriptors as the plugin objects of this library, with
 * its plugin description.
 */
#include <TarnisExtractorPlugin.h>
#include <TarnisWriterPlugin.h>

#include <common/PluginExport.h>

QUENZA_PLUGIN_EXPORT quenza::tarnis::TarnisExtractorPlugin g_extractorPlugin;
QUENZA_PLUGIN_EXPORT quenza::tarnis::TarnisWriterPlugin g_writerPlugin;
QUENZA_EXPORT_PLUGIN_DESCRIPTION;
