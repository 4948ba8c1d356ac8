/*
 * Creates video parameter and encoder info objects; the default parameters start from a plain
 * create() and set just frame rate, quality and scale mode.
 */
#include <mivora/MivoraVideoEncoderInfo.h>
#include <mivora/MivoraVideoParam.h>

std::shared_ptr<MivoraVideoParam> MivoraVideoParam::create() {
    return std::shared_ptr<MivoraVideoParam>(new MivoraVideoParam());
}

std::shared_ptr<MivoraVideoParam> MivoraVideoParam::defaultVideoParam() {
    auto p = create();
    p->fps_ = 25;
    p->videoQuality_ = 1;
    p->scaleMode_ = 1;
    return p;
}

std::shared_ptr<MivoraVideoEncoderInfo> MivoraVideoEncoderInfo::create() {
    return std::shared_ptr<MivoraVideoEncoderInfo>(new MivoraVideoEncoderInfo());
}
