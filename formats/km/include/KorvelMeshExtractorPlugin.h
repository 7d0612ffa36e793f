#pragma once

#include <KmExtractor.h>

#include <common/AbstractExtractorPlugin.h>

namespace quenza::km {

/// Reading descriptor of the KorvelMesh plug-in, exported as `g_extractorPlugin`. Its name, version, formats
/// and extensions come from the plug-in's description (plugin.json).
class KorvelMeshExtractorPlugin : public common::AbstractExtractorPlugin<KmExtractor> { };

} // namespace quenza::km
