#pragma once

#include <VxtExtractor.h>

#include <common/AbstractExtractorPlugin.h>

namespace quenza::vxt {

/// Reading descriptor of the VXT plug-in, exported as `g_extractorPlugin`. Its name, version, formats
/// and extensions come from the plug-in's description (plugin.json).
class VxtExtractorPlugin : public common::AbstractExtractorPlugin<VxtExtractor> { };

} // namespace quenza::vxt
