/*
 * Creates Tarnis writers over a file path or an existing data access. Each entry point returns
 * nullptr for a missing view or target, throws on a refused view or an unusable stream, and
 * otherwise hands the view and stream to a new TarnisWriter.
 */
#include <TarnisWriterPlugin.h>

#include <TarnisDescription.h>
#include <TarnisWriter.h>

#include <dravik/Error.h>
#include <dravik/Providers.h>
#include <dravik/StreamAccessFactory.h>

#include <boost/filesystem/operations.hpp>

namespace quenza::tarnis {

bool TarnisWriterPlugin::checkImageView(const std::shared_ptr<dravik::View>& view, std::string& errorMessage)
{
    // An empty refusal text means the view can be stored.
    errorMessage = refusalToStore(view);
    return errorMessage.empty();
}

std::shared_ptr<dravik::Writer> TarnisWriterPlugin::openFile(std::shared_ptr<dravik::View> view,
                                                             const std::string& path)
{
    // Missing input yields no writer rather than an error.
    if (!view || path.empty()) {
        return nullptr;
    }
    std::string refusal;
    // The view is checked before the file is opened, so a refused view never creates a file.
    if (!checkImageView(view, refusal)) {
        throw dravik::Error(refusal);
    }
    // This is checked before opening, because opening for writing may create the file. On failure
    // only a file this call created is removed, never one that was already there.
    const bool existed = boost::filesystem::exists(path);
    std::shared_ptr<dravik::StreamAccess> stream;
    try {
        stream = dravik::StreamAccessFactory::openFileWrite(path);
    } catch (const dravik::Error&) {
        stream = nullptr;
    }
    if (!stream) {
        throw dravik::Error("Cannot create the file " + path);
    }
    if (!stream->support(dravik::StreamAccessCapability::WRITE)) {
        stream.reset();
        if (!existed) {
            boost::system::error_code ignored;
            boost::filesystem::remove(path, ignored);
        }
        throw dravik::Error("Cannot create a StreamAccess for the file " + path);
    }
    return std::make_shared<TarnisWriter>(std::move(view), std::move(stream));
}

std::shared_ptr<dravik::Writer> TarnisWriterPlugin::openDataAccess(std::shared_ptr<dravik::View> view,
                                                                   std::shared_ptr<dravik::DataAccess> accessor,
                                                                   const std::string& /*format*/)
{
    if (!view || !accessor) {
        return nullptr;
    }
    // The stream is resolved before the view is checked, so an unusable access is reported first.
    auto stream = dravik::StreamAccessProvider::toStream(accessor);
    if (!stream) {
        throw dravik::Error("Unsupported DataAccess");
    }
    std::string refusal;
    if (!checkImageView(view, refusal)) {
        throw dravik::Error(refusal);
    }
    return std::make_shared<TarnisWriter>(std::move(view), std::move(stream));
}

} // namespace quenza::tarnis
