// Receiver of the packaged crop screen's result (the media picker, or an application).
//
// Threading: called on the main thread.
#pragma once

#include <mivora/MivoraExport.h>

#include <memory>

class MivoraMediaConfig;
class MivoraCropViewController;

class MIVORA_EXPORT MivoraCropViewControllerDelegate {
public:
    virtual ~MivoraCropViewControllerDelegate() = default;
    /// A crop finished without error, a photo was rendered into the job's phImage, or the screen
    /// hands the job back unchanged (fake crop).
    virtual void cropViewControllerFinish(const std::shared_ptr<MivoraMediaConfig>& job,
                                          MivoraCropViewController& viewController) = 0;
    /// Implemented by the picker; the crop screen itself never sends it (its back button pops).
    virtual void cropViewControllerExit() {}
};
