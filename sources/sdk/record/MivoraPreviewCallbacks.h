// Native callback adapters of the preview panel: each holds the panel weakly and forwards the
// native preview's events to it while it lives.
//
// Threading: customRender arrives on the render thread during a render, onMvPlayStarted on the
// thread that decodes the MV; both only lock the weak reference.
#pragma once

#include <mivora/MivoraPreviewPanel.h>
#include <mivora/native/preview.h>

#include <memory>

class MivoraPreviewCallback final : public PreviewCallback {
public:
    explicit MivoraPreviewCallback(std::weak_ptr<MivoraPreviewPanel> panel) : panel_(std::move(panel)) {}
    /// The panel's answer while it lives, else `texture` itself.
    int customRender(int texture, int width, int height) override;

private:
    std::weak_ptr<MivoraPreviewPanel> panel_;
};

class MivoraPreviewMVCallback final : public OnMvPlayStartedCallback {
public:
    explicit MivoraPreviewMVCallback(std::weak_ptr<MivoraPreviewPanel> panel) : panel_(std::move(panel)) {}
    void onMvPlayStarted(char* path, int64_t duration, bool needupdate) override;

private:
    std::weak_ptr<MivoraPreviewPanel> panel_;
};
