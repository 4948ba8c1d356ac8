// Transcode job: turns an ordered list of input media files, each cut to a time range and
// optionally cropped, into one H.264 + AAC file of a set size, with an optional cross-fade between
// consecutive inputs. The crop tasks drive it; an application may too.
//
// Time: each input's part starts where the parts before it end, less their cross-fades (a part
// runs its range's length, end - start), and keeps its pictures at their times within its range
// (the first picture of the file is moved to 0); its sound stays with its pictures at sample
// precision, and runs straight on into the next part without a hole or an overlap. The sound is
// mono AAC at 44.1 kHz whatever the inputs'. An input without sound, joined to inputs with sound,
// is silence of its part's length (a sound shorter than its part is filled up with silence the
// same way). Pictures are kept on the frame-rate grid of key 8 (a source faster than it loses
// pictures: at 25 a 30 fps source drops every sixth).
//
// Colour: pictures keep their code values, except an HDR input's (BT.2100 PQ or HLG), which are
// tone-mapped to BT.709 SDR as they are decoded; the output is tagged with the colour description
// all inputs' pictures then share (BT.709 for tone-mapped HDR), or with none where they differ.
//
// Calling order: transcodeCreate, transcodeSetParam (encoder keys 0-16) ..., transcodeAddInput
// (at most 64), optionally transcodeSetFillColor / transcodeSetUseHardware, transcodeSetOutput
// (validates everything and opens every input; see its codes below), transcodeStart, then wait
// for the complete or error function; transcodeCancel at any time; transcodeRelease last.
//
// Ownership: the handle returned by transcodeCreate owns the job and everything it made; the
// application owns `context` and the strings it passes (they are copied). transcodeRelease frees
// the job: the handle is invalid afterwards. `context` must stay valid until transcodeRelease has
// returned; after it returns no function of the job is called again.
//
// Events: each job has its own callback record: its functions get the job's own `context`.
// - error(context, code): the job failed (a native error code); the last event of the job. An
//   output that could not be finished (a write, the trailer or the close failed: a full disk)
//   gives 0x40003062; a cross-fade cache file that could not be written whole (opened, a picture
//   written, closed) gives 0x40003037, after an error line naming the cache and the reason; an
//   input whose pictures come in a layout that cannot be converted to 4:2:0 (every layout the
//   decoders give is converted) gives 0x40003055; a picture the GPU road cannot draw (no OpenGL
//   ES context, or a GL failure) gives 0x40003037 after an error line saying why; an input of
//   which not one picture of its range could be decoded gives 0x40003079 (its file decoder's
//   reason, naming the input, is what the job's failure text says), rather than a job that waits
//   for pictures for ever.
//
// Inputs: the containers the kit reads (MP4/MOV/3GP/M4A, Matroska/WebM, MPEG program and
// transport streams, MP3, WAV, ADTS AAC, AMR, Ogg, FLAC; not AVI), one video and one sound track
// of each: the track marked default, else the first.
// - complete(context): the file is complete and closed; also called exactly once after
//   transcodeCancel (the file then holds what was written); the last event of the job.
// - progress(context, percent): 1 to 100, each report larger than the one before.
// - element(context, index): input `index` (counted from 0) starts decoding.
// - render(context): the job's GPU worker is about to make OpenGL ES calls; the function makes a
//   GL context current on the calling thread (only with transcodeSetUseHardware(handle, true)).
//   Without a render function, or when it leaves no context current, the worker makes an OpenGL
//   ES context of its own for its run.
// Any function pointer may be null.
//
// Threading: the entry functions are called from the application's threads, one at a time per
// job. Events arrive on the job's own threads (decoder, filter worker, encoder worker): the
// functions must hand work over to the application's thread and must not call transcodeRelease or
// transcodeCancel of the same job from inside an event.
#pragma once

#include <cstdint>

#include <mivora/MivoraExport.h>

extern "C" {

typedef void (*TranscodeErrorFunction)(void* context, int code);
typedef void (*TranscodeCompleteFunction)(void* context);
typedef void (*TranscodeProgressFunction)(void* context, int percent);
typedef void (*TranscodeElementFunction)(void* context, int index);
typedef void (*TranscodeRenderFunction)(void* context);

/// A new job reporting to the given functions with `context`. Never 0.
MIVORA_EXPORT int64_t transcodeCreate(TranscodeErrorFunction error, TranscodeCompleteFunction complete,
                                      TranscodeProgressFunction progress, TranscodeElementFunction element,
                                      TranscodeRenderFunction render, void* context);
/// One encoder parameter (keys 0-16); 0, -1 for a null handle or a key outside 0-16.
MIVORA_EXPORT int32_t transcodeSetParam(int64_t handle, int32_t key, int32_t value);
/// Appends an input: its time range [startUs, endUs] in the file (endUs < 1: to the file's end;
/// an MPEG program or transport stream's time counts from its first stamp, as players show it),
/// the cross-fade into the next input, and with a non-zero mode the crop rectangle in pixels of
/// the displayed picture. 0, or -1 for a null handle or path or when 64 inputs are held.
MIVORA_EXPORT int32_t transcodeAddInput(int64_t handle, const char* path, int64_t startUs, int64_t endUs,
                                        int64_t fadeUs, int32_t mode, int32_t x, int32_t y, int32_t width,
                                        int32_t height);
/// The colour (0xRRGGBB) around a picture whose shape differs from the output's.
MIVORA_EXPORT void transcodeSetFillColor(int64_t handle, uint32_t rgb);
/// Pictures are fitted with OpenGL ES (see render above) instead of the CPU: the same pictures, in
/// the same place, each plane drawn at its own resolution (no RGB on the way); placed 1:1 they are
/// the software road's sample for sample.
MIVORA_EXPORT void transcodeSetUseHardware(int64_t handle, bool on);
/// Output streams, size and file, and the path of the cross-fade cache file; consumes the
/// inputs, whatever the outcome. An odd width or height is rounded up to the next even one (the
/// encoder takes whole 4:2:0 chroma samples only), with a warning line naming both sizes. 0, -1 for
/// a null handle, or a native error code:
/// - 0x40003002 neither pictures nor sound asked for, or an input stream without a duration;
/// - 0x40003003 pictures asked for without a size;
/// - 0x40003005 no input, or no output path;
/// - 0x40003010 called after transcodeStart;
/// - 0x40003037 pictures asked for on the GPU road and no OpenGL ES context can be made in this
///   process (an error line says why);
/// - 0x40003083 no cache path;
/// - 0x40003084 a crop rectangle that does not lie inside its input's displayed picture;
/// - 0x40003085 an input that cannot be read or decoded;
/// - 0x40003086 an input whose start is at or past its end (or the end of its file);
/// - 0x40003087 cross-fades longer than the input they belong to (an input must run at least its
///   fade in plus its fade out); an error line names the input and the lengths;
/// - 0x40003089 pictures asked for and an input has none;
/// - 0x40003090 sound asked for and no input has any (or, with no pictures asked for, an input
///   has none);
/// - 0x40003079 an input whose range runs past the end of its media data, the file having been
///   cut short; an error line names the input and where its data ends.
MIVORA_EXPORT int32_t transcodeSetOutput(int64_t handle, int32_t hasVideo, int32_t hasAudio, int32_t width,
                                         int32_t height, const char* outputPath, const char* cachePath);
/// Starts the job: 0, -1 for a null handle, or a native error code.
MIVORA_EXPORT int32_t transcodeStart(int64_t handle);
/// Stops the job; complete follows once the file is closed. Harmless before start and twice.
MIVORA_EXPORT void transcodeCancel(int64_t handle);
/// Stops whatever runs, waits for the job's threads and frees the job. No event follows.
MIVORA_EXPORT void transcodeRelease(int64_t handle);

}  // extern "C"
