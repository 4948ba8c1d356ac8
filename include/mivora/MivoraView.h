// A view of the kit's view tree as an application holds it: what MivoraScreenHost::makeView()
// hands out and MivoraIRecorder::setPreview() takes.
//
// The view tree itself (views, layers, controls, recognisers, controllers) stays inside the
// library; this type only names one of its views across the public interface. An application
// gets one from a host, keeps it (the shared pointer keeps the view alive; the host's window keeps
// it on screen) and passes it on. Every view of the tree is a MivoraView; a MivoraView that the
// library did not make cannot be made (the constructor is the library's).
//
// Threading: main thread only, as the window that shows it (MivoraScreenHost.h).
#pragma once

#include <mivora/MivoraExport.h>

class MIVORA_EXPORT MivoraView {
public:
    virtual ~MivoraView();
    MivoraView(const MivoraView&) = delete;
    MivoraView& operator=(const MivoraView&) = delete;

protected:
    MivoraView() = default;
};
