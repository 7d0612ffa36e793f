#pragma once

#include <GatanExtractor.h>

#include <common/AbstractExtractorPlugin.h>

namespace quenza::gatan {

/// Reading descriptor of the DM plug-in, exported as `g_extractorPlugin`. Its name, version, formats
/// and extensions come from the plug-in's description (plugin.json).
class GatanExtractorPlugin : public common::AbstractExtractorPlugin<GatanExtractor> { };

} // namespace quenza::gatan
