#pragma once

#include <cstdint>

// Written by the build from the project's version.
#include <quenza/FrameworkVersion.h>

namespace quenza {

/// A framework version: major, minor, patch.
struct VersionInfo {
    int32_t major;
    int32_t minor;
    int32_t patch;
};

} // namespace quenza

/// Version of the framework the plug-ins are built against.
inline constexpr quenza::VersionInfo QUENZA_VERSION{QUENZA_VERSION_MAJOR, QUENZA_VERSION_MINOR, QUENZA_VERSION_PATCH};

// The build writes the revision of the checkout; a build outside it gets zeros.
#if __has_include(<quenza/BuildRevision.h>)
#include <quenza/BuildRevision.h>
#endif
#ifndef QUENZA_SHA
#define QUENZA_SHA "0000000000000000000000000000000000000000"
#endif
