#pragma once

#include <OmeZarrStore.h>

#include <common/ExtensionRegister.h>

#include <dravik/DataAccess.h>
#include <dravik/Extension.h>
#include <dravik/ImageView.h>
#include <dravik/LodImageView.h>
#include <dravik/Vector.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quenza::omezarr {

/// An OME-Zarr store of several resolution levels as a multi-resolution view. Opening
/// reads the store's JSON files only; the levels read their chunks on demand.
class OmeZarrExtractor : public dravik::LodImageView {
public:
    static constexpr const char* FORMAT = "OME_ZARR";

    /// Opens the store at the folder `path`, whatever its number of levels.
    explicit OmeZarrExtractor(const std::string& path);
    /// Always throws dravik::Error: a store is a folder, opened by its path.
    OmeZarrExtractor(std::shared_ptr<dravik::DataAccess> dataAccess, const std::string& format);
    explicit OmeZarrExtractor(StoreLevels store);
    ~OmeZarrExtractor() override;

    /// The store at the folder `path`: an image view when it has one level, else an
    /// OmeZarrExtractor.
    static std::shared_ptr<dravik::View> open(const std::string& path);

    using dravik::LodImageView::extension;
    std::shared_ptr<dravik::Extension> extension(size_t id) override;
    dravik::Vector<int64_t, 2> levelRange() const override;
    /// Throws dravik::InvalidArgument "lod required is out of range" outside levelRange().
    std::shared_ptr<dravik::ImageView> resolution(int64_t level) override;

private:
    std::vector<std::shared_ptr<dravik::ImageView>> m_levels;
    common::ExtensionRegister m_extensions;
};

} // namespace quenza::omezarr
