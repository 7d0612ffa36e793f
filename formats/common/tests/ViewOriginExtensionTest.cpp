/*
 * Tests ViewOriginExtensionImpl, which records where a view's data comes from. A leaf is built
 * from a display name and a ViewDataOrigin; a derived extension is built from parent views and
 * keeps their own origin extensions as its parents. The derived origin is UNKNOWN with no parents,
 * the common origin when all parents agree, and COMPOSITE when they differ; an origin outside the
 * known values counts as UNKNOWN. OriginView is a minimal view that exposes at most one origin
 * extension through an ExtensionRegister, so parents can be made from plain origins.
 */
#include "TestSupport.h"

#include <common/ExtensionRegister.h>
#include <common/ViewOriginExtensionImpl.h>

#include <dravik/Error.h>
#include <dravik/View.h>
#include <dravik/ViewOriginExtension.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace quenza::common::test {
namespace {

using quenza::common::test::expectError;

using dravik::ViewDataOrigin;

// A view with nothing but an origin extension.
class OriginView : public dravik::View {
public:
    explicit OriginView(std::shared_ptr<dravik::ViewOriginExtension> origin)
    {
        // A null origin leaves the register empty, giving a view without an origin extension for
        // the rejection tests.
        if (origin) {
            m_extensions.add<dravik::ViewOriginExtension>(std::move(origin));
        }
    }
    // Delegates with a leaf extension named "leaf".
    explicit OriginView(ViewDataOrigin origin)
        : OriginView(std::make_shared<ViewOriginExtensionImpl>("leaf", origin))
    {
    }
    std::shared_ptr<dravik::Extension> extension(size_t id) override { return m_extensions.extensionFromId(id); }

private:
    ExtensionRegister m_extensions;
};

// An origin outside the values this code knows.
class ForeignOrigin : public dravik::ViewOriginExtension {
public:
    uint64_t uid() const override { return 0; }
    size_t parentCount() const override { return 0; }
    std::shared_ptr<dravik::ViewOriginExtension> parent(size_t /*index*/) const override { return nullptr; }
    // Returns a value outside the enum's named ones, to exercise how unknown origins are handled.
    ViewDataOrigin dataOrigin() const override { return static_cast<ViewDataOrigin>(200); }
    std::string displayName() const override { return "foreign"; }
};

TEST(ViewOriginExtensionTest, LeafReportsItsOriginAndNoParent)
{
    for (ViewDataOrigin origin :
         {ViewDataOrigin::UNKNOWN, ViewDataOrigin::DRIVE, ViewDataOrigin::CPU_MEMORY, ViewDataOrigin::GENERATED}) {
        ViewOriginExtensionImpl leaf("Some Extractor", origin);
        EXPECT_EQ(leaf.dataOrigin(), origin);
        EXPECT_EQ(leaf.displayName(), "Some Extractor");
        EXPECT_EQ(leaf.parentCount(), 0u);
        // A leaf has no parents, so even index 0 is out of bound.
        expectError([&] { leaf.parent(0); }, "Index out of bound");
    }
}

TEST(ViewOriginExtensionTest, DerivedOriginFollowsTheParents)
{
    struct Case {
        std::vector<ViewDataOrigin> parents;
        ViewDataOrigin expected;
    };
    // Each case pairs parent origins with the expected derived origin: a single shared origin is
    // kept, any mix, even with UNKNOWN, gives COMPOSITE, and COMPOSITE alone stays COMPOSITE.
    const std::vector<Case> cases = {
        {{}, ViewDataOrigin::UNKNOWN},
        {{ViewDataOrigin::DRIVE}, ViewDataOrigin::DRIVE},
        {{ViewDataOrigin::UNKNOWN}, ViewDataOrigin::UNKNOWN},
        {{ViewDataOrigin::DRIVE, ViewDataOrigin::DRIVE}, ViewDataOrigin::DRIVE},
        {{ViewDataOrigin::DRIVE, ViewDataOrigin::CPU_MEMORY}, ViewDataOrigin::COMPOSITE},
        {{ViewDataOrigin::CPU_MEMORY, ViewDataOrigin::DRIVE, ViewDataOrigin::DRIVE}, ViewDataOrigin::COMPOSITE},
        {{ViewDataOrigin::NETWORK, ViewDataOrigin::NETWORK, ViewDataOrigin::NETWORK}, ViewDataOrigin::NETWORK},
        {{ViewDataOrigin::DRIVE, ViewDataOrigin::UNKNOWN}, ViewDataOrigin::COMPOSITE},
        {{ViewDataOrigin::COMPOSITE}, ViewDataOrigin::COMPOSITE},
    };
    for (const Case& c : cases) {
        // The unique_ptrs own the parent views for one case; derived holds only raw pointers and,
        // being declared later, is destroyed first.
        std::vector<std::unique_ptr<OriginView>> views;
        std::vector<dravik::View*> parents;
        for (ViewDataOrigin origin : c.parents) {
            views.push_back(std::make_unique<OriginView>(origin));
            parents.push_back(views.back().get());
        }
        ViewOriginExtensionImpl derived("derived", parents);
        EXPECT_EQ(derived.dataOrigin(), c.expected) << "with " << c.parents.size() << " parents, first "
                                                    << (c.parents.empty() ? "-" : dravik::toString(c.parents[0]));
        ASSERT_EQ(derived.parentCount(), c.parents.size());
        for (size_t i = 0; i < parents.size(); ++i) {
            // Each parent is the corresponding parent view's own origin extension, compared by
            // pointer and in the order given.
            EXPECT_EQ(derived.parent(i), parents[i]->viewOrigin());
        }
        // The first index past the end throws.
        expectError([&] { derived.parent(c.parents.size()); }, "Index out of bound");
    }
}

TEST(ViewOriginExtensionTest, SingleParentFormTakesTheParentsOrigin)
{
    OriginView parent(ViewDataOrigin::DRIVE);
    // The single-pointer constructor behaves like a list of one parent.
    ViewOriginExtensionImpl derived("frame", &parent);
    EXPECT_EQ(derived.dataOrigin(), ViewDataOrigin::DRIVE);
    ASSERT_EQ(derived.parentCount(), 1u);
    EXPECT_EQ(derived.parent(0), parent.viewOrigin());
    EXPECT_EQ(derived.displayName(), "frame");

    // A chain: the grandparent stays reachable through the parent's extension.
    auto frameView = std::make_unique<OriginView>(std::make_shared<ViewOriginExtensionImpl>("frame", &parent));
    ViewOriginExtensionImpl grandChild("crop", frameView.get());
    EXPECT_EQ(grandChild.dataOrigin(), ViewDataOrigin::DRIVE);
    // grandChild's parent is frameView's extension, whose parent is the DRIVE view's leaf, so the
    // origin carries across two levels.
    EXPECT_EQ(grandChild.parent(0)->parent(0), parent.viewOrigin());
}

TEST(ViewOriginExtensionTest, NullOrUnusableParentsAreRejected)
{
    OriginView drive(ViewDataOrigin::DRIVE);
    OriginView withoutOrigin(nullptr);
    // The cast selects the single-parent constructor.
    expectError([] { ViewOriginExtensionImpl("x", static_cast<dravik::View*>(nullptr)); },
                "Parent view cannot be null");
    expectError(
        [&] {
            // One null pointer among valid parents is enough to reject the whole list.
            ViewOriginExtensionImpl("x", std::vector<dravik::View*>{&drive, nullptr});
        },
        "Parent view cannot be null");
    // A parent without an origin extension is rejected, whether alone or in a list.
    expectError([&] { ViewOriginExtensionImpl("x", &withoutOrigin); }, "Parent view has no view-origin extension");
    expectError(
        [&] {
            ViewOriginExtensionImpl("x", std::vector<dravik::View*>{&drive, &withoutOrigin});
        },
        "Parent view has no view-origin extension");
}

TEST(ViewOriginExtensionTest, OriginOutsideTheKnownValuesCountsAsUnknown)
{
    OriginView foreign(std::make_shared<ForeignOrigin>());
    OriginView drive(ViewDataOrigin::DRIVE);
    // A foreign origin alone becomes UNKNOWN; next to DRIVE the two differ, so the result is
    // COMPOSITE.
    EXPECT_EQ(ViewOriginExtensionImpl("x", &foreign).dataOrigin(), ViewDataOrigin::UNKNOWN);
    EXPECT_EQ(ViewOriginExtensionImpl("x", std::vector<dravik::View*>{&foreign, &drive}).dataOrigin(),
              ViewDataOrigin::COMPOSITE);
}

TEST(ViewOriginExtensionTest, EveryExtensionHasItsOwnUid)
{
    OriginView parent(ViewDataOrigin::DRIVE);
    std::set<uint64_t> uids;
    // Fifty leaves and fifty derived extensions, each a temporary destroyed before the next is
    // made, must still give 100 distinct uids across both kinds.
    for (int i = 0; i < 50; ++i) {
        uids.insert(ViewOriginExtensionImpl("leaf", ViewDataOrigin::DRIVE).uid());
        uids.insert(ViewOriginExtensionImpl("derived", &parent).uid());
    }
    EXPECT_EQ(uids.size(), 100u);
    ViewOriginExtensionImpl one("a", ViewDataOrigin::DRIVE);
    // The uid stays the same across calls on one extension.
    EXPECT_EQ(one.uid(), one.uid());
}

} // namespace
} // namespace quenza::common::test
