/*
 * Tests a conversion's options in a fixed order and returns at the first refusal, so that order
 * decides which is told when several apply.
 */
#include "options.h"

namespace pavo {

RequestRefusal checkRequest(ConvertOptions &options, bool qualityGiven, const KindInfo &kind,
                     size_t inputs)
{
    if (!options.headerSets.empty() && !kind.setsHeader) return RequestRefusal::HeaderNotKept;
    if (qualityGiven && kind.kind != Kind::Jpeg) return RequestRefusal::QualityNotJpeg;
    if (options.threshold && !options.preview.active()) return RequestRefusal::ThresholdWithoutPreview;
    if (options.threshold && !kind.write) return RequestRefusal::ThresholdNotBilevel;
    if (inputs > 1 && (options.preview.active() || options.threshold || qualityGiven))
        return RequestRefusal::PreviewOfSeveral;
    if (inputs > 1 && !kind.document) return RequestRefusal::SeveralNotDocument;
    // A folder kind leaves here, before the default preview below can be given to it.
    if (kind.writeFolder)
        return options.preview.active() ? RequestRefusal::PreviewNotGrey : RequestRefusal::None;
    // Set only after the threshold test above, so a threshold with no preview size is still
    // refused.
    if (!kind.write && !options.preview.active()) options.preview.scale = 1;
    if (options.preview.active() && !kind.writeGrey && !options.threshold)
        return RequestRefusal::PreviewNotGrey;
    return RequestRefusal::None;
}

} // namespace pavo
