#pragma once

// The plug-ins as a user's program reaches them: loaded by the host from the build.

#include <quenza/host/PluginRegistry.h>

#include <dravik/Providers.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quenza::tarnis::test {

inline const quenza::host::PluginRegistry& registry()
{
    static const quenza::host::PluginRegistry instance;
    return instance;
}

/// The image the file at `path` holds, opened through the host; a failure when it is none.
inline std::shared_ptr<dravik::ImageView> openImage(const std::string& path)
{
    auto image = dravik::ImageViewProvider::toImage(registry().open(path).view);
    EXPECT_NE(image, nullptr) << path;
    return image;
}

} // namespace quenza::tarnis::test
