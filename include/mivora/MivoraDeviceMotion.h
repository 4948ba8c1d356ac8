// Turns the device's gravity into a quarter-turn rotation code once a second: 0 upright, 2 upside
// down, 3 and 1 the two landscape positions (swapped when `cameraMirror` is set, for the front
// camera). The face panel keeps each code as the rotation of the frames it detects in.
//
// - start(): device-motion updates every 1.0 s on the motion layer's own queue; each update that
//   carries device motion gives one code to the callback (when one is set).
// - stop(): no callback starts after it returns; a callback running on another thread is waited
//   for (from inside the callback it does not wait). The destructor stops.
// The code of gravity g: angle = atan2(-g.x, g.y) in degrees; [-45, 45] gives 2; (45, 135) 3,
// or 1 mirrored; [-135, -45) 1, or 3 mirrored; the rest 0.
//
// Threading: every method may be called from any thread. The callback runs on the motion queue.
#pragma once

#include <mivora/MivoraExport.h>

#include <functional>
#include <memory>

class MIVORA_EXPORT MivoraDeviceMotion {
public:
    using RotateCallback = std::function<void(int)>;

    MivoraDeviceMotion();
    ~MivoraDeviceMotion();
    MivoraDeviceMotion(const MivoraDeviceMotion&) = delete;
    MivoraDeviceMotion& operator=(const MivoraDeviceMotion&) = delete;

    void setClockwiseRotateCallback(RotateCallback callback);
    RotateCallback clockwiseRotateCallback() const;
    void setCameraMirror(bool mirror);
    bool cameraMirror() const;

    void start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
