/*
 * Checks how PluginRegistry scans plug-in folders, records each library it cannot use together
 * with a reason, and looks up writers and readers by format name and by file extension. Two
 * helpers build options limited to one folder and find a recorded failure by file name. The tests
 * cover a folder of unusable libraries, the default folder next to the executable, and the order
 * of search paths including QUENZA_PLUGIN_PATH. They also cover the error messages for unknown
 * formats and paths, and the rules extensionOf follows.
 */
#include <quenza/host/PluginRegistry.h>

#include <dravik/Error.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

using quenza::host::PluginRegistry;
using quenza::host::RegistryOptions;

// With the default path and the environment both switched off, the registry scans only this
// folder, so a test sees just the libraries placed there.
RegistryOptions onlyFolder(const std::string& folder)
{
    RegistryOptions options;
    options.searchPaths = {folder};
    options.useDefaultPath = false;
    options.useEnvironment = false;
    return options;
}

// Compares file names only, because failure.path carries whatever folder prefix the registry
// built. Returns the first match or null, and the pointer is valid only while the registry lives.
const quenza::host::LoadFailure* failureOf(const PluginRegistry& registry, const std::string& fileName)
{
    for (const auto& failure : registry.failures()) {
        if (std::filesystem::path(failure.path).filename() == fileName) {
            return &failure;
        }
    }
    return nullptr;
}

TEST(PluginRegistry, BadLibrariesAreReportedAndSkipped)
{
    // The test plug-in folder holds three libraries that cannot be used, so none loads and each
    // leaves exactly one failure.
    const PluginRegistry registry(onlyFolder(QUENZA_TEST_PLUGIN_DIR));
    EXPECT_TRUE(registry.libraries().empty());
    ASSERT_EQ(registry.failures().size(), 3u);

    const auto* garbage = failureOf(registry, "libquenza-test-Garbage.so");
    ASSERT_NE(garbage, nullptr);
    // This reason is the dynamic loader's own message, whose wording differs between systems, so
    // only the file name inside it is checked.
    EXPECT_NE(garbage->reason.find("libquenza-test-Garbage.so"), std::string::npos) << "the dlerror() text";

    const auto* future = failureOf(registry, "libquenza-test-FutureApi.so");
    ASSERT_NE(future, nullptr);
    // A descriptor at revision 7 against a host at 6 is rejected, and the message names both
    // revisions.
    EXPECT_EQ(future->reason, "descriptor interface revision 7 (this host speaks 6)");

    const auto* empty = failureOf(registry, "libquenza-test-NoDescriptor.so");
    ASSERT_NE(empty, nullptr);
    // The library loads but exports neither descriptor symbol.
    EXPECT_EQ(empty->reason, "exports neither g_extractorPlugin nor g_writerPlugin");
}

TEST(PluginRegistry, FindsTheBuiltPluginsNextToTheExecutable)
{
    const PluginRegistry registry;
    // With default options the default plug-in folder is searched last, so it is the back of
    // searchPaths.
    EXPECT_EQ(registry.searchPaths().back(), PluginRegistry::defaultPluginPath());
    const auto* raw = registry.writerOf("raw");
    ASSERT_NE(raw, nullptr) << "searched " << PluginRegistry::defaultPluginPath();
    EXPECT_EQ(raw->fileName(), "libquenza-raw.so");
    EXPECT_EQ(raw->descriptor().api(), 6u);
    // Extension lookup ignores case: ".RAW" finds the raw writer, and the pair's second member is
    // the format name "RAW".
    EXPECT_EQ(registry.writerForPath("/some/where/Volume.RAW").first, raw);
    EXPECT_EQ(registry.writerForPath("/some/where/Volume.RAW").second, "RAW");
    // readerOf gives null for a format that has a writer but no reader.
    EXPECT_EQ(registry.readerOf("RAW"), nullptr) << "RAW files are only written";
}

TEST(PluginRegistry, FoldersAreSearchedInOrderAndTheFirstLibraryOfANameWins)
{
    const std::string folder = ::testing::TempDir() + "/registry-env";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(PluginRegistry::defaultPluginPath() + "/libquenza-raw.so", folder + "/libquenza-raw.so",
                               std::filesystem::copy_options::overwrite_existing);
    ::setenv("QUENZA_PLUGIN_PATH", (std::string("/nonexistent:") + folder).c_str(), 1);
    RegistryOptions options;
    options.searchPaths = {QUENZA_TEST_PLUGIN_DIR};
    // The registry reads QUENZA_PLUGIN_PATH while it is constructed, so the variable can be unset
    // straight afterwards.
    const PluginRegistry registry(options);
    ::unsetenv("QUENZA_PLUGIN_PATH");

    // Expected order: explicit options first, then the two environment entries, then the default
    // folder last.
    ASSERT_EQ(registry.searchPaths().size(), 4u);
    EXPECT_EQ(registry.searchPaths()[0], QUENZA_TEST_PLUGIN_DIR);
    EXPECT_EQ(registry.searchPaths()[1], "/nonexistent");
    EXPECT_EQ(registry.searchPaths()[2], folder);
    const auto* raw = registry.writerOf("RAW");
    ASSERT_NE(raw, nullptr);
    // The copy in the environment folder comes before the default folder's copy, so it wins. The
    // count of one shows that the later copy is not loaded as well.
    EXPECT_EQ(std::filesystem::path(raw->path).parent_path(), std::filesystem::path(folder));
    EXPECT_EQ(std::count_if(registry.libraries().begin(), registry.libraries().end(),
                            [](const auto& l) { return l.fileName() == "libquenza-raw.so"; }),
              1);
}

TEST(PluginRegistry, UnknownFormatsAndExtensionsSayWhatIsAvailable)
{
    const PluginRegistry registry;
    try {
        // No writer claims .xyz, so this throws, and the message must both state that and list an
        // available format such as RAW.
        registry.createWriter(nullptr, "out.xyz");
        FAIL() << "no writer for .xyz";
    } catch (const dravik::Error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("no plug-in writes files ending in .xyz"), std::string::npos) << message;
        EXPECT_NE(message.find("RAW"), std::string::npos) << message;
    }
    // A format name that no writer has throws even though the extension alone would match.
    EXPECT_THROW(registry.createWriter(nullptr, "out.raw", "NOPE"), dravik::Error);
    EXPECT_THROW(registry.open("/definitely/not/here.raw"), dravik::Error);
    try {
        // The temporary folder exists, so open must reject it specifically as a folder rather than
        // fail on a missing file.
        registry.open(::testing::TempDir());
        FAIL() << "a folder is not a file";
    } catch (const dravik::Error& e) {
        EXPECT_NE(std::string(e.what()).find("is a folder"), std::string::npos);
    }
}

TEST(ExtensionOf, LowerCaseWithoutTheDot)
{
    // Only the part after the last dot of the file name counts, lower-cased. A dot in a folder
    // name, a leading dot or a trailing dot gives an empty result, and "x.tar.gz" gives just "gz".
    EXPECT_EQ(quenza::host::extensionOf("a/b/Scan.VXT"), "vxt");
    EXPECT_EQ(quenza::host::extensionOf("a.b/scan"), "");
    EXPECT_EQ(quenza::host::extensionOf(".hidden"), "");
    EXPECT_EQ(quenza::host::extensionOf("x.tar.gz"), "gz");
    EXPECT_EQ(quenza::host::extensionOf("trailing."), "");
}

} // namespace
