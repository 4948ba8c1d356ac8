#include "panel/transcode/FileGroupDecoder.h"

#include <algorithm>

#include "common/Log.h"
#include "common/WkErrorCode.h"

namespace Wk {

// ---- FileFilterCallback ----

void FileFilterCallback::endCheck() {
    // Nothing to stop here: the element's file decoder stops itself once it has queued its end
    // items (FileDecoder), which keeps the decoder's locks out of the filters' commit path.
}

void FileFilterCallback::exitCheck() {
    const bool videoDone = !video_wanted_.load() || video_.stopped();
    const bool audioDone = !audio_wanted_.load() || audio_.ended();
    if (!videoDone || !audioDone || quiet_.load()) return;
    if (GroupFileDecoderCallback* cb = decoderCallback_.load()) cb->on_exit();
}

void FileFilterCallback::progress(int64_t us) {
    const int64_t total = total_.load();
    if (total <= 0 || quiet_.load()) return;
    const int32_t percent = static_cast<int32_t>(std::min<int64_t>(us * 100 / total, 100));
    int32_t last = lastPercent_.load();
    while (percent > last) {
        if (lastPercent_.compare_exchange_weak(last, percent)) {
            if (GroupFileDecoderCallback* cb = decoderCallback_.load()) cb->progress(percent);
            return;
        }
    }
}

void FileFilterCallback::filterError(int32_t code) {
    WK_LOG("filter error callback\n");
    if (GroupFileDecoderCallback* cb = decoderCallback_.load()) cb->error(code);
}

void FileFilterCallback::onCancel() {
    WK_LOG("on_cancel\n");
    if (quiet_.load()) return;
    if (GroupFileDecoderCallback* cb = decoderCallback_.load()) cb->on_exit();
}

void FileFilterCallback::render() {
    if (GroupFileDecoderCallback* cb = decoderCallback_.load()) cb->render();
}

// ---- FileGroupDecoder ----

FileGroupDecoder::FileGroupDecoder() {
    video_.setFilterCallback(&filterCallback_);
    audio_.setFilterCallback(&filterCallback_);
}

FileGroupDecoder::~FileGroupDecoder() { stop(); }

void FileGroupDecoder::setStreams(bool audio, bool video) {
    audioWanted_ = audio;
    videoWanted_ = video;
    filterCallback_.setStreams(audio, video);
}

void FileGroupDecoder::setSize(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
}

void FileGroupDecoder::setCallback(GroupFileDecoderCallback* cb) {
    callback_.store(cb);
    filterCallback_.setDecoderCallback(cb);
}

int FileGroupDecoder::init(const std::vector<InputElement>& elements) {
    if (elements.empty()) {
        WK_LOG("Filegroupdecoder init failed , inv input\n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kNoInputVideos);
    }
    if (!audioWanted_ && !videoWanted_) {
        WK_LOG("Filegroup init failed ,without stream output\n");
        return WkErrorCode::ReportAsInt32(WkErrorCode::kNoVideoOrAudioOutput);
    }
    if (running_.load() || started_) {
        // A started group is not re-initialised under its running elements.
        return WkErrorCode::ReportAsInt32(WkErrorCode::kStartCalledTwice);
    }
    stop();
    index_ = 0;
    elements_ = elements;
    elements_.back().fade = 0;
    total_ = 0;
    for (size_t i = 0; i < elements_.size(); ++i) {
        auto decoder = std::make_unique<FileDecoder>();
        if (audioWanted_) decoder->setSoundOutput(&audio_);
        if (videoWanted_) decoder->setImageOutput(&video_);
        // With pictures, a file without sound joins as silence of its length.
        decoder->setSoundOptional(audioWanted_ && videoWanted_);
        const int rv = decoder->init(elements_[i].path.c_str());
        if (rv != 0) {
            WK_LOG("init file decoder failed %s\n", elements_[i].path.c_str());
            stop();
            return rv;
        }
        const int check = checkElement(i, *decoder);
        decoders_.push_back(std::move(decoder));
        if (check != 0) {
            WK_LOG("check input decoder failed %s\n", elements_[i].path.c_str());
            stop();
            return check;
        }
    }
    if (audioWanted_ && std::none_of(decoders_.begin(), decoders_.end(), [](const auto& d) { return d->audioInfo(); })) {
        // Sound is asked for, and no input has any.
        WK_LOGE("transcode: sound is asked for, and none of the %zu inputs has any (first: %s)\n", elements_.size(),
                elements_.front().path.c_str());
        stop();
        return WkErrorCode::ReportAsInt32(WkErrorCode::kNoAudioStreamFound);
    }
    filterCallback_.setTotal(total_);
    return 0;
}

ColourTags FileGroupDecoder::decodedColour() const {
    if (decoders_.empty()) return {};
    const ColourTags first = decoders_.front()->decodedColour();
    for (const auto& d : decoders_)
        if (!(d->decodedColour() == first)) return {};
    return first;
}

int FileGroupDecoder::checkElement(size_t i, const FileDecoder& decoder) {
    InputElement& e = elements_[i];
    if (videoWanted_ && e.cropMode != 0) {
        int rv = 0;
        if (e.cropX < 0 || e.cropY < 0) rv = WkErrorCode::ReportAsInt32(WkErrorCode::kCropPositionInvalid);
        else if (e.cropWidth < 1 || e.cropHeight < 1) rv = WkErrorCode::ReportAsInt32(WkErrorCode::kCropSizeInvalid);
        else if (const auto* info = decoder.videoInfo()) {
            // The rectangle is given on the displayed picture: it must lie inside it.
            const bool swap = decoder.rotation() == 90 || decoder.rotation() == 270;
            const int64_t dw = swap ? info->height : info->width, dh = swap ? info->width : info->height;
            if (int64_t{e.cropX} + e.cropWidth > dw || int64_t{e.cropY} + e.cropHeight > dh) {
                WK_LOG("crop rect %d,%d %dx%d outside the picture %lldx%lld\n", e.cropX, e.cropY, e.cropWidth,
                       e.cropHeight, static_cast<long long>(dw), static_cast<long long>(dh));
                rv = -1;
            }
        }
        if (rv != 0) {
            WK_LOG("check file element failed rv %d\n", rv);
            WK_LOG("check element failed %s\n", e.path.c_str());
            return WkErrorCode::ReportAsInt32(WkErrorCode::kTranscodeCropParamsWrong);
        }
    }
    const int64_t a = decoder.audioDuration(), v = decoder.videoDuration();
    // A file without sound joins as silence (see setSoundOptional): its pictures give its length.
    const bool sound = audioWanted_ && decoder.audioInfo();
    if ((sound && a < 1) || (audioWanted_ && !videoWanted_ && a < 1) || (videoWanted_ && v < 1)) {
        WK_LOG("check input duration failed ,audio_duration %lld, video_duration %lld\n", static_cast<long long>(a),
               static_cast<long long>(v));
        return WkErrorCode::ReportAsInt32(WkErrorCode::kNoVideoOrAudioOutput);
    }
    // The element runs to the end of the file at most; past it there is nothing to decode. The
    // sound's end is its start plus its length: a sound that begins late ends late.
    const int64_t aEnd = sound ? std::max(a, decoder.audioEnd()) : 0;
    const int64_t d = (sound && (!videoWanted_ || aEnd > v)) ? aEnd : v;
    if (e.start < 0) e.start = 0;
    if (d >= 1 && (e.end < 1 || e.end > d)) e.end = d;
    if (e.start >= e.end) {
        WK_LOG("element start %lld at or past its end %lld: %s\n", static_cast<long long>(e.start),
               static_cast<long long>(e.end), e.path.c_str());
        return WkErrorCode::ReportAsInt32(WkErrorCode::kTranscodeDurationWrong);
    }
    // A file cut short behind a whole index reads as if it simply ended there: an element whose
    // range runs past the end of the data would make a short file that passes for a whole one.
    if (const int64_t dataEnd = decoder.dataEnd(); dataEnd >= 0 && e.end > dataEnd) {
        WK_LOGE("input %s: its media data ends at %.2f s, before the end of its range at %.2f s\n", e.path.c_str(),
                dataEnd / 1e6, e.end / 1e6);
        return WkErrorCode::ReportAsInt32(WkErrorCode::kInputFileParseFailed);
    }
    const int64_t length = e.end - e.start;
    total_ += length - e.fade;
    if (e.fade < 0) {
        WK_LOG("file element check duration  failed name %s ,duration %lld rv = %d\n", e.path.c_str(),
               static_cast<long long>(length), -1);
        return WkErrorCode::ReportAsInt32(WkErrorCode::kTransitionDurationWrong);
    }
    const size_t n = elements_.size();
    if (n == 1) return 0;
    int rv = 0;
    const int64_t previousFade = i > 0 ? elements_[i - 1].fade : 0;
    if (i == 0) {
        if (length < e.fade) rv = -2;
    } else if (i + 1 == n) {
        if (length < previousFade) rv = -3;
    } else if (length < e.fade + previousFade) {
        rv = -4;
    }
    if (rv != 0) {
        WK_LOGE("transcode: input %zu (%s) runs %.3f s, shorter than its cross-fades (%.3f s in, %.3f s out)\n", i,
                e.path.c_str(), length / 1e6, (i > 0 ? previousFade : 0) / 1e6, (i + 1 < n ? e.fade : 0) / 1e6);
        return WkErrorCode::ReportAsInt32(WkErrorCode::kTransitionDurationWrong);
    }
    return 0;
}

int FileGroupDecoder::start() {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_.load() || started_) return WkErrorCode::ReportAsInt32(WkErrorCode::kStartCalledTwice);
    if (decoders_.empty()) return WkErrorCode::ReportAsInt32(WkErrorCode::kNoInputVideos);
    started_ = true;
    running_ = true;
    index_ = 0;
    filterCallback_.setQuiet(false);
    video_.rearm();
    audio_.rearm();
    return startElement(0);
}

int FileGroupDecoder::startElement(size_t i) {
    // The previous element's pictures are all out once its worker has ended.
    video_.join();
    FileDecoder& decoder = *decoders_[i];
    const InputElement& e = elements_[i];
    // Each element starts where the ranges before it end, less their cross-fades: its pictures
    // keep their times within the range, and the sound (one running sample count, each element
    // exactly its range's length) stays with them.
    int64_t base = 0;
    for (size_t k = 0; k < i; ++k) base += elements_[k].end - elements_[k].start - elements_[k].fade;
    video_.setBaseOffset(base);
    const bool last = i + 1 == elements_.size();
    const int64_t fade = last ? 0 : e.fade;
    if (videoWanted_) {
        const auto* info = decoder.videoInfo();
        if (!info) return WkErrorCode::ReportAsInt32(WkErrorCode::kNoVideoStreamFound);
        video_.reset();
        video_.setRange(e.start, e.end);
        video_.setOutputSize(width_, height_);
        video_.setFade(fade);
        const int rotation = decoder.rotation();
        const int32_t W = info->width, H = info->height;
        if (e.cropMode == 0) {
            video_.setCrop(rotation, 0, 0, W, H);
            video_.setCropFlag(false);
        } else {
            // Displayed-picture rectangle to stored-frame pixels.
            const int32_t x = e.cropX, y = e.cropY, w = e.cropWidth, h = e.cropHeight;
            switch (rotation) {
            case 90: video_.setCrop(rotation, y, H - (x + w), h, w); break;
            case 180: video_.setCrop(rotation, W - (x + w), H - (y + h), w, h); break;
            case 270: video_.setCrop(rotation, W - (y + h), x, h, w); break;
            default: video_.setCrop(rotation, x, y, w, h); break;
            }
            video_.setCropFlag(true);
        }
        video_.setLastElement(last);
    }
    if (audioWanted_) {
        // An element without sound is silence of its length: finishElement() when it ends.
        audio_.reset();
        audio_.setRange(e.start, e.end);
        audio_.setFade(fade);
        audio_.setLastElement(last);
        audio_.setReportProgress(!videoWanted_);
    }
    decoder.setGroupCallback(this);
    decoder.seek(e.start);
    decoder.setRange(e.start, e.end - e.start);
    decoder.start();
    return 0;
}

void FileGroupDecoder::fileFinished() {
    std::lock_guard<std::mutex> lock(mu_);
    // The element's sound is complete: what its file did not give (none, or less than its range)
    // is silence, so the next element starts on time.
    if (running_.load() && audioWanted_) audio_.finishElement();
    ++index_;
    if (running_.load() && index_ < decoders_.size()) {
        if (!filterCallback_.quiet()) {
            if (GroupFileDecoderCallback* cb = callback_.load()) cb->elementChanged(static_cast<int32_t>(index_));
        }
        const int rv = startElement(index_);
        if (rv != 0) {
            running_ = false;
            if (GroupFileDecoderCallback* cb = callback_.load()) cb->error(rv);
        }
        return;
    }
    running_ = false;
}

void FileGroupDecoder::fileError(int32_t code, const std::string& reason) {
    if (!reason.empty()) {
        std::lock_guard<std::mutex> lock(failureMu_);
        if (inputFailure_.empty()) inputFailure_ = reason;
    }
    if (GroupFileDecoderCallback* cb = callback_.load()) cb->error(code);
}

std::string FileGroupDecoder::inputFailure() const {
    std::lock_guard<std::mutex> lock(failureMu_);
    return inputFailure_;
}

void FileGroupDecoder::cancel() {
    filterCallback_.setQuiet(true);
    // First: an element's end that waits for a recorder slot under the lock gives up.
    audio_.cancel();
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
    video_.cancel();
    audio_.cancel();
    for (auto& d : decoders_) d->stop();
}

void FileGroupDecoder::stop() {
    cancel();
    // Decode threads end here; a finishing one may still be in fileFinished, which then finds the
    // group not running.
    for (auto& d : decoders_) d->release();
    std::lock_guard<std::mutex> lock(mu_);
    decoders_.clear();
    video_.stop();
    audio_.stop();
    elements_.clear();
    index_ = 0;
    total_ = 0;
    started_ = false;
}

}  // namespace Wk
