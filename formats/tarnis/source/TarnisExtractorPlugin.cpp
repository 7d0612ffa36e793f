/*
 * Plugin entry points that build a TarnisExtractor from a path or a data access and hand back the
 * lone frame itself when the file has one, or the extractor as a multi-frame view when it has two.
 * A null accessor gives null without building anything; the format argument is ignored.
 */
#include <TarnisExtractorPlugin.h>

#include <TarnisExtractor.h>
#include <TarnisImageView.h>

namespace quenza::tarnis {

namespace {

std::shared_ptr<dravik::View> viewOf(const std::shared_ptr<TarnisExtractor>& extractor)
{
    if (extractor->frameCount() == 1) {
        return extractor->frame(0);
    }
    return extractor;
}

} // namespace

std::shared_ptr<dravik::View> TarnisExtractorPlugin::openFile(const std::string& path)
{
    return viewOf(std::make_shared<TarnisExtractor>(path));
}

std::shared_ptr<dravik::View> TarnisExtractorPlugin::openDataAccess(std::shared_ptr<dravik::DataAccess> accessor,
                                                                    const std::string& /*format*/)
{
    if (!accessor) {
        return nullptr;
    }
    return viewOf(std::make_shared<TarnisExtractor>(std::move(accessor)));
}

} // namespace quenza::tarnis
