/*
 * Supplies the default colours, texts and bundle names of the packaged screens' interface.
 */
#include <mivora/MivoraVideoUIConfig.h>

namespace {
constexpr MivoraColor kWhite{1, 1, 1, 1};
constexpr MivoraColor kRed{1, 0, 0, 1};
}  // namespace

// Colour channels run from 0 to 1, so 8-bit values are divided by 255.0; 35 becomes about 0.137. A
// plain integer 255 would make the quotient 0.
MivoraVideoUIConfig::MivoraVideoUIConfig()
    : backgroundColor_(MivoraColor{35 / 255.0, 42 / 255.0, 66 / 255.0, 1}),
      timelineTintColor_(MivoraColor{239 / 255.0, 75 / 255.0, 129 / 255.0, 1}),
      timelineBackgroundCollor_(kWhite),
      timelineDeleteColor_(kRed),
      durationLabelTextColor_(kRed),
      cutTopLineColor_(kRed),
      cutBottomLineColor_(kRed),
      noneFilterText_("无滤镜"),
      imageBundleName_("image"),
      filterBundleName_("FilterResource") {}

std::shared_ptr<MivoraVideoUIConfig> MivoraVideoUIConfig::create() {
    return std::shared_ptr<MivoraVideoUIConfig>(new MivoraVideoUIConfig());
}
