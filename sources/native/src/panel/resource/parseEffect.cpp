/*
 * Turns the config of an MV package into an MvPackage. parseEffectPackage loads the document and
 * hands its root to MvReader, which fills the package section by section and stops at the first
 * value it must refuse. Effects take an extra step: they are first collected in file order and
 * then passed through resolve, which reorders them so that each one follows the effects it names.
 * The caller gets either a package that was read to the end or null, because a partly filled one
 * is dropped.
 */
#include "panel/resource/parseEffect.h"

#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>

#include "common/Log.h"
#include "panel/resource/PackageJson.h"
#include "platform/base/NumberText.h"

using rapidjson::Value;

namespace {

// Reads one package; every member function answers false (after logging) when the package must
// be refused.
class MvReader : private package_json::MemberReader {
public:
    using MemberReader::MemberReader;

    // Sections are read straight into pkg, so after a false answer it holds whatever was read
    // before the bad value and must be thrown away.
    bool read(const Value& root, MvPackage& pkg) {
        if (!string(root, "music", pkg.music, false) || !string(root, "sound", pkg.sound, false)) return false;
        if (const Value* list = package_json::arrayMember(root, "filter_effects")) {
            for (const Value& e : list->GetArray()) {
                if (!e.IsObject()) return bad("filter_effects", "element");
                auto fe = std::make_unique<MvFilterEffect>();
                double start = 0, duration = 0;
                // start and duration are read into doubles that begin at 0, so an absent member
                // becomes a time of 0 rather than an error.
                if (!string(e, "name", fe->name, false) || !number(e, "start", start) || !number(e, "duration", duration)) {
                    return false;
                }
                fe->start = package_json::framesToMicros(start);
                fe->duration = package_json::framesToMicros(duration);
                pkg.filterEffects.push_back(std::move(fe));
            }
        }
        if (const Value* list = package_json::arrayMember(root, "animations")) {
            for (const Value& a : list->GetArray()) {
                if (!a.IsObject()) return bad("animations", "element");
                const Value* frames = package_json::arrayMember(a, "frames");
                if (!frames) {
                    // Missing frames end this section but do not refuse the package: with frames
                    // absent from the third animation, the first two are kept, later ones are not
                    // looked at, and reading goes on with the filters.
                    WK_LOG("%s animation without frames: %zu animations read\n", path().c_str(), pkg.animations.size());
                    break;
                }
                MvAnimation anim;
                if (!animation(a, *frames, anim)) return false;
                pkg.animations.push_back(std::move(anim));
            }
        }
        if (const Value* list = package_json::arrayMember(root, "filters")) {
            for (const Value& f : list->GetArray()) {
                if (!f.IsObject()) return bad("filters", "element");
                auto filter = std::make_unique<MvFilter>();
                const Value* images = package_json::arrayMember(f, "images");
                // Unlike an animation without frames, a filter without an image list refuses the
                // whole package. An empty list is accepted.
                if (!images) return bad("filters", "images");
                for (const Value& image : images->GetArray()) {
                    if (!image.IsString()) return bad("images", "element");
                    filter->images.emplace_back(image.GetString(), image.GetStringLength());
                }
                if (!string(f, "fragment", filter->fragment, true) || !string(f, "name", filter->name, true) ||
                    !string(f, "vertex", filter->vertex, false)) {
                    return false;
                }
                pkg.filters.push_back(std::move(filter));
            }
        }
        std::vector<std::unique_ptr<MvEffect>> effects;
        if (const Value* list = package_json::arrayMember(root, "effects")) {
            for (const Value& e : list->GetArray()) {
                if (!e.IsObject()) return bad("effects", "element");
                auto effect = std::make_unique<MvEffect>();
                if (!string(e, "src", effect->src, false) || !string(e, "filterName", effect->filterName, false) ||
                    !string(e, "video", effect->video, false) || !integer(e, "eid", effect->eid)) {
                    return false;
                }
                auto info = e.FindMember("info");
                // info stays null when the member is absent, so users of the effect must test the
                // pointer. A present info that is not an object, null included, refuses the
                // package.
                if (info != e.MemberEnd()) {
                    if (!info->value.IsObject()) return bad("effects", "info");
                    effect->info = std::make_unique<MvEffectInfo>();
                    if (!string(info->value, "animation", effect->info->animation, false) ||
                        !string(info->value, "freeze", effect->info->freeze, false)) {
                        return false;
                    }
                }
                effects.push_back(std::move(effect));
            }
        }
        // Resolving waits until the whole list has been read, because an effect may name one that
        // stands later in the file.
        pkg.effects = resolve(std::move(effects));
        if (const Value* list = package_json::arrayMember(root, "time")) {
            for (const Value& t : list->GetArray()) {
                // The test is made on the float, since that is what gets stored: 1e39 is a finite
                // double but would end up as infinity.
                if (!t.IsNumber() || !std::isfinite(float(t.GetDouble()))) return bad("time", "element");
                pkg.times.push_back(float(t.GetDouble()));
            }
        }
        return true;
    }

private:
    // "alpha": a decimal string or a floating-point number, divided by 100; otherwise 1.0.
    float alpha(const Value& frame) {
        // None of the problems in here refuse the package; each falls back to full opacity, 1.0.
        auto it = frame.FindMember("alpha");
        if (it == frame.MemberEnd()) return 1.0f;
        const Value& v = it->value;
        float value = 0;
        if (v.IsString()) {
            const char* s = v.GetString();
            double read = 0;
            const size_t used = platform::base::ParseNumber({s, v.GetStringLength()}, read);
            value = float(read);
            // Zero characters used means that the text does not begin with a number. The text "50"
            // gives 0.5.
            if (used == 0 || !std::isfinite(value)) {
                WK_LOG("%s alpha \"%s\" is not a number\n", path().c_str(), s);
                return 1.0f;
            }
        } else if (v.IsDouble()) {
            // RapidJSON reports a double for 50.0 or 5e1, which give 0.5. The integer 50 does not
            // come this way and ends in the branch below with 1.0.
            value = float(v.GetDouble());
            if (!std::isfinite(value)) return 1.0f;
        } else {
            return 1.0f;
        }
        return value / 100.0f;
    }

    // Fills anim from one list element; frames has already been checked to be an array by the
    // caller. A bad keyframe refuses the package, but a bad duration does not.
    bool animation(const Value& a, const Value& frames, MvAnimation& anim) {
        auto duration = a.FindMember("duration");
        if (duration != a.MemberEnd()) {
            if (duration->value.IsInt()) {
                anim.duration = duration->value.GetInt();
            } else {
                // anim.duration is left at its default here, so a value such as 2.5 is logged and
                // then treated like an absent one.
                WK_LOG("%s animation duration is not an integer: 15 s\n", path().c_str());
            }
        }
        if (!string(a, "name", anim.name, true)) return false;
        for (const Value& f : frames.GetArray()) {
            if (!f.IsObject()) return bad("frames", "element");
            MvKeyframe k;
            double t = 0;
            if (!string(f, "track", k.track, true) || !floating(f, "a", k.a) || !floating(f, "fw", k.fw) ||
                !floating(f, "fh", k.fh) || !floating(f, "x", k.x) || !floating(f, "y", k.y) ||
                !floating(f, "w", k.w) || !floating(f, "h", k.h) || !floating(f, "cx", k.cx) ||
                !floating(f, "cy", k.cy) || !number(f, "t", t)) {
                return false;
            }
            k.t = package_json::framesToMicros(t);
            k.alpha = alpha(f);
            anim.keyframes.push_back(std::move(k));
        }
        return true;
    }

    // The ids of a "src" list; false when a part is not a number.
    static bool parseIds(const std::string& src, std::vector<int64_t>& ids) {
        ids.clear();
        size_t begin = 0;
        // The <= lets the loop run once more after a trailing comma: "1," yields the parts "1" and
        // "", and the empty part makes the list invalid. An empty src would fail in the same way,
        // which is why resolve tests for it first.
        while (begin <= src.size()) {
            size_t end = src.find(',', begin);
            if (end == std::string::npos) end = src.size();
            const std::string part = src.substr(begin, end - begin);
            char* stop = nullptr;
            const long long id = std::strtoll(part.c_str(), &stop, 10);
            // strtoll skips leading blanks by itself and the loop below skips trailing ones, so "3
            // , 7" gives 3 and 7, while "3x" is refused.
            if (stop == part.c_str()) return false;
            while (*stop == ' ' || *stop == '\t') ++stop;
            if (*stop != '\0') return false;
            ids.push_back(id);
            // After the last part end equals the size, so begin moves past it and the loop stops.
            begin = end + 1;
        }
        return true;
    }

    std::vector<std::unique_ptr<MvEffect>> resolve(std::vector<std::unique_ptr<MvEffect>> effects) {
        std::vector<std::unique_ptr<MvEffect>> resolved;
        // Maps an eid to its resolved effect. The raw pointers stay valid while resolved grows,
        // because moving a unique_ptr does not move the effect it owns.
        std::map<int64_t, const MvEffect*> recorded;
        std::deque<std::unique_ptr<MvEffect>> queue;
        for (auto& e : effects) queue.push_back(std::move(e));
        std::vector<int64_t> ids;
        size_t stalled = 0;  // effects sent to the back since the last one resolved
        // stalled counts failures in a row, so reaching the queue's size means that every waiting
        // effect was tried since the last success. Take effect 1 with src "2", then effect 2
        // without src: 1 goes to the back, 2 is resolved and sets stalled to 0, then 1 is
        // resolved, giving the order 2, 1. Two effects that name each other reach stalled 2 with 2
        // waiting, and the loop ends.
        while (!queue.empty() && stalled < queue.size()) {
            std::unique_ptr<MvEffect> e = std::move(queue.front());
            queue.pop_front();
            bool ready = e->src.empty();
            // A src that cannot be parsed leaves ready false. Such an effect circles in the queue
            // until the loop gives up and is dropped with the rest, without refusing the package.
            if (!ready && parseIds(e->src, ids)) {
                ready = true;
                for (int64_t id : ids) ready = ready && recorded.count(id) != 0;
                if (ready) {
                    // Inputs are added after all ids are known to be recorded, so an effect that
                    // is sent back carries no partial list. They follow the order of src, and an
                    // id named twice adds its video twice.
                    for (int64_t id : ids) {
                        const std::string& video = recorded[id]->video;
                        if (video.find("mp4") != std::string::npos) e->inputVideos.push_back(video);
                    }
                }
            }
            if (!ready) {
                queue.push_back(std::move(e));
                ++stalled;
                continue;
            }
            // The pointer is taken before the move empties e. If two effects share an eid, the
            // later one replaces the earlier in the map, though both stay in the result.
            recorded[e->eid] = e.get();
            resolved.push_back(std::move(e));
            stalled = 0;
        }
        if (!queue.empty()) WK_LOG("%s %zu effects never resolved, dropped\n", path().c_str(), queue.size());
        return resolved;
    }
};

}  // namespace

std::unique_ptr<MvPackage> parseEffectPackage(const char* dir) {
    std::string path;
    rapidjson::Document doc;
    const package_json::Load load = package_json::loadConfig(dir, path, doc);
    if (load == package_json::Load::kNotObject) {
        // Tells the two causes of kNotObject apart: a parse failure shows a nonzero error code and
        // its offset, while a valid document of another type shows error 0 and possibly one of the
        // type flags.
        WK_LOG("array %d  null %d string %d error %d offset %d\n", doc.IsArray() ? 1 : 0, doc.IsNull() ? 1 : 0,
               doc.IsString() ? 1 : 0, int(doc.GetParseError()), int(doc.GetErrorOffset()));
    }
    if (load != package_json::Load::kOk) return nullptr;
    auto pkg = std::make_unique<MvPackage>();
    // The reader gets the path that loadConfig filled in, so that its log lines name the file.
    if (!MvReader(path).read(doc, *pkg)) return nullptr;
    return pkg;
}
