// The plug-in's description: what the descriptors report, and the checks of writer
// options, against the test plug-in's description (TestPluginName.cpp).

#include <common/AbstractWriterPlugin.h>
#include <common/PluginDescription.h>

#include <dravik/Error.h>
#include <dravik/VariantDataValueFactory.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quenza::common::test {
namespace {

using dravik::VariantDataValueFactory;

// Runs f and returns the message of the dravik::Error it throws, or an empty string when it throws
// none, so a missing refusal shows as a mismatch against the expected text.
std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const dravik::Error& e) {
        return e.what();
    }
    return "";
}

TEST(PluginDescriptionTest, BothSidesAreRead)
{
    const PluginDescription& d = description();
    EXPECT_EQ(pluginName(), "CommonTestPlugin");
    EXPECT_TRUE(d.reader.present);
    EXPECT_EQ(d.reader.formats, solvane::FormatList{"TEST"});
    EXPECT_EQ(d.reader.extensions, (solvane::ExtensionMap{{"tst", "TEST"}}));
    // The writer side lists five options in order; the third, level, defaults to 1.
    ASSERT_EQ(d.writer.options.size(), 5u);
    EXPECT_EQ(d.writer.options[2].name, "level");
    EXPECT_EQ(d.writer.options[2].defaultValue, 1);
    // A description with no reader section still parses, with reader.present false rather than an
    // error.
    EXPECT_FALSE(parseDescription(R"({"name": "R", "writer": {"version": "1", "formats": [], "extensions": {}}})")
                     .reader.present);
    // Each broken text must fail with a message containing the same phrase: empty, unclosed JSON,
    // a description with no name, and a reader version given as a number.
    for (const char* broken : {"", "{", R"({"reader": {}})", R"({"name": "N", "reader": {"version": 1}})"}) {
        EXPECT_NE(errorOf([&] { parseDescription(broken); }).find("description is not valid"), std::string::npos)
            << broken;
    }
}

TEST(PluginDescriptionTest, OptionValuesAreCheckedAndConverted)
{
    auto text = [](const char* t) { return VariantDataValueFactory::create(t); };
    auto integer = [](int64_t v) { return VariantDataValueFactory::create(v); };
    EXPECT_EQ(checkWriterOption("mode", text("B")).text, "B");
    EXPECT_EQ(checkWriterOption("mode", text("")).text, "");
    // The label option is a text that also takes an integer and keeps it as its decimal text, so 5
    // gives "5".
    EXPECT_EQ(checkWriterOption("label", integer(5)).text, "5") << "a text option that takes numbers as their text";
    EXPECT_EQ(checkWriterOption("level", integer(9)).integer, 9);
    // A double with no fractional part passes as an integer for level: 2.0 gives 2, while 1.5 is
    // refused below.
    EXPECT_EQ(checkWriterOption("level", VariantDataValueFactory::create(2.0)).integer, 2);
    EXPECT_EQ(checkWriterOption("flag", integer(-3)).integer, -3);
    EXPECT_EQ(checkWriterOption("size", VariantDataValueFactory::create(std::vector<int64_t>{1, 2, 3})).integers,
              (std::vector<int64_t>{1, 2, 3}));

    struct Refusal {
        const char* option;
        std::shared_ptr<dravik::VariantDataValue> value;
        std::string message;
    };
    // Each refusal pairs an option and a value, null included, with the exact message expected;
    // colour, which the description lacks, gets its own message.
    const Refusal refusals[] = {
        // The writer's own messages where it has them...
        {"mode", integer(1), "mode must be a text"},
        {"mode", nullptr, "mode must be a text"},
        {"mode", text("C"), "unknown mode C"},
        {"size", integer(4), "size needs 3 numbers"},
        {"size", VariantDataValueFactory::create(std::vector<int64_t>{1, 0, 3}), "size needs 3 numbers"},
        {"size", VariantDataValueFactory::create(std::vector<double>{1, 2.5, 3}), "size needs 3 numbers"},
        // ...and one wording naming what is allowed where it has none.
        {"level", integer(0), "Invalid value 0 for the option level: it takes a whole number from 1 to 9"},
        {"level", integer(10), "Invalid value 10 for the option level: it takes a whole number from 1 to 9"},
        {"level", text("high"), "Invalid value high for the option level: it takes a whole number from 1 to 9"},
        {"level", VariantDataValueFactory::create(1.5),
         "Invalid value 1.5 for the option level: it takes a whole "
         "number from 1 to 9"},
        {"flag", text("yes"), "Invalid value yes for the option flag: it takes 0 or not 0"},
        {"label", nullptr, "Invalid value (none) for the option label: it takes a text"},
        {"colour", text("red"), "No option colour here"},
    };
    // The option name goes into the failure output because several rows share one option.
    for (const Refusal& r : refusals) {
        EXPECT_EQ(errorOf([&] { checkWriterOption(r.option, r.value); }), r.message) << r.option;
    }
}

TEST(PluginDescriptionTest, WritersShareWriteAllAndTheirNames)
{
    // A writer that records its steps, so the test can see the order in which the shared writeAll
    // calls them: init, data, then finish.
    struct Steps : AbstractWriter {
        void writeInit() override { steps += "i"; }
        void writeData() override { steps += "d"; }
        void writeFinish() override { steps += "f"; }
        void setOption(const std::string&, std::shared_ptr<dravik::VariantDataValue>) override { }
        std::string steps;
    } writer;
    writer.writeAll();
    EXPECT_EQ(writer.steps, "idf");
    // Name and version come from the writer side of the test description.
    EXPECT_EQ(writer.name(), "CommonTestPlugin");
    EXPECT_EQ(writer.version(), "0.2.0");
}

} // namespace
} // namespace quenza::common::test
