/*
 * Checks the name list by itself, for its size, repeats and NID collisions, and then the lookup
 * from NID back to name that known_name offers. The first two tests support the others: because no
 * two listed names share a NID, a lookup can be expected to return exactly the name that was
 * hashed.
 */
#include "loader/known_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "loader/nid.h"

namespace psp {
namespace {

TEST(KnownNames, HoldsEveryNameOnce) {
    const auto names = known_names();
    // Has to change together with the array size in known_names.cpp; a deliberate addition fails
    // here until it does.
    EXPECT_EQ(names.size(), 692u);
    // The set compares the text of the views, not their pointers, so the same name written twice
    // collapses into one element and makes the sizes differ.
    const std::set<std::string_view> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    for (std::string_view name : names) EXPECT_FALSE(name.empty());
}

TEST(KnownNames, NoTwoNamesShareANid) {
    // insert reports false in `second` when the NID is already there, so the failure text gives
    // the later name of a colliding pair.
    std::set<uint32_t> nids;
    for (std::string_view name : known_names())
        EXPECT_TRUE(nids.insert(nid_of(name)).second) << name;
}

TEST(KnownName, FindsRegisteredListedAndEntryPointNames) {
    // A sample from several groups of the list, including an entry point and a name with leading
    // underscores.
    for (std::string_view name : {"sceKernelCreateThread", "sceKernelSleepThread", "module_start",
                                  "sceGeBreak", "__sceSasCore", "sceNetAdhocPdpCreate",
                                  "sceUtilitySavedataInitStart", "sceFontCalcMemorySize"}) {
        const auto found = known_name(nid_of(name));
        // Stops before the next line dereferences an empty optional.
        ASSERT_TRUE(found.has_value()) << name;
        EXPECT_EQ(*found, name);
    }
}

TEST(KnownName, UnlistedNidHasNone) {
    EXPECT_FALSE(known_name(nid_of("sceKernelNoSuchFunction")).has_value());
    // Differs from a listed name only in letter case, so it shows that names are hashed as
    // written, without folding case.
    EXPECT_FALSE(known_name(nid_of("scekernelcreatethread")).has_value());
}

}  // namespace
}  // namespace psp
