// Sound helpers for the audio tests: tones, frequency by zero crossings, level (RMS) and the
// amplitude of one tone, the extent of the non-silent part, and a sound queue fed from or
// drained into a vector on a thread of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/SemQue.h"

namespace mivora::test {

inline Wk::common::SoundBufferDescriptor MixFormat() {
    return Wk::common::SoundBufferDescriptor::ForSamples(1024, 44100, Wk::common::kSampleFormatS16, 1);
}

/// `count` samples of a sine of `hz` at 44100 Hz, starting at sample `first`.
inline std::vector<int16_t> Tone(double hz, size_t count, size_t first = 0, double amplitude = 8000) {
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(first + i) / 44100.0)));
    return s;
}

/// Times of the upward zero crossings of s[begin, end), interpolated to a fraction of a sample.
/// A crossing counts only after the signal went below -64, so the dither of a silent device
/// output does not count.
inline std::vector<double> UpwardCrossings(const std::vector<int16_t>& s, size_t begin, size_t end) {
    std::vector<double> t;
    bool armed = false;
    for (size_t i = begin + 1; i < end && i < s.size(); ++i) {
        if (s[i - 1] < -64) armed = true;
        if (armed && s[i - 1] < 0 && s[i] >= 0) {
            t.push_back(static_cast<double>(i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]));
            armed = false;
        }
    }
    return t;
}

/// Frequency from the upward zero crossings of s[begin, end) at 44100 Hz; 0 when there are fewer
/// than two.
inline double ZeroCrossingHz(const std::vector<int16_t>& s, size_t begin, size_t end) {
    const std::vector<double> t = UpwardCrossings(s, begin, end);
    if (t.size() < 2) return 0;
    return static_cast<double>(t.size() - 1) * 44100.0 / (t.back() - t.front());
}

/// How far, in samples, the upward zero crossings of s[begin, end) stray from one straight
/// line: crossings are numbered by whole periods of `hz`, a line is fitted through them by least
/// squares, and the largest distance is returned (-1 with fewer than three crossings). A steady
/// tone stays well under a sample; a skipped or repeated stretch of sound moves every later
/// crossing by a share of a period. Gain ramps (fades) do not move crossings.
inline double PhaseResidual(const std::vector<int16_t>& s, size_t begin, size_t end, double hz) {
    const double period = 44100.0 / hz;
    const std::vector<double> t = UpwardCrossings(s, begin, end);
    if (t.size() < 3) return -1;
    std::vector<double> n(t.size(), 0.0);
    for (size_t i = 1; i < t.size(); ++i) n[i] = n[i - 1] + std::round((t[i] - t[i - 1]) / period);
    double sn = 0, st = 0, snn = 0, snt = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        sn += n[i];
        st += t[i];
        snn += n[i] * n[i];
        snt += n[i] * t[i];
    }
    const double k = static_cast<double>(t.size());
    const double slope = (k * snt - sn * st) / (k * snn - sn * sn);
    const double offset = (st - slope * sn) / k;
    double worst = 0;
    for (size_t i = 0; i < t.size(); ++i) worst = std::max(worst, std::abs(t[i] - (offset + slope * n[i])));
    return worst;
}

/// Index of the first and one past the last sample whose magnitude exceeds `threshold`.
struct Extent {
    size_t begin = 0, end = 0;
    size_t length() const { return end - begin; }
};
inline Extent SoundExtent(const std::vector<int16_t>& s, int threshold = 200) {
    Extent e;
    bool found = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (std::abs(s[i]) > threshold) {
            if (!found) e.begin = i;
            found = true;
            e.end = i + 1;
        }
    }
    return e;
}

/// Root mean square of s[begin, end).
inline double Rms(const std::vector<int16_t>& s, size_t begin, size_t end) {
    end = std::min(end, s.size());
    if (begin >= end) return 0;
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

/// Amplitude of the `hz` component of s[begin, end) at 44100 Hz (Goertzel): about the tone's
/// amplitude when it is present, near 0 when it is not, whatever else is mixed in.
inline double ToneLevel(const std::vector<int16_t>& s, size_t begin, size_t end, double hz) {
    end = std::min(end, s.size());
    if (begin >= end) return 0;
    const double w = 2 * M_PI * hz / 44100.0, c = 2 * std::cos(w);
    double q1 = 0, q2 = 0;
    for (size_t i = begin; i < end; ++i) {
        const double q0 = c * q1 - q2 + s[i];
        q2 = q1;
        q1 = q0;
    }
    const double power = q1 * q1 + q2 * q2 - c * q1 * q2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(end - begin);
}

/// How s[begin, end) sounds against two tones: its frequency by zero crossings and the amplitude
/// of each tone in it (ToneLevel). Over 20 ms (882 samples), 440 Hz and 880 Hz leak about 150
/// into each other's level; a few milliseconds of the other tone raise it far above that.
struct ToneCheck {
    double hz = 0;          ///< ZeroCrossingHz
    double level = 0;       ///< amplitude of the expected tone
    double otherLevel = 0;  ///< amplitude of the other tone
};
inline ToneCheck CheckTone(const std::vector<int16_t>& s, size_t begin, size_t end, double hz, double other) {
    return {ZeroCrossingHz(s, begin, end), ToneLevel(s, begin, end, hz), ToneLevel(s, begin, end, other)};
}

/// The stepped tone the timing fixtures carry: a sine of 400 + 100 * floor(t) Hz at source time t
/// (seconds; 0 before 0), so that the pitch tells which second of the source plays. Its phase
/// runs on at every step (each step starts at a whole number of cycles). The ffmpeg expression
/// that makes it: SteppedToneExpression().
inline double SteppedTone(double t) {
    return t < 0 ? 0 : std::sin(2 * M_PI * (400 + 100 * std::floor(t)) * t);
}
inline const char* SteppedToneExpression() { return "sin(2*PI*(400+100*floor(t))*t)"; }

/// Where, in seconds of `s` (44100 Hz), source time `source` of the stepped tone plays: the lag
/// within `reach` seconds of `guess` at which s, around it, best matches the tone around
/// `source` (normalised cross-correlation over 40 ms either side, to the sample). Put `source` at
/// a step, so that only one lag matches both sides. `match` (when given) gets the correlation:
/// near 1 where the step plays, low where something else does.
inline double WhereSteppedTonePlays(const std::vector<int16_t>& s, double guess, double source, double reach = 0.06,
                                    double* match = nullptr) {
    constexpr long kHalf = 1764;  // 40 ms
    const long centre = std::lround(guess * 44100), span = std::lround(reach * 44100);
    std::vector<double> ref(2 * kHalf);
    double rr = 0;
    for (long i = -kHalf; i < kHalf; ++i) {
        ref[size_t(i + kHalf)] = SteppedTone(source + static_cast<double>(i) / 44100.0);
        rr += ref[size_t(i + kHalf)] * ref[size_t(i + kHalf)];
    }
    double best = -2;
    long bestLag = 0;
    for (long lag = -span; lag <= span; ++lag) {
        double so = 0, oo = 0;
        for (long i = -kHalf; i < kHalf; ++i) {
            const long k = centre + lag + i;
            const double o = k >= 0 && k < static_cast<long>(s.size()) ? s[size_t(k)] : 0;
            so += o * ref[size_t(i + kHalf)];
            oo += o * o;
        }
        const double v = oo > 0 && rr > 0 ? so / std::sqrt(oo * rr) : 0;
        if (v > best) {
            best = v;
            bestLag = lag;
        }
    }
    if (match) *match = best;
    return static_cast<double>(centre + bestLag) / 44100.0;
}

/// Samples in the first 20 ms of a sound at 44100 Hz.
inline constexpr size_t kFirst20Ms = 882;

inline bool AllSilent(const std::vector<int16_t>& s, size_t begin, size_t end, int threshold = 0) {
    for (size_t i = begin; i < end && i < s.size(); ++i)
        if (std::abs(s[i]) > threshold) return false;
    return true;
}

/// The longest run of samples in s[begin, end) whose magnitude stays at or under `threshold`: a
/// tone of some thousands crosses zero within a sample, so a run of tens of samples is a gap.
inline size_t LongestQuietRun(const std::vector<int16_t>& s, size_t begin, size_t end, int threshold = 64) {
    size_t longest = 0, run = 0;
    for (size_t i = begin; i < end && i < s.size(); ++i) {
        run = std::abs(s[i]) <= threshold ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

/// Writes `samples` into `queue` in elements of 1024 (the last may be shorter), then one
/// end-of-stream element, on its own thread. It waits for room while the queue is full, and
/// gives up when destroyed (a test that failed half-way leaves nobody reading).
class QueueFeeder {
public:
    QueueFeeder(std::shared_ptr<Wk::common::SoundQue> queue, std::vector<int16_t> samples, bool eos = true)
        : thread_([this, q = std::move(queue), s = std::move(samples), eos] {
              auto slot = [&]() -> Wk::common::SoundElement* {
                  for (;;) {
                      if (Wk::common::SoundElement* e = q->tryObtain()) return e;
                      if (stop_.load()) return nullptr;
                      std::this_thread::sleep_for(std::chrono::microseconds(200));
                  }
              };
              for (size_t at = 0; at < s.size(); at += 1024) {
                  const size_t n = std::min<size_t>(1024, s.size() - at);
                  Wk::common::SoundElement* e = slot();
                  if (!e) return;
                  std::memset(e->data[0], 0, 2048);
                  std::memcpy(e->data[0], s.data() + at, n * 2);
                  e->samples = static_cast<uint32_t>(n);
                  e->pts = static_cast<int64_t>(at) * 1000000 / 44100;
                  e->eos = false;
                  q->commit();
              }
              if (eos) {
                  Wk::common::SoundElement* e = slot();
                  if (!e) return;
                  e->samples = 0;
                  e->eos = true;
                  q->commit();
              }
          }) {}
    ~QueueFeeder() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/// Reads every element of `queue` on its own thread until stop(): samples, pts and the number
/// of end-of-stream elements seen.
class QueueDrain {
public:
    explicit QueueDrain(std::shared_ptr<Wk::common::SoundQue> queue) : queue_(std::move(queue)) {
        thread_ = std::thread([this] {
            for (;;) {
                Wk::common::SoundElement* e = queue_->get();
                if (queue_->isEmpty()) break;  // woken by stop() with nothing filled
                {
                    std::lock_guard<std::mutex> l(mu_);
                    if (e->eos) {
                        ++eos_;
                    } else {
                        const auto* p = reinterpret_cast<const int16_t*>(e->data[0]);
                        samples_.insert(samples_.end(), p, p + e->samples);
                        pts_.push_back(e->pts);
                    }
                }
                queue_->release();
            }
        });
    }
    ~QueueDrain() { stop(); }
    /// Call once the producer has stopped: everything committed is read first.
    void stop() {
        if (!thread_.joinable()) return;
        queue_->wakeConsumer();
        thread_.join();
    }
    std::vector<int16_t> samples() {
        std::lock_guard<std::mutex> l(mu_);
        return samples_;
    }
    std::vector<int64_t> pts() {
        std::lock_guard<std::mutex> l(mu_);
        return pts_;
    }
    int eosCount() {
        std::lock_guard<std::mutex> l(mu_);
        return eos_;
    }

private:
    std::shared_ptr<Wk::common::SoundQue> queue_;
    std::mutex mu_;
    std::vector<int16_t> samples_;
    std::vector<int64_t> pts_;
    int eos_ = 0;
    std::thread thread_;
};

}  // namespace mivora::test
