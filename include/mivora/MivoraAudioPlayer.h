// Audio player: plays one music file to the speaker with rate and tempo control, over one native
// audio player (<mivora/native/audio.h>: a mixing engine with a speaker). The camera recorder
// plays the background music with it while recording (tempo 1 / the recording rate).
// MivoraAudioPlayItem is the plain description of a piece of music that the recorder keeps.
//
// setAudioWithPath() adds the file (seek, start and duration in seconds, multiplied by 1000000
// and truncated to microseconds; the window repeats), installs the event adapter and initialises
// the engine and the speaker; it returns the init's code (0, -1 the engine could not be
// prepared, -2 no speaker) and keeps the source id the native side gave (sourceId()). A file the
// native side refuses (missing, not sound) returns that refusal's code and nothing is
// initialised. Until it has succeeded, play(), seek() and the speed setters do nothing.
//
// Threading: every method runs on the owner's thread (one at a time). Delegate methods run on the
// native mixing thread (or a decode thread), never on the main queue: a delegate that touches
// the main thread's state posts there itself.
//
// Ownership: the player owns its native player and its event adapter, which holds the player
// weakly. The delegate is held weakly. Once the application's last reference has gone no
// delegate call follows, whatever the mixing thread was delivering (a call under way on it is
// waited for). The native player is destroyed then (that joins the mixing thread), then the
// adapter freed; when an event held the player at that moment, or the last reference goes
// inside a delegate call, that happens on the global queue, not on the mixing thread.
#pragma once

#include <mivora/MivoraExport.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class MivoraAudioPlayerCallback;

/// One piece of music as the recorder keeps it. A plain value.
class MIVORA_EXPORT MivoraAudioPlayItem {
public:
    const std::string& musicPath() const { return musicPath_; }
    void setMusicPath(std::string path) { musicPath_ = std::move(path); }
    /// The music belongs to the MV in front.
    bool isFrontMV() const { return isFrontMV_; }
    void setIsFrontMV(bool v) { isFrontMV_ = v; }
    /// Seconds into the file where the music starts.
    float startTime() const { return startTime_; }
    void setStartTime(float v) { startTime_ = v; }
    /// Seconds of music from startTime.
    float duration() const { return duration_; }
    void setDuration(float v) { duration_ = v; }

private:
    std::string musicPath_;
    bool isFrontMV_ = false;
    float startTime_ = 0;
    float duration_ = 0;
};

class MIVORA_EXPORT MivoraAudioPlayerDelegate {
public:
    virtual ~MivoraAudioPlayerDelegate() = default;
    /// The music has played out.
    virtual void playerOnFinish() = 0;
    /// The file's decoder or the mixing engine failed with `code`.
    virtual void playerOnError(int32_t code) = 0;
};

class MIVORA_EXPORT MivoraAudioPlayer : public std::enable_shared_from_this<MivoraAudioPlayer> {
public:
    /// A player with its native player created.
    static std::shared_ptr<MivoraAudioPlayer> create();
    ~MivoraAudioPlayer();
    MivoraAudioPlayer(const MivoraAudioPlayer&) = delete;
    MivoraAudioPlayer& operator=(const MivoraAudioPlayer&) = delete;

    std::weak_ptr<MivoraAudioPlayerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MivoraAudioPlayerDelegate> delegate);
    int64_t handle() const { return handle_; }
    /// The music source's id (1 or 2), the native code the source was refused with, or -1 before
    /// setAudioWithPath().
    int32_t sourceId() const { return sourceId_; }

    /// The music file from `start` for `duration` seconds, positioned `seek` seconds in: 0, the
    /// source's refusal or the native init's code (see above). Once per player: a second call
    /// returns -1. Any sound this FFmpeg decodes plays (AAC, MP3, WAV of any sample kind, Ogg
    /// Vorbis and Opus, FLAC, ..., at any rate); a start at or past the file's end is refused
    /// (0x40003049, with a warning naming the file). The window loops without a gap: the next
    /// pass's first sample follows the last one (the files' priming and padding trimmed).
    int32_t setAudioWithPath(const std::string& path, double seek, double start, double duration);
    /// Playback rate (pitch and speed) of the music source, above 0.
    void setRate(double rate);
    /// Tempo (speed at the same pitch) of the music source, 0.5 to 2.0. Changes the mixing
    /// thread has not come to yet give way to the latest (a dragged slider's calls cost one
    /// rebuild of the tempo's filter graph per mixed buffer, not one each), and so do rates.
    void setTempo(double tempo);
    /// Positions the music `seconds` after its start; it sounds from there on the next play(),
    /// whose first sound is the music at that position (nothing queued before the seek is heard).
    /// A playing player falls silent until then. 0, or -1 (nothing done) for a negative or
    /// non-finite time or before setAudioWithPath() succeeded.
    int32_t seek(double seconds);
    /// Resumes the speaker, then plays.
    void play();
    /// Pauses the speaker, then the engine.
    void pause();
    /// Resumes the speaker, then stops the engine and releases it (sources, speaker); the player
    /// cannot play again.
    void stop();
    /// Does nothing (the native player goes with the object).
    void destroy() {}

    // The adapter's events, forwarded to the delegate.
    void onFinish();
    void onError(int32_t code);

private:
    MivoraAudioPlayer() = default;
    std::shared_ptr<MivoraAudioPlayerDelegate> lockedDelegate() const;

    mutable std::mutex delegateMu_;
    std::weak_ptr<MivoraAudioPlayerDelegate> delegate_;
    int64_t handle_ = 0;
    int32_t sourceId_ = -1;
    bool sourceSet_ = false;
    bool ready_ = false;
    MivoraAudioPlayerCallback* callback_ = nullptr;
};
