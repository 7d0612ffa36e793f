#pragma once

#include <common/PluginDescription.h>

/// Put on the definitions of `g_extractorPlugin` and `g_writerPlugin`: with
/// `g_pluginDescription`, the only symbols a plug-in library built with hidden
/// visibility exports.
#define QUENZA_PLUGIN_EXPORT __attribute__((visibility("default")))

/// Exports the plug-in's description, a JSON text, for hosts that read it; hosts that do
/// not know the symbol never look it up.
#define QUENZA_EXPORT_PLUGIN_DESCRIPTION                                                                               \
    extern "C" QUENZA_PLUGIN_EXPORT const char* const g_pluginDescription = quenza::common::DESCRIPTION_TEXT
