#include <common/PluginExport.h>

QUENZA_EXPORT_PLUGIN_DESCRIPTION;
