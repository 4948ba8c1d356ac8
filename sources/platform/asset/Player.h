// Stands in for the platform's media player: a player item probed on a worker thread, a player
// whose time runs on the dispatch clock (Clock.h) while it plays, and a player layer showing the
// picture at the player's time.
//
// - PlayerItem::create(path): status unknown, then, on the main queue, ready (a file with a video
//   track and a length) or failed; status observers hear the change there.
// - Player: play() runs the time from where it stands at rate 1 on the installed clock; it stops
//   at the item's forwardPlaybackEndTime (when set and inside the item) or at its end, and the
//   notice kPlayerItemDidPlayToEndTime (sender: the item) is posted on the main queue at that
//   moment; the player then stands there (its action at the item's end is none). Seeks are exact
//   and take effect at once. A periodic time observer is called every interval of clock time
//   while the player plays.
// - PlayerLayer: a free layer (aspect-fit contents) showing the frame at the player's time,
//   decoded by an image generator off the main thread; refresh() asks for it, and the layer also
//   refreshes itself every 1/30 s of clock time while it lives.
//
// Threading: main thread only (the probe and the decoding run on their own threads and report
// on the main queue). Dropping any of these never waits for that work.
#pragma once

#include <mivora/MivoraGeometry.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class MivoraImage;

namespace platform::dispatch {
class RepeatingTimer;
}
namespace platform::ui {
class Layer;
}

namespace platform::asset {

class ImageGenerator;
class Player;

inline constexpr const char* kPlayerItemDidPlayToEndTime = "player.itemDidPlayToEndTime";

enum class PlayerItemStatus { kUnknown = 0, kReadyToPlay = 1, kFailed = 2 };

class PlayerItem : public std::enable_shared_from_this<PlayerItem> {
public:
    static std::shared_ptr<PlayerItem> create(std::string path);
    PlayerItem(const PlayerItem&) = delete;
    PlayerItem& operator=(const PlayerItem&) = delete;

    const std::string& path() const { return path_; }
    PlayerItemStatus status() const { return status_; }
    /// Why the item failed.
    const std::string& error() const { return error_; }
    /// Seconds; 0 until ready.
    double duration() const { return duration_; }
    /// The picture's display size (turned by the track's rotation); zero until ready.
    MivoraSize presentationSize() const { return presentationSize_; }

    /// Called on the main queue after each change of status. A token (never 0) for removal.
    uint64_t addStatusObserver(std::function<void(PlayerItemStatus)> observer);
    void removeStatusObserver(uint64_t token);

    /// Seconds; unset (or not inside the item): play to the end.
    std::optional<double> forwardPlaybackEndTime() const { return forwardEnd_; }
    void setForwardPlaybackEndTime(std::optional<double> seconds);
    /// The player's time, and an exact seek of the player playing this item.
    double currentTime() const;
    void seekToTime(double seconds);

private:
    friend class Player;
    explicit PlayerItem(std::string path) : path_(std::move(path)) {}
    void probed(bool ok, double duration, MivoraSize size, std::string error);

    const std::string path_;
    PlayerItemStatus status_ = PlayerItemStatus::kUnknown;
    std::string error_;
    double duration_ = 0;
    MivoraSize presentationSize_{0, 0};
    std::optional<double> forwardEnd_;
    uint64_t nextToken_ = 1;
    std::map<uint64_t, std::function<void(PlayerItemStatus)>> observers_;
    Player* player_ = nullptr;
};

class Player {
public:
    explicit Player(std::shared_ptr<PlayerItem> item);
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    const std::shared_ptr<PlayerItem>& currentItem() const { return item_; }
    void play();
    void pause();
    /// 1 while playing (also while standing at the end), 0 when paused.
    double rate() const { return rate_; }
    /// Seconds of the item.
    double currentTime() const;
    /// Exact; clamped to [0, duration].
    void seekToTime(double seconds);
    /// Where play stops: the item's forwardPlaybackEndTime when set and inside the item, else its
    /// duration (0 until it is ready). A play() at or past it posts the end notice at once.
    double endTime() const;

    /// `observer` gets the current time every `interval` seconds of clock time while playing.
    uint64_t addPeriodicTimeObserver(double interval, std::function<void(double)> observer);
    void removeTimeObserver(uint64_t token);

private:
    friend class PlayerItem;
    struct Observer {
        double interval;
        std::function<void(double)> fn;
        std::shared_ptr<dispatch::RepeatingTimer> timer;
    };
    void timingChanged();
    void itemBecameReady();
    static double clockSeconds();

    std::shared_ptr<PlayerItem> item_;
    double rate_ = 0;
    double anchorMedia_ = 0;
    double anchorClock_ = 0;
    bool atEnd_ = false;
    uint64_t generation_ = 0;
    uint64_t readyToken_ = 0;
    uint64_t nextToken_ = 1;
    std::map<uint64_t, Observer> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class PlayerLayer : public std::enable_shared_from_this<PlayerLayer> {
public:
    static std::shared_ptr<PlayerLayer> create(std::shared_ptr<Player> player);
    ~PlayerLayer();
    PlayerLayer(const PlayerLayer&) = delete;
    PlayerLayer& operator=(const PlayerLayer&) = delete;

    const std::shared_ptr<ui::Layer>& layer() const { return layer_; }
    const std::shared_ptr<Player>& player() const { return player_; }
    /// Asks for the frame at the player's time (when it differs from the one shown or asked for).
    void refresh();
    /// Item time of the frame shown; unset before the first.
    std::optional<double> shownTime() const { return shownTime_; }

private:
    explicit PlayerLayer(std::shared_ptr<Player> player);
    void shown(double time, std::shared_ptr<const MivoraImage> image);
    std::shared_ptr<Player> player_;
    std::shared_ptr<ui::Layer> layer_;
    std::unique_ptr<ImageGenerator> generator_;
    std::shared_ptr<dispatch::RepeatingTimer> timer_;
    std::optional<double> shownTime_;
    std::optional<double> askedTime_;
    bool inFlight_ = false;
};

}  // namespace platform::asset
