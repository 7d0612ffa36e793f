#pragma once

// The real DM3 and DM4 files the repository carries, each with an independent reading
// beside it (<file>.expected.json). QUENZA_TESTDATA overrides the folder they are in.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace quenza::gatan::test {

inline std::filesystem::path dmFolder()
{
    const char* root = std::getenv("QUENZA_TESTDATA");
    return std::filesystem::path(root ? root : QUENZA_TESTDATA_DIR) / "dm";
}

/// What the independent reader found in `file`.
inline nlohmann::json expectedOf(const std::filesystem::path& file)
{
    std::ifstream in(file.string() + ".expected.json");
    return nlohmann::json::parse(in);
}

} // namespace quenza::gatan::test

/// A missing file fails the test: a clone carries every one of them.
#define ASSERT_REAL_FILE(file)                                                                                         \
    ASSERT_TRUE(std::filesystem::is_regular_file(file)                                                                 \
                && std::filesystem::is_regular_file((file).string() + ".expected.json"))                               \
        << (file) << " or its independent reading is missing"
