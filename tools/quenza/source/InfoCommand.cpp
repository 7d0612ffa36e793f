/*
 * Implements the "info" command: it opens one file through the registry and prints either the
 * host's JSON description or a plain-text summary. The plain path prints a headline with the
 * view's kind, format and plug-in, then printSummary dispatches on the view's dynamic type: a
 * single image, a multi-image sequence, a level-of-detail image or a data frame. Each image goes
 * through printImage, which prints shape, type, calibration, value range, metadata and, with
 * --checksum, a SHA-256. PlainOptions carries --checksum and --depth to every printer. A frame or
 * level whose metadata equals the one printed just before gets "metadata as above" instead of the
 * tree.
 */
#include "Cli.h"
#include "Commands.h"
#include "MetadataTree.h"
#include "TextFormat.h"

#include <quenza/host/ViewDescription.h>

#include <dravik/ColumnUnitExtension.h>
#include <dravik/ImageProperties.h>
#include <dravik/LodImageView.h>
#include <dravik/MultiImageView.h>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace quenza::cli {

namespace {

using nlohmann::ordered_json;

struct PlainOptions {
    bool checksum = false;
    // The largest size_t means printMetadataTree never cuts the tree unless --depth is given.
    size_t depth = std::numeric_limits<size_t>::max();
};

// Printed in fmt's shortest form. Since -0.0 == 0 compares true, both zeros print as "0".
std::string numberText(double v)
{
    // A computed -0 reads as a mistake.
    return fmt::format("{}", v == 0 ? 0.0 : v);
}

std::string vectorText(const dravik::Vector3d& v)
{
    return fmt::format("({}, {}, {})", numberText(v[0]), numberText(v[1]), numberText(v[2]));
}

// Pointer identity is checked first, which skips describing a shared node. Otherwise both whole
// trees are described and compared, so equal content in separate trees counts as the same.
bool sameTree(const dravik::MetadataNode* a, const dravik::MetadataNode* b)
{
    return a == b || host::describeMetadata(a) == host::describeMetadata(b);
}

void printMetadata(std::ostream& out, const dravik::MetadataNode* md, const std::string& indent,
                   const PlainOptions& options)
{
    // A view without metadata prints nothing, not even the header.
    if (md == nullptr) {
        return;
    }
    // The count covers the root and the whole tree, whatever --depth cuts from the printed part.
    fmt::print(out, "{}metadata ({} nodes):\n", indent, metadataNodeCount(*md));
    printMetadataTree(out, *md, indent + "  ", options.depth);
}

/// `shown` is the metadata already printed for a sibling, which is not printed again.
void printImage(std::ostream& out, dravik::ImageView& image, const std::string& indent, const PlainOptions& options,
                const dravik::MetadataNode* shown = nullptr)
{
    // With properties, the interpretation is appended to this same line. Without them, the next
    // branch only ends the line.
    fmt::print(out, "{}shape {}, {}", indent, shapeText(image.shape()), image.dataType().toString());
    if (auto props = image.properties()) {
        const auto& info = props->imageInfo();
        fmt::print(out, ", {}", dravik::toString(info.interpretation()));
        // The axes are named only when their interpretation is known.
        if (!info.axesInterpretation().isUnknown()) {
            fmt::print(out, ", axes {}", info.axesInterpretation().toString());
        }
        const auto& cal = props->calibration();
        // The unit is appended only when it is non-empty, and it passes through printableText like
        // every other text taken from the file.
        fmt::print(out, "\n{}origin {}, spacing {}{}\n", indent, vectorText(cal.origin()), vectorText(cal.spacing()),
                   cal.unit().empty() ? "" : " " + printableText(cal.unit()));
        // Axes that differ in kind (nm, nm, eV) are listed one by one, when they say more
        // than the line above.
        dravik::ImageProperties spatialOnly = *props;
        // The copy has its per-axis list cleared, so its axisCalibrations for this many dimensions
        // is what the axes amount to without that list. When the real list equals it, the per-axis
        // lines would repeat the line above and are skipped.
        spatialOnly.calibration().setAxes({});
        const bool perAxis = cal.axes() != spatialOnly.axisCalibrations(image.shape().size());
        // The loop runs over the stored axes, whose count may differ from the number of dimensions
        // in the shape.
        for (size_t i = 0; perAxis && i < cal.axes().size(); ++i) {
            const dravik::AxisCalibration& axis = cal.axes()[i];
            fmt::print(out, "{}axis {}: origin {}, spacing {}{}\n", indent, i, numberText(axis.origin),
                       numberText(axis.spacing), axis.unit.empty() ? "" : " " + printableText(axis.unit));
        }
        const auto& dirs = cal.directions();
        fmt::print(out, "{}directions {}, {}, {}\n", indent, vectorText(dirs.direction(0)),
                   vectorText(dirs.direction(1)), vectorText(dirs.direction(2)));
        fmt::print(out, "{}bit depth {}, value range {} to {}\n", indent, info.bitDepth(),
                   numberText(info.valueRange()[0]), numberText(info.valueRange()[1]));
    } else {
        fmt::print(out, "\n");
    }
    const auto md = image.metadata();
    // "metadata as above" needs three things: this image has metadata, a sibling's tree was
    // passed, and the two match. An image without metadata falls through to printMetadata, which
    // prints nothing.
    if (md && shown != nullptr && sameTree(md.get(), shown)) {
        fmt::print(out, "{}metadata as above\n", indent);
    } else {
        printMetadata(out, md.get(), indent, options);
    }
    // The checksum is per image, so a sequence gets one for each frame and a level-of-detail image
    // one for each level.
    if (options.checksum) {
        fmt::print(out, "{}sha256 {}\n", indent, host::imageSha256(image));
    }
}

void printSummary(std::ostream& out, dravik::View& view, const PlainOptions& options)
{
    // The first matching cast wins. A view of none of the four kinds prints nothing beyond the
    // headline.
    if (auto* image = dynamic_cast<dravik::ImageView*>(&view)) {
        printImage(out, *image, "  ", options);
    } else if (auto* multi = dynamic_cast<dravik::MultiImageView*>(&view)) {
        const auto md = multi->metadata();
        // The sequence's own tree comes first, at two spaces, before any frame.
        printMetadata(out, md.get(), "  ", options);
        // Frames often carry the sequence's tree again.
        std::shared_ptr<const dravik::MetadataNode> previous = md;
        // Frame 0 is compared with the sequence's tree, and each later frame with the frame just
        // before it. A tree shared only by frames that are not adjacent is printed again.
        for (uint64_t i = 0; i < multi->frameCount(); ++i) {
            fmt::print(out, "  frame {}:\n", i);
            auto frame = multi->frame(i);
            printImage(out, *frame, "    ", options, previous.get());
            previous = frame->metadata();
        }
    } else if (auto* lod = dynamic_cast<dravik::LodImageView*>(&view)) {
        const auto range = lod->levelRange();
        // previous starts null, so the first level always prints its metadata in full.
        std::shared_ptr<const dravik::MetadataNode> previous;
        // Levels run from range[0] to range[1] inclusive. An inverted range prints no level.
        for (int64_t level = range[0]; level <= range[1]; ++level) {
            fmt::print(out, "  level {}:\n", level);
            auto resolution = lod->resolution(level);
            printImage(out, *resolution, "    ", options, previous.get());
            previous = resolution->metadata();
        }
    } else if (auto* frame = dynamic_cast<dravik::DataFrameView*>(&view)) {
        std::shared_ptr<dravik::ColumnUnitExtension> units;
        // If looking up the unit extension throws dravik::Error, units stays null and every column
        // prints without a unit.
        try {
            units = frame->extension<dravik::ColumnUnitExtension>();
        } catch (const dravik::Error&) {
        }
        const auto& shape = frame->shape();
        // shape[0] counts columns and shape[1] counts rows, the same reading that headline uses.
        for (uint64_t c = 0; c < shape[0]; ++c) {
            const std::string unit = units ? units->unit(c) : "";
            fmt::print(out, "  column {}: {} {}{}\n", c, printableText(frame->columnName(c)),
                       frame->columnDataType(c).toString(), unit.empty() ? "" : " [" + printableText(unit) + "]");
        }
        fmt::print(out, "  rows {}\n", shape[1]);
        if (options.checksum) {
            // A table's checksum comes from the host description built with checksums on. If it
            // has no string "sha256", no line is printed.
            const auto description = host::describeView(view, {true});
            const auto sha = description.find("sha256");
            if (sha != description.end() && sha->is_string()) {
                fmt::print(out, "  sha256 {}\n", sha->get_ref<const std::string&>());
            }
        }
    }
}

// Single images and views of any other kind fall back to the host's viewKind text.
std::string headline(dravik::View& view)
{
    const std::string kind = host::viewKind(view);
    if (auto* multi = dynamic_cast<dravik::MultiImageView*>(&view)) {
        return fmt::format("multi-image of {} frames", multi->frameCount());
    }
    if (auto* lod = dynamic_cast<dravik::LodImageView*>(&view)) {
        const auto range = lod->levelRange();
        return fmt::format("lod of levels {} to {}", range[0], range[1]);
    }
    if (auto* frame = dynamic_cast<dravik::DataFrameView*>(&view)) {
        return fmt::format("data-frame of {} columns x {} rows", frame->shape()[0], frame->shape()[1]);
    }
    return kind;
}

int runInfo(const Arguments& args, const Console& console)
{
    // Exactly one FILE is accepted. The message says whether it was missing or one too many.
    if (args.positionals().size() != 1) {
        throw UsageError(args.positionals().empty() ? "a FILE is needed" : "only one FILE is accepted");
    }
    PlainOptions options;
    options.checksum = args.has("--checksum");
    // --depth is parsed before it is checked against --json, so a malformed value reports its own
    // error first.
    if (args.has("--depth")) {
        options.depth = parseCount("--depth", args.value("--depth"));
        if (args.has("--json")) {
            throw UsageError("--depth applies to the plain description, not to --json");
        }
    }
    const std::string& path = args.positionals().front();
    const auto registry = makeRegistry(args);
    const auto opened = registry->open(path, args.value("--format"));
    // The JSON path returns before any plain printing, so only the checksum option reaches it.
    if (args.has("--json")) {
        // What chose the reader: the file's extension, its content, or --format.
        const std::string recognisedBy = args.has("--format") ? "option" : opened.byContent ? "content" : "extension";
        const ordered_json doc = host::describeFile(path, opened.library->descriptor().name(), opened.format,
                                                    recognisedBy, *opened.view, {options.checksum});
        console.out << host::toJsonText(doc) << '\n';
        return EXIT_OK;
    }
    // The result reads "path: headline, format (plug-in name version)", with ", recognised by its
    // content" appended when the reader was chosen by content.
    fmt::print(console.out, "{}: {}, {} ({} {}){}\n", path, headline(*opened.view), opened.format,
               opened.library->descriptor().name(), opened.library->descriptor().version(),
               opened.byContent ? ", recognised by its content" : "");
    printSummary(console.out, *opened.view, options);
    return EXIT_OK;
}

} // namespace

const Command& infoCommand()
{
    // Built once on first call. "--json" and "--checksum" are switches, while "--format" and
    // "--depth" take values.
    static const Command
        command{"info", "describe what a reader returns for a file",
                "Usage: quenza info FILE [--format NAME] [--json] [--checksum] [--depth N]\n\n"
                "Opens FILE with the plug-in chosen by its extension (or --format) and describes the view:\n"
                "kind, shape, type, interpretation, calibration with its unit, value range, frames or\n"
                "levels, and the metadata tree.\n\n"
                "  --format NAME   read FILE as format NAME whatever its extension\n"
                "  --json          print the description as JSON\n"
                "  --checksum      add the SHA-256 of every image's elements (tables: their rows and the\n"
                "                  SHA-256 of their text)\n"
                "  --depth N       show the metadata tree N levels below its root (0: the root alone)\n",
                Arguments::Syntax{{"--json", "--checksum"}, {"--format", "--depth"}, {}}, &runInfo};
    return command;
}

} // namespace quenza::cli
