// Receiver of the packaged recording screen's results (the facade, or an application).
//
// Threading: called on the main thread. Each call is made only while a delegate is set.
#pragma once

#include <mivora/MivoraExport.h>

#include <string>

class MivoraRecordViewController;

class MIVORA_EXPORT MivoraRecordViewControllerDelegate {
public:
    virtual ~MivoraRecordViewControllerDelegate() = default;
    /// The video is ready at `videopath` (the recorder's output path): once per finish. While the
    /// screen finishes (its progress HUD showing) it takes no record, delete, finish or library
    /// touch, so the video holds the segments there were when finish was pressed; finish pressed
    /// again for the same segments after this call makes no second video.
    virtual void recoderFinish(MivoraRecordViewController& viewController, const std::string& videopath) = 0;
    /// The back button of the top bar was pressed.
    virtual void exitRecord() {}
    /// The library button of the bottom bar was pressed.
    virtual void recordViewShowLibrary(MivoraRecordViewController& viewController) { (void)viewController; }
};
