// Receiver of the packaged media picker's outcomes (the packaged screens' facade, or an
// application that shows the picker itself).
//
// The picker sends recodBtnClick, backBtnClick and the photo cropFinished only while a delegate is
// set; the video cropFinished is optional (the default does nothing). The picker itself pushes
// nothing for the camera cell and pops nothing for the back button: the receiver decides.
//
// Threading: every call arrives on the main thread. The picker holds its delegate weakly: a
// delegate that has gone receives nothing.
#pragma once

#include <mivora/MivoraExport.h>
#include <mivora/MivoraImage.h>

#include <cstdint>
#include <memory>
#include <string>

class MivoraPhotoViewController;
class MivoraCropViewController;

class MIVORA_EXPORT MivoraPhotoViewControllerDelegate {
public:
    virtual ~MivoraPhotoViewControllerDelegate() = default;

    /// The camera cell (the grid's first item, when the configuration shows it) was tapped.
    virtual void recodBtnClick(MivoraPhotoViewController& picker) = 0;
    /// The back button ("取消") was tapped.
    virtual void backBtnClick(MivoraPhotoViewController& picker) = 0;
    /// The crop screen finished a photo: `mediaType` 1, `photo` the cropped picture at the job's
    /// output size, `videoPath` empty.
    virtual void cropFinished(MivoraCropViewController& cropViewController, int64_t mediaType,
                              const std::shared_ptr<const MivoraImage>& photo, const std::string& videoPath) = 0;
    /// The crop screen finished a video: the job's output file and the file it was cut from.
    virtual void cropFinished(MivoraCropViewController& cropViewController, const std::string& videoPath,
                              const std::string& sourcePath) {
        (void)cropViewController, (void)videoPath, (void)sourcePath;
    }
};
