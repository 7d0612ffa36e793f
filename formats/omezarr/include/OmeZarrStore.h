#pragma once

// What opening a store reads: its JSON files, never a chunk.

#include <ZarrArrayReader.h>

#include <dravik/ImageProperties.h>
#include <dravik/MetadataNode.h>

#include <memory>
#include <string>
#include <vector>

namespace quenza::omezarr {

/// The levels of a store, finest first, with the properties of each and the metadata
/// they share.
struct StoreLevels {
    std::vector<std::shared_ptr<const ZarrArrayReader>> arrays;
    std::vector<std::shared_ptr<dravik::ImageProperties>> properties;
    std::shared_ptr<dravik::MetadataNode> metadata;
};

/// Reads the store at the folder `path`: a group holding a multiscale image (its levels
/// are the datasets of the first), a collection converted by bioformats2raw (its first
/// image), or a plain zarr array (one level, unit spacing).
/// dravik::Error for anything else, and for a store this reader cannot read safely.
StoreLevels readStore(const std::string& path);

} // namespace quenza::omezarr
