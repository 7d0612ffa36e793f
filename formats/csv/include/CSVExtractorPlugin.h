#pragma once

#include <CSVExtractor.h>

#include <common/AbstractExtractorPlugin.h>

namespace quenza::csv {

/// Reading descriptor of the CSV plug-in, exported as `g_extractorPlugin`. Its name, version, formats
/// and extensions come from the plug-in's description (plugin.json).
class CSVExtractorPlugin : public common::AbstractExtractorPlugin<CSVExtractor> { };

} // namespace quenza::csv
