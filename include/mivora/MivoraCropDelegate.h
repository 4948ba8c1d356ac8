// Receiver of a crop task's status. Every method has an empty default: implement what you need.
//
// Threading: every method is called on the main queue, on the thread that drains it
// (<mivora/MivoraMainQueue.h>).
#pragma once

#include <mivora/MivoraExport.h>

#include <cstdint>

class MIVORA_EXPORT MivoraCropDelegate {
public:
    virtual ~MivoraCropDelegate() = default;
    /// A failure after the task started: a public code, a raw native code from the running job,
    /// or the passthrough export's code (each listed under "Codes" in <mivora/MivoraCrop.h>).
    virtual void cropOnError(int32_t code) { (void)code; }
    /// 0.0 to 1.0, a whole percent / 100; only ever growing within one run.
    virtual void cropTaskOnProgress(float progress) { (void)progress; }
    /// The output file is finished.
    virtual void cropTaskOnComplete() {}
    /// The run was cancelled; no completion follows.
    virtual void cropTaskOnCancel() {}
};
