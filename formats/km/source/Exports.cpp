/*
 * Exports the KorvelMesh reading and writing descriptors and the plug-in description to the host.
 */
#include <KmWriterPlugin.h>
#include <KorvelMeshExtractorPlugin.h>

#include <common/PluginExport.h>

QUENZA_PLUGIN_EXPORT quenza::km::KorvelMeshExtractorPlugin g_extractorPlugin;
QUENZA_PLUGIN_EXPORT quenza::km::KmWriterPlugin g_writerPlugin;
QUENZA_EXPORT_PLUGIN_DESCRIPTION;
