// The project file and the effect packages again in a child process whose C library writes and
// reads numbers with a decimal comma: every value reads back equal, and the file holds points.
#include <gtest/gtest.h>

#include "support/LocaleChild.h"

TEST(CommaLocale, ProjectRoundTripAndEffectPackages) {
    mivora::test::expectTestsPassUnderLocale(mivora::test::kCommaLocale,
                                             "ProjectFile.FullProjectReadsBackEqualInAFreshStore:"
                                             "PasterBase.ItemsKeepTheirPlaceThroughTenSaveLoadCycles:"
                                             "PasterPackage.*:EffectFilter.*",
                                             8);
}
